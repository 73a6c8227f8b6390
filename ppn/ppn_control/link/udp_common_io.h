// The engine's one UDP socket: binds from the configured port upward, sends
// for the links and hands each datagram to the link it belongs to (the
// command link by command id, every other link by the transfer handle found
// in the body). Engine thread only; it takes no lock.
#ifndef PPN_PPN_CONTROL_LINK_UDP_COMMON_IO_H_
#define PPN_PPN_CONTROL_LINK_UDP_COMMON_IO_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "base/framework/ref_counted.h"
#include "base/network/udp_io.h"
#include "ppn/ppn_object.h"
#include "ppn/ppn_sys.h"

namespace ppn {

class LinkBase;
class PPNControlImpl;

class UdpCommonIO : public Object, public qbase::RefCount {
 public:
  // Ports above this are not tried.
  static constexpr uint32_t kMaxPort = 49999;

  UdpCommonIO(PPNControlImpl* control, Sys* sys);
  ~UdpCommonIO() override;

  const char* name() const override { return nullptr; }
  void ConsoleSet(const std::string&, const std::string&) override {}
  std::string ConsoleQuery(const std::string&) override { return std::string(); }

  // Binds when there is no socket yet, from the system object's local UDP
  // common port up to 49,999; writes the bound port back. False (logging
  // "udp port limited") when none is free.
  bool createUdpSocket();
  // Routes |handle|'s datagrams to |link| ("COMMAND_HANDLE": the command link).
  void RegisterHandler(const std::string& handle, LinkBase* link);
  // Removes the route when it is |link|'s (or any, with null).
  void UnregisterHandler(const std::string& handle, LinkBase* link);
  // Bytes sent; 0 on any failure.
  int Send(uint32_t ip, uint16_t port, const char* data, size_t length);
  // Demultiplexes one datagram (errors are logged and the datagram dropped).
  void OnPacket(uint32_t ip, uint16_t port, const char* data, size_t length);
  // Empties the routes and releases the socket.
  void Close();

  uint16_t LocalPort() const;

 private:
  PPNControlImpl* control_;
  Sys* sys_;
  std::map<std::string, LinkBase*> handlers_;
  LinkBase* command_link_ = nullptr;
  qbase::scoped_refptr<qbase::UdpIO<UdpCommonIO>> socket_;
};

}  // namespace ppn

#endif  // PPN_PPN_CONTROL_LINK_UDP_COMMON_IO_H_
