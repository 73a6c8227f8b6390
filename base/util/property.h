// Property bags: the records most services send, receive and store.
//
// Wire forms (integers little-endian, varstr = uint16 length + bytes):
//   Property     uint32 count, then count x (uint32 tag, varstr value), tags ascending
//   StrProperty  varstr leading string, then the Property form
//   MapProperty  uint32 count, then count x (varstr key, Property form), keys ascending
//
// A tag is (service id << 16) | field number. Numbers are stored as decimal
// text. Reading never clears first: tags (keys) present before and absent
// from the input keep their values, and a short input throws
// qbase::NException (5005) with the entries read so far kept.
#ifndef BASE_UTIL_PROPERTY_H_
#define BASE_UTIL_PROPERTY_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "base/util/marshall.h"

class Property : public qbase::Marshallable {
 public:
  using PropertyMap = std::map<uint32_t, std::string>;

  Property() = default;
  Property(const Property&) = default;
  Property& operator=(const Property&) = default;
  Property(Property&&) = default;
  Property& operator=(Property&&) = default;
  ~Property() override = default;

  // Throws "push_varstr: varstr too big" for a value of 65536 bytes or more;
  // the buffer is then left as it was.
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  // Stores every (tag, value) of |other| here, overwriting.
  virtual void Merge(const Property& other);
  // Removes each tag of |other| whose value here is byte-equal to other's.
  virtual void EraseMatching(const Property& other);

  bool Has(uint32_t tag) const { return props_.count(tag) != 0; }
  // "" when absent.
  std::string GetString(uint32_t tag) const;
  // Leading decimal number truncated to 32 bits; 0 when absent.
  uint32_t GetUint32(uint32_t tag) const;
  // Leading decimal number; -1 when absent.
  int32_t GetInt32(uint32_t tag) const;
  // Leading decimal number; 0 when absent.
  int64_t GetInt64(uint32_t tag) const;
  uint64_t GetUint64(uint32_t tag) const;

  void SetString(uint32_t tag, const std::string& value) { props_[tag] = value; }
  void SetUint32(uint32_t tag, uint32_t value);  // "%u"
  void SetInt32(uint32_t tag, int32_t value);    // "%d"
  void SetUint64(uint32_t tag, uint64_t value);  // "%llu"
  void SetInt64(uint32_t tag, int64_t value);    // "%lld"

  void Erase(uint32_t tag) { props_.erase(tag); }
  void Clear() { props_.clear(); }
  size_t size() const { return props_.size(); }
  bool empty() const { return props_.empty(); }
  // The length of the longest value (0 for an empty bag): the bag can be
  // written only while it is at most qbase::kVarstrMaxLength.
  size_t LongestValue() const;

  PropertyMap& props() { return props_; }
  const PropertyMap& props() const { return props_; }

  bool operator==(const Property& other) const { return props_ == other.props_; }

 protected:
  PropertyMap props_;
};

// A bag with a leading string.
class StrProperty : public Property {
 public:
  StrProperty() = default;
  StrProperty(const std::string& str, const Property& props) : Property(props), str_(str) {}

  void marshal(qbase::Pack& pk) const override;
  // Replaces the leading string, then reads the bag (not cleared first).
  void unmarshal(const qbase::Unpack& up) override;
  // The leading string, a line feed, then the base text.
  std::ostream& trace(std::ostream& os) const override;

  const std::string& str() const { return str_; }
  void set_str(const std::string& str) { str_ = str; }

  bool operator==(const StrProperty& other) const {
    return str_ == other.str_ && props_ == other.props_;
  }

 private:
  std::string str_;
};

// A map from string keys (byte-wise order) to bags.
class MapProperty : public qbase::Marshallable {
 public:
  using PropertiesMap = std::map<std::string, Property>;

  void marshal(qbase::Pack& pk) const override;
  // Each entry read replaces the whole bag under its key; other keys stay.
  void unmarshal(const qbase::Unpack& up) override;

  bool Has(const std::string& key) const { return props_.count(key) != 0; }
  // A copy of the bag under |key|, or an empty bag.
  Property GetProperty(const std::string& key) const;
  void SetProperty(const std::string& key, const Property& p) { props_[key] = p; }
  void Erase(const std::string& key) { props_.erase(key); }
  void Clear() { props_.clear(); }
  size_t size() const { return props_.size(); }
  bool empty() const { return props_.empty(); }

  PropertiesMap& props() { return props_; }
  const PropertiesMap& props() const { return props_; }

  bool operator==(const MapProperty& other) const { return props_ == other.props_; }

 protected:
  PropertiesMap props_;
};

#endif  // BASE_UTIL_PROPERTY_H_
