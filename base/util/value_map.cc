/*
 * Exposes program variables by name as text. The constructor fills one converter per type code.
 * Add, in the header, stores a name, flags, code and address once the variable's C++ type matches
 * that converter's type(). Get and Set then look the name up in entries_ and hand the stored
 * address to converters_[type]. Numeric codes go through printf and sscanf formats, and 8- and
 * 16-bit variables are widened so a parse never writes past them and out-of-range text is refused.
 * Entries only point at the variables, so the variables' owners must keep them alive while the map
 * uses them.
 */
#include "base/util/value_map.h"

#include <cstdio>
#include <limits>
#include <type_traits>

#include "base/util/string_util.h"

namespace qbase {

namespace {

// Formats one value (a large double under "%f" runs to hundreds of digits,
// which StringPrintf takes in its stride).
template <typename V>
std::string Format(const char* format, V value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return StringPrintf(format, value);
#pragma GCC diagnostic pop
}

// Parses exactly one item with |format| into |out| (of the type the format
// names); trailing text after the item is allowed as sscanf allows it.
template <typename V>
bool Scan(const std::string& text, const char* format, V* out) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // sscanf returns EOF rather than 0 on empty text, which also counts as failure; "12abc" parses
  // as 12.
  return std::sscanf(text.c_str(), format, out) == 1;
#pragma GCC diagnostic pop
}

// The type sscanf writes and printf reads for a variable of type T: the 8- and
// 16-bit types go through int or unsigned int and are range-checked on the
// way back, so a parse never writes past the variable.
template <typename T>
using Wide = std::conditional_t<
    (std::is_integral_v<T> && !std::is_same_v<T, char> && sizeof(T) < sizeof(int)),
    std::conditional_t<std::is_signed_v<T>, int, unsigned int>, T>;

}  // namespace

// T is the bound variable's type; format_ must name Wide<T> so that printf and sscanf see matching
// arguments.
template <typename T>
class ValueMap::NumberToString : public ValueMap::VToString {
 public:
  explicit NumberToString(const char* format) : format_(format) {}

  std::string ToString(const void* value) const override {
    // Small integer types are widened before the variadic call; an unsigned char holding 200 under
    // "%u" prints "200".
    return Format(format_, static_cast<Wide<T>>(*static_cast<const T*>(value)));
  }

  bool FromString(const std::string& text, void* value) const override {
    Wide<T> parsed{};
    if (!Scan(text, format_, &parsed)) return false;
    // Only widened types need this check: "256" for an unsigned char scans to 256 as unsigned int,
    // exceeds 255 and is refused with the variable untouched.
    if constexpr (!std::is_same_v<Wide<T>, T>) {
      // long long holds every int and unsigned int value, so the comparison is exact for both
      // signed and unsigned sources.
      const long long wide = static_cast<long long>(parsed);
      if (wide < static_cast<long long>(std::numeric_limits<T>::min()) ||
          wide > static_cast<long long>(std::numeric_limits<T>::max())) {
        return false;
      }
    }
    *static_cast<T*>(value) = static_cast<T>(parsed);
    return true;
  }

  // Add compares this with the typeid of the variable, which keeps the casts in ToString and
  // FromString matching what the stored address points at.
  const std::type_info& type() const override { return typeid(T); }

 private:
  const char* format_;
};

class ValueMap::StringToString : public ValueMap::VToString {
 public:
  std::string ToString(const void* value) const override {
    return *static_cast<const std::string*>(value);
  }
  bool FromString(const std::string& text, void* value) const override {
    *static_cast<std::string*>(value) = text;
    return true;
  }
  const std::type_info& type() const override { return typeid(std::string); }
};

// Fills every slot below kTypeCount, so Get and Set can index converters_ with any code Add
// accepted. Octal and hex codes reuse the unsigned types and differ only in format, so a variable
// added under kHexInt must be an unsigned int.
ValueMap::ValueMap() {
  converters_[kChar] = std::make_unique<NumberToString<char>>("%c");
  converters_[kFloat] = std::make_unique<NumberToString<float>>("%f");
  converters_[kDouble] = std::make_unique<NumberToString<double>>("%lf");
  converters_[kString] = std::make_unique<StringToString>();
  converters_[kPointer] = std::make_unique<NumberToString<void*>>("%p");
  converters_[kSignedChar] = std::make_unique<NumberToString<signed char>>("%d");
  converters_[kUnsignedChar] = std::make_unique<NumberToString<unsigned char>>("%u");
  converters_[kShort] = std::make_unique<NumberToString<short>>("%d");
  converters_[kUnsignedShort] = std::make_unique<NumberToString<unsigned short>>("%u");
  converters_[kInt] = std::make_unique<NumberToString<int>>("%d");
  converters_[kUnsignedInt] = std::make_unique<NumberToString<unsigned int>>("%u");
  converters_[kLongLong] = std::make_unique<NumberToString<long long>>("%lld");
  converters_[kUnsignedLongLong] = std::make_unique<NumberToString<unsigned long long>>("%llu");
  converters_[kOctalChar] = std::make_unique<NumberToString<unsigned char>>("%o");
  converters_[kOctalShort] = std::make_unique<NumberToString<unsigned short>>("%o");
  converters_[kOctalInt] = std::make_unique<NumberToString<unsigned int>>("%o");
  converters_[kOctalLongLong] = std::make_unique<NumberToString<unsigned long long>>("%llo");
  converters_[kHexChar] = std::make_unique<NumberToString<unsigned char>>("%x");
  converters_[kHexShort] = std::make_unique<NumberToString<unsigned short>>("%x");
  converters_[kHexInt] = std::make_unique<NumberToString<unsigned int>>("%x");
  converters_[kHexLongLong] = std::make_unique<NumberToString<unsigned long long>>("%llx");
}

ValueMap::~ValueMap() { entries_.clear(); }

std::string ValueMap::Get(const std::string& name) const {
  auto it = entries_.find(name);
  // Only a flags value of 0 hides an entry; kReadable itself is not tested here.
  if (it == entries_.end() || it->second.flags == 0) return std::string();
  return converters_[it->second.type]->ToString(it->second.address);
}

bool ValueMap::Set(const std::string& name, const std::string& text) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  // Strings and pointers are not set by name, whatever their flags; every check runs before
  // conversion, so a refusal never touches the variable.
  if (entry.type == kString || entry.type == kPointer || !(entry.flags & kWritable)) return false;
  return converters_[entry.type]->FromString(text, entry.address);
}

std::vector<std::string> ValueMap::Names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  // std::map iterates in ascending key order, so the names come out already sorted by bytes.
  for (const auto& entry : entries_) names.push_back(entry.first);
  return names;
}

}  // namespace qbase
