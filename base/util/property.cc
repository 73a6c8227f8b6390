/*
 * Encodes and decodes property bags for qbase::Pack and qbase::Unpack and gives typed access to
 * their decimal-text values. All three record types write tag/value pairs through MarshalBag and
 * read them through UnmarshalBag. Every marshal runs inside WriteWhole, so a throw leaves the pack
 * buffer at its old size. Reads go straight into the existing maps, so entries that are already
 * present and absent from the input survive.
 */
#include "base/util/property.h"

#include <algorithm>
#include <cstdlib>

#include "base/util/string_util.h"

namespace {

// Undoes a half-written record so a failed marshal leaves the buffer whole.
template <typename F>
void WriteWhole(qbase::Pack& pk, F write) {
  // The buffer length before anything is written. Resizing back to it drops every byte the failed
  // write appended, including the count and any pairs already written.
  const size_t mark = pk.buffer().size();
  try {
    write();
  } catch (const qbase::NException&) {
    pk.buffer().resize(mark);
    throw;
  }
}

void MarshalBag(qbase::Pack& pk, const Property::PropertyMap& props) {
  pk.push_uint32(static_cast<uint32_t>(props.size()));
  for (const auto& [tag, value] : props) {
    pk.push_uint32(tag);
    pk.push_varstr(value);
  }
}

// Reads pair by pair straight off the input: the count itself never sizes
// anything, so a forged count can cost no more than the bytes that follow.
void UnmarshalBag(const qbase::Unpack& up, Property::PropertyMap* props) {
  uint32_t count = up.pop_uint32();
  for (uint32_t i = 0; i < count; ++i) {
    // Assigning through operator[] overwrites, so a tag repeated in the input keeps its last
    // value. Each pair is stored as soon as it is whole, so a short input throws with the earlier
    // pairs kept.
    uint32_t tag = up.pop_uint32();
    (*props)[tag] = up.pop_varstr();
  }
}

}  // namespace

void Property::marshal(qbase::Pack& pk) const {
  WriteWhole(pk, [&] { MarshalBag(pk, props_); });
}

void Property::unmarshal(const qbase::Unpack& up) { UnmarshalBag(up, &props_); }

size_t Property::LongestValue() const {
  size_t longest = 0;
  for (const auto& [tag, value] : props_) longest = std::max(longest, value.size());
  return longest;
}

void Property::Merge(const Property& other) {
  for (const auto& [tag, value] : other.props_) props_[tag] = value;
}

void Property::EraseMatching(const Property& other) {
  for (const auto& [tag, value] : other.props_) {
    auto it = props_.find(tag);
    // compare is byte-wise over the whole length, so a value with an extra trailing NUL is not
    // equal and stays.
    if (it != props_.end() && it->second.compare(value) == 0) props_.erase(it);
  }
}

std::string Property::GetString(uint32_t tag) const {
  auto it = props_.find(tag);
  return it == props_.end() ? std::string() : it->second;
}

uint32_t Property::GetUint32(uint32_t tag) const {
  auto it = props_.find(tag);
  if (it == props_.end()) return 0;
  // strtol skips leading spaces, stops at the first non-digit and gives 0 when there is no digit.
  // The cast then keeps 32 bits, so "-5" comes back as 4294967291.
  return static_cast<uint32_t>(strtol(it->second.c_str(), nullptr, 10));
}

int32_t Property::GetInt32(uint32_t tag) const {
  auto it = props_.find(tag);
  // Absence is -1 here, unlike the other getters, so a stored "0" and a missing tag can be told
  // apart.
  if (it == props_.end()) return -1;
  return static_cast<int32_t>(strtol(it->second.c_str(), nullptr, 10));
}

int64_t Property::GetInt64(uint32_t tag) const {
  auto it = props_.find(tag);
  if (it == props_.end()) return 0;
  return static_cast<int64_t>(strtoll(it->second.c_str(), nullptr, 10));
}

uint64_t Property::GetUint64(uint32_t tag) const {
  auto it = props_.find(tag);
  if (it == props_.end()) return 0;
  return static_cast<uint64_t>(strtoull(it->second.c_str(), nullptr, 10));
}

void Property::SetUint32(uint32_t tag, uint32_t value) {
  props_[tag] = qbase::StringPrintf("%u", value);
}

void Property::SetInt32(uint32_t tag, int32_t value) {
  props_[tag] = qbase::StringPrintf("%d", value);
}

void Property::SetUint64(uint32_t tag, uint64_t value) {
  props_[tag] = qbase::StringPrintf("%llu", static_cast<unsigned long long>(value));
}

void Property::SetInt64(uint32_t tag, int64_t value) {
  props_[tag] = qbase::StringPrintf("%lld", static_cast<long long>(value));
}

void StrProperty::marshal(qbase::Pack& pk) const {
  WriteWhole(pk, [&] {
    pk.push_varstr(str_);
    MarshalBag(pk, props_);
  });
}

void StrProperty::unmarshal(const qbase::Unpack& up) {
  // The string is replaced before the bag is read, so a short bag throws with the new string
  // already in place.
  str_ = up.pop_varstr();
  UnmarshalBag(up, &props_);
}

std::ostream& StrProperty::trace(std::ostream& os) const {
  os << str_ << "\n";
  return Marshallable::trace(os);
}

void MapProperty::marshal(qbase::Pack& pk) const {
  WriteWhole(pk, [&] {
    pk.push_uint32(static_cast<uint32_t>(props_.size()));
    for (const auto& [key, bag] : props_) {
      pk.push_varstr(key);
      MarshalBag(pk, bag.props());
    }
  });
}

void MapProperty::unmarshal(const qbase::Unpack& up) {
  uint32_t count = up.pop_uint32();
  for (uint32_t i = 0; i < count; ++i) {
    std::string key = up.pop_varstr();
    // The bag is read into a fresh Property and stored only once it is whole. A short entry throws
    // before the assignment, so any bag under that key is unchanged and a new key stays absent.
    Property bag;
    bag.unmarshal(up);
    props_[key] = std::move(bag);
  }
}

Property MapProperty::GetProperty(const std::string& key) const {
  auto it = props_.find(key);
  return it == props_.end() ? Property() : it->second;
}
