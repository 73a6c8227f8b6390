// Named program variables exposed as text: each entry binds a name to the
// address of a variable and a type code; a converter per type code turns the
// variable into text and text back into the variable.
#ifndef BASE_UTIL_VALUE_MAP_H_
#define BASE_UTIL_VALUE_MAP_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace qbase {

class ValueMap {
 public:
  // Type codes.
  enum Type : uint32_t {
    kChar = 0,          // char, "%c"
    kFloat = 1,         // float, "%f"
    kDouble = 2,        // double, "%lf"
    kString = 3,        // std::string
    kPointer = 4,       // void*, "%p"
    kSignedChar = 5,    // signed char, "%d"
    kUnsignedChar = 6,  // unsigned char, "%u"
    kShort = 7,         // short, "%d"
    kUnsignedShort = 8, // unsigned short, "%u"
    kInt = 9,           // int, "%d"
    kUnsignedInt = 10,  // unsigned int, "%u"
    kLongLong = 11,     // long long, "%lld"
    kUnsignedLongLong = 12,  // unsigned long long, "%llu"
    kOctalChar = 13,    // unsigned char, "%o"
    kOctalShort = 14,   // unsigned short, "%o"
    kOctalInt = 15,     // unsigned int, "%o"
    kOctalLongLong = 16,  // unsigned long long, "%llo"
    kHexChar = 17,      // unsigned char, "%x"
    kHexShort = 18,     // unsigned short, "%x"
    kHexInt = 19,       // unsigned int, "%x"
    kHexLongLong = 20,  // unsigned long long, "%llx"
    kTypeCount = 21,
  };

  // Entry flags: an entry with no flag reads as "".
  static constexpr uint32_t kReadable = 0x1;
  static constexpr uint32_t kWritable = 0x2;

  class VToString {
   public:
    virtual ~VToString() = default;
    virtual std::string ToString(const void* value) const = 0;
    virtual bool FromString(const std::string& text, void* value) const = 0;
    virtual const std::type_info& type() const = 0;
  };

  template <typename T>
  class NumberToString;
  class StringToString;

  ValueMap();
  ~ValueMap();
  ValueMap(const ValueMap&) = delete;
  ValueMap& operator=(const ValueMap&) = delete;

  // Binds |name| to |variable|, which must outlive the entry. false when the
  // name is taken, the type code is unknown, or T is not the code's variable
  // type (kPointer takes a void*).
  template <typename T>
  bool Add(const std::string& name, uint32_t flags, uint32_t type, T* variable) {
    if (type >= kTypeCount || !variable || typeid(T) != converters_[type]->type()) return false;
    return entries_.emplace(name, Entry{flags, type, variable}).second;
  }

  // The variable as text; "" when the name is absent or its flags are 0.
  std::string Get(const std::string& name) const;
  // false when the name is absent, the entry is a string or a pointer, it is
  // not writable, or the text does not convert (the variable is unchanged).
  bool Set(const std::string& name, const std::string& text);
  // Registered names in ascending byte order.
  std::vector<std::string> Names() const;

 private:
  struct Entry {
    uint32_t flags;
    uint32_t type;
    void* address;
  };

  std::unique_ptr<VToString> converters_[kTypeCount];
  std::map<std::string, Entry> entries_;
};

}  // namespace qbase

#endif  // BASE_UTIL_VALUE_MAP_H_
