// The stand-in statistics server of the peer-to-peer engine. Over UDP it
// takes statistics reports (110), deciphered with RC2 (method 10) under its
// own address text "ip:port" (what the gate sends as "ppn_stat_addr"), and
// keeps each sample; it can send a statistics command (111) to a node that
// reported. Datagrams that do not decode are dropped with a log line.
// Thread-safe public calls.
#ifndef TOOLS_STANDIN_PPN_STAT_SERVER_H_
#define TOOLS_STANDIN_PPN_STAT_SERVER_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/standin/ppn_loop.h"

namespace standin {

struct PpnStatSample {
  std::string ppnid;    // source of the report
  std::string from;     // "ip:port"
  uint32_t time = 0;    // the node's clock in the report
  std::string raw;      // "file_stat_sample" as received
  bool parsed = false;  // |sample| holds the property map of |raw|
  PpnProps sample;      // "ppnhandle", "error_code", "total_bytes", ...
};

class PpnStatServer {
 public:
  PpnStatServer();
  ~PpnStatServer();
  PpnStatServer(const PpnStatServer&) = delete;
  PpnStatServer& operator=(const PpnStatServer&) = delete;

  bool Start(const std::string& host, uint16_t port, std::string* error);
  void Stop();
  uint16_t port() const { return port_; }
  // "ip:port": the address the gate names, and the key of the traffic.
  const std::string& address() const { return address_; }

  std::vector<PpnStatSample> Samples() const;
  bool WaitForSamples(size_t count, std::chrono::milliseconds timeout) const;
  // Sends 111 {props, time} to the last address |ppnid| reported from.
  bool SendCommand(const std::string& ppnid, const PpnProps& props, uint32_t time = 0);
  PpnRecorder& recorder() { return recorder_; }

 private:
  static void OnUdp(int fd, short, void* arg);
  void Handle(const std::string& from, const char* data, size_t size);

  PpnLoop loop_;
  int fd_ = -1;
  event* event_ = nullptr;
  uint16_t port_ = 0;
  std::string address_;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<PpnStatSample> samples_;
  std::map<std::string, std::pair<uint32_t, uint16_t>> last_from_;  // ppnid -> ip, port

  PpnRecorder recorder_;
};

}  // namespace standin

#endif  // TOOLS_STANDIN_PPN_STAT_SERVER_H_
