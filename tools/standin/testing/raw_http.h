// A blocking HTTP/1.1 client over a plain socket for the stand-in tests:
// it sends exactly the bytes it is given, so tests control the request line.
#ifndef TOOLS_STANDIN_TESTING_RAW_HTTP_H_
#define TOOLS_STANDIN_TESTING_RAW_HTTP_H_

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/network/testing/loopback.h"

namespace standin_test {

struct RawHttpResponse {
  int status = 0;  // 0: no parsable answer
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "";
  }
};

using qbase::testing::ConnectLoopback;

// Sends |raw| (a whole request) and reads the answer until the server closes.
inline RawHttpResponse RawHttpExchange(uint16_t port, const std::string& raw) {
  RawHttpResponse out;
  int fd = ConnectLoopback(port);
  if (fd < 0) return out;
  qbase::testing::SendAll(fd, raw);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos || data.compare(0, 5, "HTTP/") != 0) return out;
  size_t sp = data.find(' ');
  out.status = atoi(data.c_str() + sp + 1);
  size_t line = data.find("\r\n") + 2;
  while (line < head_end) {
    size_t eol = data.find("\r\n", line);
    std::string h = data.substr(line, eol - line);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      size_t v = colon + 1;
      while (v < h.size() && h[v] == ' ') ++v;
      out.headers.emplace_back(h.substr(0, colon), h.substr(v));
    }
    line = eol + 2;
  }
  out.body = data.substr(head_end + 4);
  std::string cl = out.Header("Content-Length");
  if (!cl.empty() && static_cast<size_t>(atoll(cl.c_str())) < out.body.size())
    out.body.resize(static_cast<size_t>(atoll(cl.c_str())));
  return out;
}

// GET |target| with "Connection: close".
inline RawHttpResponse RawHttpGet(uint16_t port, const std::string& target,
                                  const std::string& extra_headers = "") {
  return RawHttpExchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                   extra_headers + "Connection: close\r\n\r\n");
}

}  // namespace standin_test

#endif  // TOOLS_STANDIN_TESTING_RAW_HTTP_H_
