/*
 * Runs a UDP statistics endpoint on its own event loop thread. Each wake-up drains up to 100
 * datagrams into Handle. Handle decodes and records each datagram, deciphers reports with RC2
 * under the server's own "ip:port" text, and stores the sample. It also remembers, per node id,
 * the last address that node reported from. Samples, WaitForSamples and SendCommand run on caller
 * threads and share samples_ and last_from_ with the loop thread under mutex_. SendCommand replies
 * to the remembered address through the same socket.
 */
#include "tools/standin/ppn_stat_server.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/standin/log.h"

namespace standin {

PpnStatServer::PpnStatServer() = default;

PpnStatServer::~PpnStatServer() { Stop(); }

// Refuses a second Start while the loop runs. When the bind fails, the freshly created loop is
// freed again, so a later Start can retry.
bool PpnStatServer::Start(const std::string& host, uint16_t port, std::string* error) {
  if (loop_.running()) {
    if (error) *error = "statistics server already running";
    return false;
  }
  if (!loop_.Create(error)) return false;
  fd_ = BindPpnUdp(host, port, &port_, error);
  if (fd_ < 0) {
    loop_.Free();
    return false;
  }
  // Built from the bound port, so port 0 yields the real ephemeral port. This text is also the RC2
  // key for reports and commands.
  address_ = host + ":" + std::to_string(port_);
  // A persistent read event stays armed after each callback, so every datagram arrival wakes
  // OnUdp.
  event_ = event_new(loop_.base(), fd_, EV_READ | EV_PERSIST, &PpnStatServer::OnUdp, this);
  event_add(event_, nullptr);
  loop_.Run("ppn_stat");
  SLOG(kStandinInfo, "stat: udp %s", address_.c_str());
  return true;
}

void PpnStatServer::Stop() {
  // The loop is stopped before the event it dispatches is freed and its socket closed. Fields are
  // reset to nullptr and -1, so a second Stop, such as the destructor's, skips them.
  loop_.Stop();
  if (event_) event_free(event_);
  event_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  loop_.Free();
}

std::vector<PpnStatSample> PpnStatServer::Samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

bool PpnStatServer::WaitForSamples(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts every sample since Start, not only new ones. Returns false if the total has not reached
  // count before the timeout ends.
  return cv_.wait_for(lock, timeout, [&] { return samples_.size() >= count; });
}

void PpnStatServer::OnUdp(int fd, short, void* arg) {
  auto* self = static_cast<PpnStatServer*>(arg);
  // On the heap: a 64 KiB array in thread-local storage would be set up
  // for every thread of every program that links the stand-ins.
  static thread_local std::vector<char> buf(65536);
  // At most 100 datagrams per wake-up keeps one busy sender from holding the loop. Whatever is
  // left is read on a later wake-up, since the persistent event fires again while the socket stays
  // readable.
  for (int i = 0; i < 100; ++i) {
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) break;
    self->Handle(PpnAddrText(from), buf.data(), static_cast<size_t>(n));
  }
}

void PpnStatServer::Handle(const std::string& from, const char* data, size_t size) {
  PpnHeader h;
  std::string body, plain, error;
  PpnDecode d = DecodePpnDatagram(data, size, &h, &body);
  if (d != PpnDecode::kOk) {
    SLOG(kStandinError, "stat: datagram from %s dropped: %s", from.c_str(), PpnDecodeName(d));
    return;
  }
  // Every datagram that decodes gets a record, even if it is then dropped. Undeciphered ones keep
  // the raw body, and deciphered ones keep the plaintext.
  PpnRecord r;
  r.where = "stat";
  r.peer = from;
  r.header = h;
  if (h.command != kPpnStatReport) {
    r.body = body;
    recorder_.Add(std::move(r));
    SLOG(kStandinError, "stat: datagram from %s dropped: unknown command %u", from.c_str(),
         h.command);
    return;
  }
  // A wrong key or a corrupted body fails here, either in decipher or on the CRC of the plaintext
  // against the header's crc field.
  if (!OpenPpnBody(kPpnRc2, address_, h, body, &plain, &error)) {
    r.body = body;
    recorder_.Add(std::move(r));
    SLOG(kStandinError, "stat: report from %s dropped: %s", from.c_str(), error.c_str());
    return;
  }
  r.deciphered = true;
  r.body = plain;
  recorder_.Add(std::move(r));
  PpnKeepAlive k;
  if (!ParsePpnKeepAlive(plain, &k)) {
    SLOG(kStandinError, "stat: report from %s dropped: short body", from.c_str());
    return;
  }
  PpnStatSample s;
  s.ppnid = h.source;
  s.from = from;
  s.time = k.time;
  s.raw = k.props["file_stat_sample"];
  Reader rd(s.raw);
  // parsed is true only when the property map uses up all of raw; trailing bytes leave it false
  // while raw is still stored.
  s.parsed = ReadPpnProps(&rd, &s.sample) && rd.left() == 0;
  SLOG(kStandinDetail, "stat: sample from %s (%s)", s.ppnid.c_str(), from.c_str());
  std::string ip_text = from.substr(0, from.find(':'));
  uint32_t ip = 0;
  PpnParseIp(ip_text, &ip);
  uint16_t port = static_cast<uint16_t>(atoi(from.c_str() + from.find(':') + 1));
  std::lock_guard<std::mutex> lock(mutex_);
  // Overwritten on each report, so SendCommand always targets the most recent address the node
  // used.
  last_from_[s.ppnid] = {ip, port};
  samples_.push_back(std::move(s));
  cv_.notify_all();
}

bool PpnStatServer::SendCommand(const std::string& ppnid, const PpnProps& props, uint32_t time) {
  // The address is copied under the lock and then used unlocked, so the send does not hold mutex_.
  std::pair<uint32_t, uint16_t> to_addr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = last_from_.find(ppnid);
    if (it == last_from_.end()) return false;
    to_addr = it->second;
  }
  PpnKeepAlive k;
  k.props = props;
  k.time = time;
  std::string plain = EncodePpnKeepAlive(k);
  std::string frame = PackPpn(kPpnStatCommand, "", ppnid, kPpnRc2, address_, plain);
  // PackPpn returns an empty string when encryption fails or the frame exceeds the maximum size;
  // nothing is sent then.
  if (frame.empty()) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(to_addr.second);
  to.sin_addr.s_addr = htonl(to_addr.first);
  PpnRecord r;
  r.where = "stat";
  r.incoming = false;
  r.peer = PpnAddrText(to);
  std::string body;
  // Decodes the frame just packed only to fill the record's header fields; the record keeps the
  // plaintext as its body.
  DecodePpnDatagram(frame.data(), frame.size(), &r.header, &body);
  r.deciphered = true;
  r.body = plain;
  recorder_.Add(std::move(r));
  // True only when sendto wrote the whole frame.
  return sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
         static_cast<ssize_t>(frame.size());
}

}  // namespace standin
