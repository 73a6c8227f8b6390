// Body records of the peer-to-peer packets carried by the shared UDP socket
// and the data links (the frame around them is ppn_frame.h). Plain values:
// any thread may use its own instances.
#ifndef PPN_PPN_PACKETS_H_
#define PPN_PPN_PACKETS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/util/marshall.h"
#include "ppn/ppn_frame.h"

namespace ppn {

// 115: the gate's answer to a peer address request.
class GetHostAddressAck : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  // The address count is checked against the bytes left first (5005).
  void unmarshal(const qbase::Unpack& up) override;

  uint32_t result = 0;
  uint32_t second = 0;
  std::string host;
  uint16_t host_port = 0;
  std::string handle;
  uint32_t strategy = 0;
  PPNProperty peer_props;
  std::vector<std::string> peer_local_addrs;  // "ip:tcp_port:udp_port"
  uint32_t ninth = 0;
  PPNProperty error_props;
};

// 401.
class HandShake : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  PPNProperty props;
  std::string src_id;
  std::string handle;
};

// 402.
class HandShakeAck : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  PPNProperty props;
  uint32_t value = 0;
};

// 403.
class Finish : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string handle;
  PPNProperty props;
  uint32_t reason = 0;
};

// 404.
class ULPExtendMessage : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string handle;
  PPNProperty props;
};

// 303, 305, 306 (and the gate keep-alive).
class KeepAlive : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  PPNProperty props;
  uint32_t time = 0;
};

// 304 (and 302).
class KeepAliveAck : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  PPNProperty props;
  uint32_t first = 0;
  uint32_t second = 0;
};

// 501 and 505. |data| points into the buffer the record was read from (or
// the caller's bytes when writing); it is valid as long as that buffer.
class FileData : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string handle;
  uint32_t tsn = 0;
  const char* data = nullptr;
  uint16_t size = 0;
};

// 502.
class FileDataAck : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string handle;
  uint32_t tsn = 0;
  uint64_t total_bytes = 0;
};

// 506: the receiver's whole bitmap.
class FileUDPDataAck : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string handle;
  uint32_t tsn = 0;
  uint32_t max_tsn = 0;
  uint32_t base_tsn = 0;
  uint64_t recv_bytes = 0;
  std::string bitmap;  // one byte per 8 TSNs
};

// 100: the register request (never enciphered).
class Register : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  PPNProperty props;  // "version", "method", "public_key"
  std::string second;
  std::vector<uint32_t> local_ips;
  uint32_t offered_method = 0;
  std::string offered_key;
};

// 101.
class RegisterAck : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  PPNProperty props;
  uint32_t result = 0;
  uint32_t second = 0;
};

// 106 and 108 (and, with |value|, their answers 107 and 109).
class GetProperties : public qbase::Marshallable {
 public:
  explicit GetProperties(bool is_ack = false) : is_ack(is_ack) {}
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  bool is_ack;
  PPNProperty props;
  uint32_t value = 0;  // answers only
  std::vector<std::string> names;
};

// 114: the peer address request.
class GetHostAddress : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string ppnid;
  std::string handle;
  uint32_t service_type = 0;
  PPNProperty props;
  std::vector<std::string> local_addrs;  // "ip:tcp_port:udp_port"
  uint32_t sixth = 0;
  PPNProperty extra;
};

// 201 and 202 (never enciphered): the sending socket's own address.
class UDPDetect : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string handle;
  uint32_t ip = 0;
  uint16_t port = 0;
};

// 203 (never enciphered).
class UDPPunch : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string handle;
};

// A body that is only its leading varstr (how the shared socket finds the
// handle of most packets).
std::string PeekLeadingVarstr(const char* body, size_t size);

}  // namespace ppn

#endif  // PPN_PPN_PACKETS_H_
