// The body of an answer a request waited for. A body that does not read
// (cut short, or not the record it should be) is a request that failed:
// its caller reports kResBadReply and keeps nothing of it, as for an answer
// that never came, rather than an exception ending the task that sent it
// before its completion runs.
//
// Threads: any; it reads only its arguments.
#ifndef BIZ_SERVICE_ANSWERS_H_
#define BIZ_SERVICE_ANSWERS_H_

#include "base/util/marshall.h"

// Reads |record| from |body|; false, after a log line naming |what| (the
// request, "the card update"), when it does not read.
bool ReadAnswer(const qbase::Unpack& body, qbase::Marshallable& record, const char* what);

#endif  // BIZ_SERVICE_ANSWERS_H_
