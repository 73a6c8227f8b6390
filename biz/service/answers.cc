/*
 * Turns a marshalling exception, raised while reading an answer's record, into a logged false.
 */
#include "biz/service/answers.h"

#include "base/util/log.h"

bool ReadAnswer(const qbase::Unpack& body, qbase::Marshallable& record, const char* what) {
  try {
    body.pop(record);
    return true;
  } catch (const qbase::NException& e) {
    ZLOG(qbase::kLogError, "the answer of %s does not read: %s", what, e.what());
    return false;
  }
}
