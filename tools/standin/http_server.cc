/*
 * Runs a small HTTP server for tests on its own libevent loop thread. Dispatch turns each request
 * into an HttpRequest record, stores it for Requests() and WaitForRequests(), and answers with the
 * handler FindHandler picks: the exact path, then the longest prefix, then the default, else a
 * plain 404. A reply goes out at once, after a timer (PendingReply), piece by piece or stalled
 * part way (Drip), or as a file handed to the connection's output buffer. The handler maps and
 * recorded requests are guarded by mutex_; pending_ and drips_ change only on the loop thread, and
 * in Stop after the join.
 */
#include "tools/standin/http_server.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/standin/libevent_init.h"
#include "tools/standin/log.h"

namespace standin {

namespace {

// Names the method for the record; a value outside these cases gives "UNKNOWN".
const char* MethodName(evhttp_cmd_type type) {
  switch (type) {
    case EVHTTP_REQ_GET: return "GET";
    case EVHTTP_REQ_POST: return "POST";
    case EVHTTP_REQ_HEAD: return "HEAD";
    case EVHTTP_REQ_PUT: return "PUT";
    case EVHTTP_REQ_DELETE: return "DELETE";
    case EVHTTP_REQ_OPTIONS: return "OPTIONS";
    case EVHTTP_REQ_TRACE: return "TRACE";
    case EVHTTP_REQ_CONNECT: return "CONNECT";
    case EVHTTP_REQ_PATCH: return "PATCH";
  }
  return "UNKNOWN";
}

// The reason phrase used when a response leaves reason empty; unlisted codes get "Status".
const char* DefaultReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
  }
  return "Status";
}

void SplitUri(const std::string& uri, std::string* path, std::string* query) {
  std::string rest = uri;
  // Absolute form (as sent to a proxy): drop "scheme://authority".
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos && rest.find('/') > scheme) {
    size_t slash = rest.find('/', scheme + 3);
    size_t qmark = rest.find('?', scheme + 3);
    size_t cut = std::min(slash, qmark);
    rest = cut == std::string::npos ? "/" : (rest[cut] == '?' ? "/" + rest.substr(cut) : rest.substr(cut));
  }
  size_t q = rest.find('?');
  if (q == std::string::npos) {
    *path = rest;
    query->clear();
  } else {
    *path = rest.substr(0, q);
    *query = rest.substr(q + 1);
  }
}

// -1 for any other character, so UrlDecode keeps a malformed escape literally.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the body of |file| into |out|.
bool ReadFileBody(const FileBody& file, std::string* out) {
  out->assign(file.length, '\0');
  // pread may return fewer bytes than asked, so it loops; EINTR retries, while 0 (the file is
  // shorter than length) or an error fails.
  for (uint64_t at = 0; at < file.length;) {
    ssize_t n = pread(file.fd, out->data() + at, file.length - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<uint64_t>(n);
  }
  return true;
}

// An empty file gives "" and true; only a file that cannot be opened fails.
bool ReadWholeFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// Parses a single "bytes=" range against |size|. Returns 1 on success,
// 0 when there is no usable Range header, -1 when unsatisfiable.
int ParseRange(const std::string& header, size_t size, size_t* first, size_t* last) {
  if (header.compare(0, 6, "bytes=") != 0) return 0;
  std::string ranges = header.substr(6);
  if (ranges.find(',') != std::string::npos) return 0;  // multiple ranges: send it all
  size_t dash = ranges.find('-');
  if (dash == std::string::npos) return 0;
  std::string a = ranges.substr(0, dash), b = ranges.substr(dash + 1);
  auto all_digits = [](const std::string& s) {
    // At most 18 digits, so stoull can never overflow.
    if (s.empty() || s.size() > 18) return false;
    for (char c : s) if (!isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  if (a.empty()) {
    if (!all_digits(b)) return 0;
    size_t n = std::stoull(b);
    // Suffix form "-n": the last n bytes, e.g. "bytes=-3" on 10 bytes gives 7..9; n past the size
    // gives the whole file; n of 0 or an empty file cannot be satisfied.
    if (n == 0 || size == 0) return -1;
    *first = n >= size ? 0 : size - n;
    *last = size - 1;
    return 1;
  }
  if (!all_digits(a) || (!b.empty() && !all_digits(b))) return 0;
  size_t f = std::stoull(a);
  // "a-" runs to the last byte. A last past the end is clamped: "bytes=5-100" on 10 bytes gives
  // 5..9, while "bytes=10-" gives -1. With size 0 every start fails the check below.
  size_t l = b.empty() ? (size == 0 ? 0 : size - 1) : std::stoull(b);
  if (f >= size || l < f) return -1;
  if (l >= size) l = size - 1;
  *first = f;
  *last = l;
  return 1;
}

}  // namespace

// '+' becomes a space, and '%' needs two hex digits after it or is kept as is: "a%2Fb+c" gives
// "a/b c", "50%" stays "50%".
std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Unreserved characters are kept; every other byte becomes %XX in upper case, so a space gives
// "%20", not '+'.
std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Names match without case; with repeated headers the first wins. "" when absent, so HasHeader
// tells an empty value from none.
std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

bool HttpRequest::HasHeader(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
  return false;
}

// Pairs split on '&' and both sides are decoded; a key without '=' maps to "", empty pairs are
// skipped, and a repeated key keeps its last value. "a=1&&b" gives {a: "1", b: ""}.
std::map<std::string, std::string> HttpRequest::QueryParams() const {
  std::map<std::string, std::string> out;
  size_t start = 0;
  // "<=" reads the pair after the last '&'; start then becomes size + 1 and the loop ends.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(start, amp - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos)
        out[UrlDecode(pair)] = "";
      else
        out[UrlDecode(pair.substr(0, eq))] = UrlDecode(pair.substr(eq + 1));
    }
    start = amp + 1;
  }
  return out;
}

// Owned by pending_; its address is the timer's argument, so it must live until OnDelayedReply
// removes it.
struct HttpServer::PendingReply {
  HttpServer* server = nullptr;
  evhttp_request* req = nullptr;
  event* timer = nullptr;
  HttpResponse response;
};

// A body going out piece by piece (or stalled part way).
struct HttpServer::Drip {
  HttpServer* server = nullptr;
  evhttp_request* req = nullptr;
  event* timer = nullptr;
  std::string body;
  size_t sent = 0;
  size_t limit = 0;  // bytes to send before stalling (body size: no stall)
  size_t piece = 0;
  std::chrono::milliseconds pause{0};
  // Repeats body forever; StartDrip sets it only for a non-empty body.
  bool endless = false;
};

// FileBody owns its descriptor; SendReply gives libevent a dup, so each side closes its own.
FileBody::~FileBody() {
  if (fd >= 0) close(fd);
}

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const std::string& host, uint16_t port, std::string* error) {
  if (running()) {
    if (error) *error = "already running";
    return false;
  }
  // The loop is created only after EnsureLibeventThreads has run, and is freed again if evhttp
  // cannot be made.
  EnsureLibeventThreads();
  base_ = event_base_new();
  http_ = base_ ? evhttp_new(base_) : nullptr;
  if (!http_) {
    if (error) *error = "cannot create the event loop";
    if (base_) event_base_free(base_);
    base_ = nullptr;
    return false;
  }
  evhttp_set_allowed_methods(http_, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD |
                                        EVHTTP_REQ_PUT | EVHTTP_REQ_DELETE |
                                        EVHTTP_REQ_OPTIONS | EVHTTP_REQ_PATCH);
  // Bounded requests: an oversized head or body is refused by libevent
  // instead of being held in memory.
  evhttp_set_max_headers_size(http_, kMaxHeadersSize);
  evhttp_set_max_body_size(http_, kMaxBodySize);
  evhttp_set_gencb(http_, &HttpServer::OnRequest, this);
  evhttp_bound_socket* bound = evhttp_bind_socket_with_handle(http_, host.c_str(), port);
  if (!bound) {
    char text[160];
    snprintf(text, sizeof(text), "cannot listen on %s:%u", host.c_str(), port);
    if (error) *error = text;
    SLOG(kStandinError, "http: %s", text);
    evhttp_free(http_);
    event_base_free(base_);
    http_ = nullptr;
    base_ = nullptr;
    return false;
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  // Reads back the bound address, so port 0 yields the port the system picked.
  getsockname(evhttp_bound_socket_get_fd(bound), reinterpret_cast<sockaddr*>(&ss), &len);
  if (ss.ss_family == AF_INET)
    port_ = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  else if (ss.ss_family == AF_INET6)
    port_ = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  host_ = host;
  event_base* base = base_;
  // The thread captures only the base; it does nothing but run the loop until Stop asks it to
  // exit.
  thread_ = std::thread([base] { event_base_dispatch(base); });
  SLOG(kStandinInfo, "http: listening on %s:%u", host_.c_str(), port_);
  return true;
}

void HttpServer::Stop() {
  if (!thread_.joinable()) return;
  // loopexit (unlike loopbreak) is queued as an event, so it also ends a
  // loop that has not started running yet.
  event_base_loopexit(base_, nullptr);
  thread_.join();
  // With the loop thread joined, nothing else touches pending_ or drips_ any more.
  for (auto& p : pending_) {
    event_free(p->timer);
    // A request whose connection already went away is ours to free; the
    // others go with their connection below.
    if (evhttp_request_get_connection(p->req) == nullptr) evhttp_request_free(p->req);
  }
  pending_.clear();
  for (auto& d : drips_) {
    event_free(d->timer);
    if (evhttp_request_get_connection(d->req) == nullptr) evhttp_request_free(d->req);
  }
  drips_.clear();
  evhttp_free(http_);
  event_base_free(base_);
  http_ = nullptr;
  base_ = nullptr;
}

std::string HttpServer::Url(const std::string& path_and_query) const {
  char text[96];
  snprintf(text, sizeof(text), "http://%s:%u", host_.c_str(), port_);
  return text + path_and_query;
}

void HttpServer::Handle(const std::string& path, HttpHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  exact_[path] = std::move(handler);
}

void HttpServer::HandlePrefix(const std::string& prefix, HttpHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  prefix_[prefix] = std::move(handler);
}

// Removes |path| from both the exact and the prefix maps.
void HttpServer::RemoveHandler(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  exact_.erase(path);
  prefix_.erase(path);
}

void HttpServer::SetDefaultHandler(HttpHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_ = std::move(handler);
}

std::vector<HttpRequest> HttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t HttpServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void HttpServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

// True once at least |count| requests have been recorded since the last ClearRequests; false on
// timeout.
bool HttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Exact paths win over prefixes; among prefixes the longest that matches wins, e.g. "/a" and
// "/a/b" with "/a/b/c" picks "/a/b". A "" prefix matches every path. The handler is returned as a
// copy, so it runs without the lock.
HttpHandler HttpServer::FindHandler(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = exact_.find(path);
  if (it != exact_.end()) return it->second;
  const HttpHandler* best = nullptr;
  size_t best_len = 0;
  for (const auto& [prefix, handler] : prefix_) {
    if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best_len) {
      best = &handler;
      best_len = prefix.size();
    }
  }
  if (best) return *best;
  return default_;
}

void HttpServer::OnRequest(evhttp_request* req, void* arg) {
  static_cast<HttpServer*>(arg)->Dispatch(req);
}

void HttpServer::Dispatch(evhttp_request* req) {
  HttpRequest record;
  record.method = MethodName(evhttp_request_get_command(req));
  const char* uri = evhttp_request_get_uri(req);
  record.uri = uri ? uri : "";
  SplitUri(record.uri, &record.path, &record.query);
  evkeyvalq* in = evhttp_request_get_input_headers(req);
  for (evkeyval* kv = in->tqh_first; kv; kv = kv->next.tqe_next)
    record.headers.emplace_back(kv->key, kv->value);
  evbuffer* body = evhttp_request_get_input_buffer(req);
  size_t body_len = evbuffer_get_length(body);
  record.body.resize(body_len);
  // Copies the body out without draining libevent's buffer.
  if (body_len) evbuffer_copyout(body, record.body.data(), body_len);
  if (evhttp_connection* conn = evhttp_request_get_connection(req)) {
    char* address = nullptr;
    ev_uint16_t peer_port = 0;
    evhttp_connection_get_peer(conn, &address, &peer_port);
    if (address) record.peer_host = address;
    record.peer_port = peer_port;
  }
  SLOG(kStandinDetail, "http: %s %s", record.method.c_str(), record.uri.c_str());

  // The record is stored and waiters woken before the handler runs, so a test sees the request
  // even while its reply is delayed or stalled.
  HttpHandler handler = FindHandler(record.path);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(record);
  }
  cv_.notify_all();

  HttpResponse response;
  if (handler) {
    response = handler(record);
  } else {
    response.status = 404;
    response.body = "not found";
    response.AddHeader("Content-Type", "text/plain");
  }
  // No delay: answered within this call. Otherwise a timer holds the reply and the request stays
  // open.
  if (response.delay.count() <= 0) {
    SendReply(req, response);
    return;
  }
  auto pending = std::make_unique<PendingReply>();
  PendingReply* p = pending.get();
  p->server = this;
  p->req = req;
  p->response = std::move(response);
  p->timer = evtimer_new(base_, &HttpServer::OnDelayedReply, p);
  timeval tv;
  // Milliseconds to timeval, e.g. 2500 gives 2 s and 500000 us.
  tv.tv_sec = p->response.delay.count() / 1000;
  tv.tv_usec = (p->response.delay.count() % 1000) * 1000;
  evtimer_add(p->timer, &tv);
  pending_.push_back(std::move(pending));
}

// Sends, then frees the timer and removes the PendingReply, which destroys p; nothing uses p after
// that.
void HttpServer::OnDelayedReply(int, short, void* arg) {
  auto* p = static_cast<PendingReply*>(arg);
  HttpServer* self = p->server;
  self->SendReply(p->req, p->response);
  event_free(p->timer);
  self->pending_.remove_if([p](const std::unique_ptr<PendingReply>& q) { return q.get() == p; });
}

void HttpServer::SendReply(evhttp_request* req, HttpResponse& response) {
  evkeyvalq* out = evhttp_request_get_output_headers(req);
  for (const auto& [k, v] : response.headers) evhttp_add_header(out, k.c_str(), v.c_str());
  const bool drip = response.drip_bytes > 0 || response.stall_after >= 0 || response.endless;
  // A drip needs its body in memory, so a file is read in and dropped; a read error is logged and
  // the reply still goes out.
  if (response.file && drip) {
    // Pieces go out from memory.
    if (!ReadFileBody(*response.file, &response.body))
      SLOG(kStandinError, "http: cannot read a file body: %s", strerror(errno));
    response.file.reset();
  }
  if (drip) {
    StartDrip(req, response);
    return;
  }
  // libevent writes 16 KiB per loop turn by default; a large body goes out
  // in bigger writes.
  bufferevent* bev = nullptr;
  if (evhttp_connection* conn = evhttp_request_get_connection(req)) {
    bev = evhttp_connection_get_bufferevent(conn);
    // 1 << 20 lets each write carry up to 1 MiB.
    if (bev) bufferevent_set_max_single_write(bev, 1 << 20);
  }
  if (response.file) {
    // The head goes out with a Content-Length of the file; the file follows
    // it in the connection's own output buffer, which hands it to sendfile.
    // (Added to the reply's buffer it would be mapped and copied instead.)
    const FileBody& file = *response.file;
    // Any Content-Length the handler set is replaced by the file's length.
    evhttp_remove_header(out, "Content-Length");
    evhttp_add_header(out, "Content-Length", std::to_string(file.length).c_str());
    const char* reason = response.reason.empty() ? DefaultReason(response.status)
                                                 : response.reason.c_str();
    const bool head = evhttp_request_get_command(req) == EVHTTP_REQ_HEAD;
    evhttp_send_reply(req, response.status, reason, nullptr);
    // HEAD, a connection already gone, or an empty file: nothing follows the head.
    if (head || !bev || file.length == 0) return;
    // libevent closes the descriptor it is given once the file is sent, so it gets a dup while
    // FileBody keeps and closes the original.
    int fd = dup(file.fd);
    if (fd < 0 || evbuffer_add_file(bufferevent_get_output(bev), fd, 0,
                                    static_cast<ev_off_t>(file.length)) != 0) {
      // The client sees a short body and the connection closing.
      SLOG(kStandinError, "http: cannot send a file body: %s", strerror(errno));
      if (fd >= 0) close(fd);
      // With the body unsendable, the connection is cut so the client does not wait for bytes that
      // never come.
      bufferevent_disable(bev, EV_READ);
      shutdown(bufferevent_getfd(bev), SHUT_RDWR);
    }
    return;
  }
  evbuffer* buf = evbuffer_new();
  if (!response.body.empty()) {
    // The buffer refers to the body instead of copying it: a large file is
    // not copied (and its pages faulted in) once more per download.
    auto* held = new std::string(std::move(response.body));
    // libevent calls the cleanup when it is done with the bytes, which deletes the moved string.
    evbuffer_add_reference(
        buf, held->data(), held->size(),
        [](const void*, size_t, void* text) { delete static_cast<std::string*>(text); }, held);
  }
  const char* reason = response.reason.empty() ? DefaultReason(response.status)
                                               : response.reason.c_str();
  // evhttp_send_reply moves the buffer's contents onto the connection, so freeing the emptied
  // buffer here is all that is left.
  evhttp_send_reply(req, response.status, reason, buf);
  evbuffer_free(buf);
}

void HttpServer::StartDrip(evhttp_request* req, const HttpResponse& response) {
  evkeyvalq* out = evhttp_request_get_output_headers(req);
  // Without a Content-Length (endless), libevent sends the reply chunked to HTTP/1.1 clients. A
  // stalled reply still announces the whole body, so the client keeps waiting for the rest.
  if (!response.endless && !evhttp_find_header(out, "Content-Length"))
    evhttp_add_header(out, "Content-Length", std::to_string(response.body.size()).c_str());
  auto d = std::make_unique<Drip>();
  d->server = this;
  // An empty body has nothing to repeat, so it runs as an ordinary drip of zero bytes.
  d->endless = response.endless && !response.body.empty();
  d->req = req;
  d->body = response.body;
  // Body of 100 with stall_after 40: 40 bytes go out and then it stalls; stall_after below 0 sends
  // all 100.
  d->limit = response.stall_after >= 0
                 ? std::min(d->body.size(), static_cast<size_t>(response.stall_after))
                 : d->body.size();
  // drip_bytes 0 sends the whole limit in one piece.
  d->piece = response.drip_bytes > 0 ? response.drip_bytes : d->body.size();
  d->pause = response.drip_pause;
  d->timer = evtimer_new(base_, &HttpServer::OnDrip, d.get());
  const char* reason = response.reason.empty() ? DefaultReason(response.status)
                                               : response.reason.c_str();
  evhttp_send_reply_start(req, response.status, reason);
  Drip* raw = d.get();
  drips_.push_back(std::move(d));
  // The first piece goes out at once by calling the timer callback directly.
  OnDrip(-1, 0, raw);
}

void HttpServer::OnDrip(int, short, void* arg) {
  auto* d = static_cast<Drip*>(arg);
  // Checked on every turn, so a drip or stall ends when the client disconnects.
  if (evhttp_request_get_connection(d->req) == nullptr) {
    // The client went away; the request is ours to free.
    evhttp_request_free(d->req);
    d->server->FinishDrip(d);
    return;
  }
  if (d->endless) {
    // Keeps about 1 MiB queued: as fast as the client reads, no faster.
    evhttp_connection* conn = evhttp_request_get_connection(d->req);
    bufferevent* bev = evhttp_connection_get_bufferevent(conn);
    // Keeps adding only while under 1 MiB is queued.
    if (!bev || evbuffer_get_length(bufferevent_get_output(bev)) < (1u << 20)) {
      evbuffer* buf = evbuffer_new();
      evbuffer_add(buf, d->body.data(), d->body.size());
      evhttp_send_reply_chunk(d->req, buf);
      evbuffer_free(buf);
    }
    // Checks again every 1 ms until the client leaves or Stop runs.
    timeval tv{0, 1000};
    evtimer_add(d->timer, &tv);
    return;
  }
  // sent never passes limit, so this cannot underflow; piece 30 with limit 40 sends 30, then 10.
  size_t n = std::min(d->piece, d->limit - d->sent);
  if (n > 0) {
    evbuffer* buf = evbuffer_new();
    evbuffer_add(buf, d->body.data() + d->sent, n);
    evhttp_send_reply_chunk(d->req, buf);
    evbuffer_free(buf);
    d->sent += n;
  }
  if (d->sent < d->limit) {
    timeval tv;
    tv.tv_sec = d->pause.count() / 1000;
    tv.tv_usec = (d->pause.count() % 1000) * 1000;
    evtimer_add(d->timer, &tv);
    return;
  }
  // Stalled: the answer stays open until the client gives up or Stop().
  if (d->sent < d->body.size()) return;
  evhttp_send_reply_end(d->req);
  d->server->FinishDrip(d);
}

// Frees the timer and then the Drip itself; d is invalid afterwards.
void HttpServer::FinishDrip(Drip* d) {
  event_free(d->timer);
  drips_.remove_if([d](const std::unique_ptr<Drip>& p) { return p.get() == d; });
}

// --- Generic handlers ---

HttpHandler HttpServer::Fixed(int status, std::string body, std::string content_type,
                              HttpHeaders headers) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  if (!content_type.empty()) r.AddHeader("Content-Type", std::move(content_type));
  for (auto& h : headers) r.headers.push_back(std::move(h));
  return Fixed(std::move(r));
}

// Every request gets its own copy of the same response.
HttpHandler HttpServer::Fixed(HttpResponse response) {
  return [response](const HttpRequest&) { return response; };
}

HttpHandler HttpServer::Delayed(std::chrono::milliseconds delay, HttpHandler inner) {
  return [delay, inner](const HttpRequest& req) {
    HttpResponse r = inner(req);
    // Adds to the inner delay, so nested Delayed handlers sum their delays.
    r.delay += delay;
    return r;
  };
}

HttpHandler HttpServer::Redirect(std::string location, int status) {
  HttpResponse r;
  r.status = status;
  r.AddHeader("Location", std::move(location));
  r.AddHeader("Content-Type", "text/plain");
  // The Location header carries the target; the body is only a short text.
  r.body = "moved";
  return Fixed(std::move(r));
}

HttpHandler HttpServer::Echo() {
  return [](const HttpRequest& req) {
    HttpResponse r;
    // The body restates the request line, its headers, a blank line, then the request body.
    r.body = req.method + " " + req.uri + "\n";
    for (const auto& [k, v] : req.headers) r.body += k + ": " + v + "\n";
    r.body += "\n";
    r.body += req.body;
    r.AddHeader("Content-Type", "text/plain");
    r.AddHeader("X-Echo-Method", req.method);
    r.AddHeader("X-Echo-Uri", req.uri);
    return r;
  };
}

HttpHandler HttpServer::ServeFile(std::string file_path, std::string content_type) {
  // Reads the file again on every request, so changes on disk show at once; a missing file gives
  // 404.
  return [file_path, content_type](const HttpRequest& req) {
    HttpResponse r;
    std::string data;
    if (!ReadWholeFile(file_path, &data)) {
      r.status = 404;
      r.body = "no such file";
      r.AddHeader("Content-Type", "text/plain");
      return r;
    }
    r.AddHeader("Content-Type", content_type);
    r.AddHeader("Accept-Ranges", "bytes");
    size_t first = 0, last = 0;
    int range = ParseRange(req.Header("Range"), data.size(), &first, &last);
    char text[96];
    if (range < 0) {
      r.status = 416;
      snprintf(text, sizeof(text), "bytes */%zu", data.size());
      r.AddHeader("Content-Range", text);
      return r;
    }
    if (range > 0) {
      r.status = 206;
      snprintf(text, sizeof(text), "bytes %zu-%zu/%zu", first, last, data.size());
      r.AddHeader("Content-Range", text);
      // e.g. 7..9 of 10 bytes sends 3 bytes with "bytes 7-9/10".
      r.body = data.substr(first, last - first + 1);
      return r;
    }
    r.body = std::move(data);
    return r;
  };
}

HttpHandler HttpServer::Sequence(std::vector<HttpResponse> responses) {
  // The counter is shared by every copy of the handler, so they step through the list together.
  auto state = std::make_shared<std::pair<std::mutex, size_t>>();
  state->second = 0;
  return [state, responses](const HttpRequest&) {
    if (responses.empty()) {
      HttpResponse r;
      r.status = 500;
      return r;
    }
    std::lock_guard<std::mutex> lock(state->first);
    // With 3 responses, requests 1 to 3 get entries 0, 1 and 2; every later one gets entry 2
    // again.
    size_t i = state->second < responses.size() ? state->second++ : responses.size() - 1;
    return responses[i];
  };
}

}  // namespace standin
