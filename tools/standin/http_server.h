// A small HTTP server for loopback tests and the stand-in services.
//
// It runs libevent's evhttp on its own thread, listens on 127.0.0.1 (an
// ephemeral port unless one is given) and answers each request from a table
// of path -> handler. Every request received is recorded (method, the URI
// exactly as sent, headers, body) so tests can assert what a client sent.
//
//   standin::HttpServer server;
//   server.Handle("/ping", standin::HttpServer::Fixed(200, "pong"));
//   server.Start();                       // 127.0.0.1, ephemeral port
//   std::string url = server.Url("/ping"); // "http://127.0.0.1:PORT/ping"
//   ...
//   auto seen = server.Requests();
//
// Handlers run on the server thread; they must not block (use the
// response's |delay| to answer late: other requests keep being served).
#ifndef TOOLS_STANDIN_HTTP_SERVER_H_
#define TOOLS_STANDIN_HTTP_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct event_base;
struct evhttp;
struct evhttp_request;
struct event;

namespace standin {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string uri;     // as sent on the request line, query included
  std::string path;    // |uri| up to the first '?' (scheme and host removed)
  std::string query;   // everything after the first '?', raw (may hold more '?')
  HttpHeaders headers;
  std::string body;
  std::string peer_host;
  uint16_t peer_port = 0;

  // First header of that name (case-insensitive), or "".
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // Query split on '&' into name=value pairs, %XX and '+' decoded. A later
  // duplicate overrides an earlier one.
  std::map<std::string, std::string> QueryParams() const;
};

// An open file whose first |length| bytes are a response body; the
// descriptor is closed with the last response that refers to it.
struct FileBody {
  FileBody(int fd, uint64_t length) : fd(fd), length(length) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  const int fd;
  const uint64_t length;
};

struct HttpResponse {
  int status = 200;
  std::string reason;  // "" picks the standard phrase
  HttpHeaders headers;
  std::string body;
  // When set, the body instead of |body|: sent straight from the file
  // (sendfile), so a large download is neither read into memory nor copied
  // once more on the way out.
  std::shared_ptr<const FileBody> file;
  // Answer only after this long (the server thread is not blocked).
  std::chrono::milliseconds delay{0};
  // Sends the body in pieces of |drip_bytes| with |drip_pause| between them
  // (0: all at once). Content-Length is set to the whole body.
  size_t drip_bytes = 0;
  std::chrono::milliseconds drip_pause{0};
  // >= 0: sends only this many body bytes, then holds the connection open
  // without finishing the answer (the client's time-out ends it).
  int64_t stall_after = -1;
  // Hostile: sends |body| over and over, chunked with no Content-Length, and
  // never ends the answer (only the client can).
  bool endless = false;

  HttpResponse& AddHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  // Larger request heads and bodies are refused (libevent answers 400 or
  // 413, or drops the connection).
  static constexpr size_t kMaxHeadersSize = 64 * 1024;
  static constexpr size_t kMaxBodySize = 16 * 1024 * 1024;

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds |host|:|port| (0 = ephemeral) and starts the server thread.
  // Returns false (with |error| filled when given) if binding fails.
  bool Start(const std::string& host = "127.0.0.1", uint16_t port = 0,
             std::string* error = nullptr);
  // Stops the thread and closes every connection. Safe to call twice.
  void Stop();
  bool running() const { return thread_.joinable(); }

  uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }
  // "http://HOST:PORT" + |path_and_query|.
  std::string Url(const std::string& path_and_query = "") const;

  // Exact path match (query ignored). Replaces an earlier handler for the
  // same path. May be called while running.
  void Handle(const std::string& path, HttpHandler handler);
  // Longest matching prefix wins when no exact handler exists.
  void HandlePrefix(const std::string& prefix, HttpHandler handler);
  void RemoveHandler(const std::string& path);
  // Used when nothing matches; default answers 404.
  void SetDefaultHandler(HttpHandler handler);

  // Requests received so far, oldest first.
  std::vector<HttpRequest> Requests() const;
  size_t RequestCount() const;
  void ClearRequests();
  // Waits until at least |count| requests were received.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

  // --- Generic handlers ---
  static HttpHandler Fixed(int status, std::string body,
                           std::string content_type = "text/plain", HttpHeaders headers = {});
  static HttpHandler Fixed(HttpResponse response);
  // Answers what |inner| answers, |delay| later.
  static HttpHandler Delayed(std::chrono::milliseconds delay, HttpHandler inner);
  // |status| 301/302/303/307/308 with Location: |location|.
  static HttpHandler Redirect(std::string location, int status = 302);
  // 200, text/plain body:
  //   METHOD SP URI LF, then one "Name: value" LF per header, then LF, then the body.
  // Also sets X-Echo-Method and X-Echo-Uri headers.
  static HttpHandler Echo();
  // Serves the file at |file_path| (read on every request; 404 when it is
  // missing). Honours a single "Range: bytes=A-B" / "bytes=A-" / "bytes=-N"
  // with 206 + Content-Range, 416 when unsatisfiable.
  static HttpHandler ServeFile(std::string file_path,
                               std::string content_type = "application/octet-stream");
  // Answers each request with the next response of |responses|; the last one
  // repeats once the list is used up.
  static HttpHandler Sequence(std::vector<HttpResponse> responses);

 private:
  struct PendingReply;
  struct Drip;
  static void OnRequest(evhttp_request* req, void* arg);
  static void OnDelayedReply(int fd, short what, void* arg);
  static void OnDrip(int fd, short what, void* arg);
  void StartDrip(evhttp_request* req, const HttpResponse& response);
  void FinishDrip(Drip* d);
  void Dispatch(evhttp_request* req);
  HttpHandler FindHandler(const std::string& path) const;
  // Takes the body over (a large file is not copied again).
  void SendReply(evhttp_request* req, HttpResponse& response);

  std::string host_;
  uint16_t port_ = 0;
  event_base* base_ = nullptr;
  evhttp* http_ = nullptr;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::map<std::string, HttpHandler> exact_;
  std::map<std::string, HttpHandler> prefix_;
  HttpHandler default_;
  std::vector<HttpRequest> requests_;

  // Server thread only (and Stop after the thread ended).
  std::list<std::unique_ptr<PendingReply>> pending_;
  std::list<std::unique_ptr<Drip>> drips_;
};

// Decodes %XX and '+' of a query component.
std::string UrlDecode(const std::string& text);
// Escapes everything but unreserved characters.
std::string UrlEncode(const std::string& text);

}  // namespace standin

#endif  // TOOLS_STANDIN_HTTP_SERVER_H_
