// A blocking client of the file-service upload protocol for the stand-in's
// tests and benchmarks. It frames messages byte by byte here (4-byte
// big-endian length, then the bytes) and writes the stanzas as the client
// writes them, so a fault in the server's framing shows up here.
#ifndef TOOLS_STANDIN_TESTING_RAW_FILE_CLIENT_H_
#define TOOLS_STANDIN_TESTING_RAW_FILE_CLIENT_H_

#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/standin/testing/raw_http.h"

namespace standin_test {

inline std::string Base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

inline std::string Md5HexOf(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

// Length word (big-endian) + bytes.
inline std::string Framed(const std::string& bytes) {
  uint32_t n = static_cast<uint32_t>(bytes.size());
  std::string out;
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  return out + bytes;
}

// The stanzas, as the client writes them.
inline std::string VerifyStanza(const std::string& user, const std::string& password,
                                const std::string& product, const std::string& group = "",
                                int pid = 4) {
  return "<verify pid='" + std::to_string(pid) + "'><user>" + user + "</user><product>" + product +
         "</product>" + (group.empty() ? "" : "<group>" + group + "</group>") + "<password>" +
         password + "</password><ip></ip></verify>";
}

inline std::string PrepareStanza(const std::string& product, const std::string& name,
                                 uint64_t size, const std::string& md5,
                                 const std::string& localpath) {
  return "<iq type='si' id='s2c1237708526573' to='files.standin' ><si sid='s2c1237708526573' "
         "status='preparesend' format='huge' product='" + product + "' ><file name='" +
         Base64(name) + "' size='" + std::to_string(size) + "' hash='" + md5 + "' localpath='" +
         Base64(localpath) + "' /></si></iq>";
}

inline std::string SendStanza(const std::string& uri, uint64_t offset, uint64_t length) {
  return "<iq type='si' id='s2c1237708526573' from='files.standin'><si sid='s2c1237708526573' "
         "status ='send'><file><uri value='" + uri + "'/><range offset='" + std::to_string(offset) +
         "' length='" + std::to_string(length) + "'/></file></si></iq>";
}

inline std::string TransferHeader(const std::string& uri) {
  return "<transfer sid='87654321'><uri value='" + uri + "'/></transfer>";
}

inline std::string ManageStanza(const std::string& status, const std::string& product,
                                const std::string& inner, const std::string& group = "") {
  return "<iq from='manage.standin' id='s2c1237708526573' type='si'><si sid='123456' status='" +
         status + "'" + (status == "list" ? " listtype='all'" : "") + " product='" + product +
         (group.empty() ? "" : "' groupid='" + group) + "'>" + inner + "</si></iq>";
}

class RawFileClient {
 public:
  ~RawFileClient() { Close(); }
  bool Connect(uint16_t port) {
    Close();
    fd_ = ConnectLoopback(port, 20);
    if (fd_ < 0) return false;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return true;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  bool SendRaw(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  bool Send(const std::string& message) { return SendRaw(Framed(message)); }

  // One whole message; false on end of stream, a bad length or |timeout_ms|.
  bool Recv(std::string* message, int timeout_ms = 10000) {
    unsigned char head[4];
    if (!ReadExact(head, 4, timeout_ms)) return false;
    uint32_t n = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                 (uint32_t{head[2]} << 8) | uint32_t{head[3]};
    if (n > (16u << 20)) return false;
    message->assign(n, '\0');
    return ReadExact(message->data(), n, timeout_ms);
  }

  bool Exchange(const std::string& message, std::string* reply) {
    return Send(message) && Recv(reply);
  }

  // True when the server closed the connection (after any pending answers)
  // within |timeout_ms|.
  bool ClosedByPeer(int timeout_ms = 5000) {
    char buf[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return false;
      ssize_t got = recv(fd_, buf, sizeof(buf), 0);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
      if (got < 0) return false;
    }
  }

  // Sends |data| from |offset| as the client does: the send stanza, then per
  // chunk of up to |chunk| bytes a transfer header and a data frame, each
  // answered. Fills |replies| with every answer after "ready" (the last is
  // "finish" or an error). False when the exchange broke off.
  bool Upload(const std::string& uri, const std::string& data, uint64_t offset,
              std::vector<std::string>* replies, std::string* ready = nullptr,
              size_t chunk = 65536) {
    std::string r;
    if (!Exchange(SendStanza(uri, offset, data.size() - offset), &r)) return false;
    if (ready) *ready = r;
    if (r.find("status='ready'") == std::string::npos) return true;
    std::string header = Framed(TransferHeader(uri));
    for (uint64_t pos = offset; pos < data.size();) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, data.size() - pos));
      std::string frame = header;
      uint32_t len = static_cast<uint32_t>(n);
      frame += static_cast<char>(len >> 24);
      frame += static_cast<char>(len >> 16);
      frame += static_cast<char>(len >> 8);
      frame += static_cast<char>(len);
      frame.append(data, pos, n);
      if (!SendRaw(frame) || !Recv(&r)) return false;
      replies->push_back(r);
      if (r != "<iq type='ok'/>") return true;
      pos += n;
    }
    if (!Recv(&r)) return false;
    replies->push_back(r);
    return true;
  }

 private:
  bool ReadExact(void* buf, size_t n, int timeout_ms) {
    auto* p = static_cast<char*>(buf);
    size_t got = 0;
    while (got < n) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, timeout_ms) <= 0) return false;
      ssize_t r = recv(fd_, p + got, n - got, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }

  int fd_ = -1;
};

}  // namespace standin_test

#endif  // TOOLS_STANDIN_TESTING_RAW_FILE_CLIENT_H_
