// Base of every engine object: a name and a text debug console. Engine
// objects live on the engine thread; so does their console.
#ifndef PPN_PPN_OBJECT_H_
#define PPN_PPN_OBJECT_H_

#include <string>

#include "base/util/marshall.h"

namespace ppn {

// Result code of a console operation an object does not offer.
constexpr int32_t kErrUnsupported = 5013;

class Unsupported : public qbase::NException {
 public:
  Unsupported() : qbase::NException("unsupported", kErrUnsupported) {}
};

class Object {
 public:
  virtual const char* name() const { return "ppn.object"; }
  // Both throw Unsupported unless overridden.
  virtual void ConsoleSet(const std::string& name, const std::string& value);
  virtual std::string ConsoleQuery(const std::string& name);
  virtual ~Object() = default;
};

}  // namespace ppn

#endif  // PPN_PPN_OBJECT_H_
