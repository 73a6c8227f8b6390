/*
 * Marshals and unmarshals the body record of each command, writing fields in one fixed order that
 * each unmarshal reads back in the same order. Property bags are embedded through PPNProperty.
 * Every list is a u32 count followed by its elements, and the count is checked against the bytes
 * left before the list is filled, so a forged count throws kMarshallErrorCode instead of reserving
 * or looping.
 */
#include "ppn/ppn_packets.h"

namespace ppn {

void GetHostAddressAck::marshal(qbase::Pack& pk) const {
  pk.push_uint32(result);
  pk.push_uint32(second);
  pk.push_varstr(host);
  pk.push_uint16(host_port);
  pk.push_varstr(handle);
  pk.push_uint32(strategy);
  peer_props.marshal(pk);
  pk.push_uint32(static_cast<uint32_t>(peer_local_addrs.size()));
  for (const std::string& a : peer_local_addrs) pk.push_varstr(a);
  pk.push_uint32(ninth);
  error_props.marshal(pk);
}

void GetHostAddressAck::unmarshal(const qbase::Unpack& up) {
  result = up.pop_uint32();
  second = up.pop_uint32();
  host = up.pop_varstr();
  host_port = up.pop_uint16();
  handle = up.pop_varstr();
  strategy = up.pop_uint32();
  peer_props.unmarshal(up);
  const uint32_t count = up.pop_uint32();
  // Each address takes at least its 2-byte length word, so a count above half the remaining bytes
  // cannot fit.
  if (count > up.size() / 2) throw qbase::NException("pop_varstr: not enough data", qbase::kMarshallErrorCode);
  // The clear comes after the check, so a refused count leaves the previous addresses in the list.
  peer_local_addrs.clear();
  peer_local_addrs.reserve(count);
  for (uint32_t i = 0; i < count; ++i) peer_local_addrs.push_back(up.pop_varstr());
  ninth = up.pop_uint32();
  error_props.unmarshal(up);
}

void HandShake::marshal(qbase::Pack& pk) const {
  props.marshal(pk);
  pk.push_varstr(src_id);
  pk.push_varstr(handle);
}

void HandShake::unmarshal(const qbase::Unpack& up) {
  props.unmarshal(up);
  src_id = up.pop_varstr();
  handle = up.pop_varstr();
}

void HandShakeAck::marshal(qbase::Pack& pk) const {
  props.marshal(pk);
  pk.push_uint32(value);
}

void HandShakeAck::unmarshal(const qbase::Unpack& up) {
  props.unmarshal(up);
  value = up.pop_uint32();
}

// HandShake puts its bag first, while Finish and ULPExtendMessage put the handle first; these
// orders are the wire layout and must change on both sides together.
void Finish::marshal(qbase::Pack& pk) const {
  pk.push_varstr(handle);
  props.marshal(pk);
  pk.push_uint32(reason);
}

void Finish::unmarshal(const qbase::Unpack& up) {
  handle = up.pop_varstr();
  props.unmarshal(up);
  reason = up.pop_uint32();
}

void ULPExtendMessage::marshal(qbase::Pack& pk) const {
  pk.push_varstr(handle);
  props.marshal(pk);
}

void ULPExtendMessage::unmarshal(const qbase::Unpack& up) {
  handle = up.pop_varstr();
  props.unmarshal(up);
}

void KeepAlive::marshal(qbase::Pack& pk) const {
  props.marshal(pk);
  pk.push_uint32(time);
}

void KeepAlive::unmarshal(const qbase::Unpack& up) {
  props.unmarshal(up);
  time = up.pop_uint32();
}

void KeepAliveAck::marshal(qbase::Pack& pk) const {
  props.marshal(pk);
  pk.push_uint32(first);
  pk.push_uint32(second);
}

void KeepAliveAck::unmarshal(const qbase::Unpack& up) {
  props.unmarshal(up);
  first = up.pop_uint32();
  second = up.pop_uint32();
}

void FileData::marshal(qbase::Pack& pk) const {
  pk.push_varstr(handle);
  pk.push_uint32(tsn);
  // This writes a u16 length and then size bytes, and unmarshal reads the length back as a u16.
  pk.push_varstr(data, size);
}

void FileData::unmarshal(const qbase::Unpack& up) {
  handle = up.pop_varstr();
  tsn = up.pop_uint32();
  size = up.pop_uint16();
  // data is left pointing into the unpack buffer, so it is usable only while that buffer lives;
  // the fuzzer checks that it lies inside the body.
  data = up.pop_fetch_ptr(size);
}

void FileDataAck::marshal(qbase::Pack& pk) const {
  pk.push_varstr(handle);
  pk.push_uint32(tsn);
  pk.push_uint64(total_bytes);
}

void FileDataAck::unmarshal(const qbase::Unpack& up) {
  handle = up.pop_varstr();
  tsn = up.pop_uint32();
  total_bytes = up.pop_uint64();
}

void FileUDPDataAck::marshal(qbase::Pack& pk) const {
  pk.push_varstr(handle);
  pk.push_uint32(tsn);
  pk.push_uint32(max_tsn);
  pk.push_uint32(base_tsn);
  pk.push_uint64(recv_bytes);
  // bitmap travels as a varstr, so its size is bounded by the u16 length.
  pk.push_varstr(bitmap);
}

void FileUDPDataAck::unmarshal(const qbase::Unpack& up) {
  handle = up.pop_varstr();
  tsn = up.pop_uint32();
  max_tsn = up.pop_uint32();
  base_tsn = up.pop_uint32();
  recv_bytes = up.pop_uint64();
  bitmap = up.pop_varstr();
}

// Reads only the first varstr of a body and ignores the rest; it throws when the body is shorter
// than that varstr.
std::string PeekLeadingVarstr(const char* body, size_t size) {
  qbase::Unpack up(body, size);
  return up.pop_varstr();
}

namespace {

// A count of varstrs that the bytes left cannot hold is refused (5005)
// before anything is reserved.
std::vector<std::string> PopVarstrList(const qbase::Unpack& up) {
  const uint32_t count = up.pop_uint32();
  // Each varstr takes at least its 2-byte length: with 10 bytes left, at most 5 entries pass.
  if (count > up.size() / 2) throw qbase::NException("pop_varstr: not enough data", qbase::kMarshallErrorCode);
  std::vector<std::string> list;
  list.reserve(count);
  for (uint32_t i = 0; i < count; ++i) list.push_back(up.pop_varstr());
  return list;
}

void PushVarstrList(qbase::Pack& pk, const std::vector<std::string>& list) {
  pk.push_uint32(static_cast<uint32_t>(list.size()));
  for (const std::string& s : list) pk.push_varstr(s);
}

}  // namespace

void Register::marshal(qbase::Pack& pk) const {
  props.marshal(pk);
  pk.push_varstr(second);
  // local_ips are written as raw u32 words, in vector order.
  pk.push_uint32(static_cast<uint32_t>(local_ips.size()));
  for (uint32_t ip : local_ips) pk.push_uint32(ip);
  pk.push_uint32(offered_method);
  pk.push_varstr(offered_key);
}

void Register::unmarshal(const qbase::Unpack& up) {
  props.unmarshal(up);
  second = up.pop_varstr();
  const uint32_t count = up.pop_uint32();
  // Each address is a 4-byte word, hence the division by 4.
  if (count > up.size() / 4) throw qbase::NException("pop_uint32: not enough data", qbase::kMarshallErrorCode);
  local_ips.clear();
  for (uint32_t i = 0; i < count; ++i) local_ips.push_back(up.pop_uint32());
  offered_method = up.pop_uint32();
  offered_key = up.pop_varstr();
}

void RegisterAck::marshal(qbase::Pack& pk) const {
  props.marshal(pk);
  pk.push_uint32(result);
  pk.push_uint32(second);
}

void RegisterAck::unmarshal(const qbase::Unpack& up) {
  props.unmarshal(up);
  result = up.pop_uint32();
  second = up.pop_uint32();
}

void GetProperties::marshal(qbase::Pack& pk) const {
  props.marshal(pk);
  // The same record serves request and answer. is_ack decides whether the value word is present,
  // so it must match the frame's command before reading, as the fuzzer chooses it per command.
  if (is_ack) pk.push_uint32(value);
  PushVarstrList(pk, names);
}

void GetProperties::unmarshal(const qbase::Unpack& up) {
  props.unmarshal(up);
  if (is_ack) value = up.pop_uint32();
  names = PopVarstrList(up);
}

void GetHostAddress::marshal(qbase::Pack& pk) const {
  pk.push_varstr(ppnid);
  pk.push_varstr(handle);
  pk.push_uint32(service_type);
  props.marshal(pk);
  // local_addrs goes through the same checked list helpers as the names of GetProperties.
  PushVarstrList(pk, local_addrs);
  pk.push_uint32(sixth);
  extra.marshal(pk);
}

void GetHostAddress::unmarshal(const qbase::Unpack& up) {
  ppnid = up.pop_varstr();
  handle = up.pop_varstr();
  service_type = up.pop_uint32();
  props.unmarshal(up);
  local_addrs = PopVarstrList(up);
  sixth = up.pop_uint32();
  extra.unmarshal(up);
}

void UDPDetect::marshal(qbase::Pack& pk) const {
  pk.push_varstr(handle);
  pk.push_uint32(ip);
  pk.push_uint16(port);
}

void UDPDetect::unmarshal(const qbase::Unpack& up) {
  handle = up.pop_varstr();
  ip = up.pop_uint32();
  port = up.pop_uint16();
}

void UDPPunch::marshal(qbase::Pack& pk) const { pk.push_varstr(handle); }

void UDPPunch::unmarshal(const qbase::Unpack& up) { handle = up.pop_varstr(); }

}  // namespace ppn
