/*
 * Runs a libevent loop on its own thread that accepts TCP connections and exchanges length-framed
 * messages with them. OnRead deciphers incoming bytes into the connection's buffer, and
 * ProcessInput decodes frames; the first frame must be the key exchange. Each later frame goes
 * through Dispatch to a handler looked up by (service, command), and Respond may apply a queued
 * LinkControl fault or delay before SendReply/SendFrame. Outgoing bytes pass through QueueBytes,
 * which can hold them for a coalescing window, and Flush, which can split them into timed chunks.
 * Connections, timers and delayed replies are touched only on the loop thread, which other threads
 * reach through RunOnLoop/CallOnLoop; handlers, observers and write settings are guarded by
 * mutex_.
 */
#include "tools/standin/link_server.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <future>
#include <set>

#include "tools/standin/accounts.h"
#include "tools/standin/crypto.h"
#include "tools/standin/libevent_init.h"
#include "tools/standin/log.h"
#include "tools/standin/sockaddr.h"
#include "tools/standin/login_handlers.h"

namespace standin {

// Per-connection state, owned by conns_ under its id. Bufferevent and timer callbacks hold the raw
// pointer, so it must only be destroyed by Close or Stop, which free those first.
struct LinkServer::Conn {
  LinkServer* server = nullptr;
  uint64_t id = 0;
  bufferevent* bev = nullptr;
  std::string peer_ip;
  uint16_t peer_port = 0;

  std::string in;  // clear bytes not yet parsed
  // False until the key exchange is handled; before that, incoming bytes are taken without
  // deciphering.
  bool keyed = false;
  // rx deciphers input from the moment the key exchange is handled. tx gets the key only after the
  // key-exchange reply is queued, so that reply goes out unciphered.
  Rc4 rx;
  Rc4 tx;

  std::string name;  // from the key exchange
  std::string user;  // set by a passed password check
  // authed (set by SetUser) decides who receives pushes; logged_in is set separately by
  // SetLoggedIn and is what the user counts read.
  bool authed = false;
  bool logged_in = false;

  // The serial rule: serials of requests whose reply has not gone out yet,
  // and the last few whose reply has.
  std::multiset<uint16_t> awaiting;
  // At most eight serials, oldest first (SendReply pops the front past eight); PushSerial reuses
  // them.
  std::deque<uint16_t> answered;

  // Bytes gathered while the coalescing timer runs; chunks holds bytes handed to the chunk writer,
  // which keeps order behind them.
  std::string pending;  // held for coalescing
  event* coalesce_timer = nullptr;
  std::string chunks;   // waiting to be written piece by piece
  event* chunk_timer = nullptr;
  // Copied from the server's split settings on every QueueBytes call.
  size_t chunk_bytes = 0;
  std::chrono::milliseconds chunk_pause{1};
  // Set when the connection should close once pending, chunks and the bufferevent output are all
  // empty.
  bool close_after_flush = false;
};

// A reply held back by a control delay. It stores the connection id rather than a pointer, so a
// connection closed during the delay is simply not found when the timer fires.
struct LinkServer::Delayed {
  LinkServer* server = nullptr;
  uint64_t conn = 0;
  event* timer = nullptr;
  std::function<void(Conn*)> fn;
};

namespace {

// For example, 1500 ms becomes tv_sec 1 and tv_usec 500000.
timeval ToTimeval(std::chrono::milliseconds ms) {
  timeval tv;
  tv.tv_sec = ms.count() / 1000;
  tv.tv_usec = (ms.count() % 1000) * 1000;
  return tv;
}

// kAnyId in the wanted id matches every id; otherwise the ids must be equal.
bool Matches(uint16_t want, uint16_t got) { return want == kAnyId || want == got; }

}  // namespace

// The built-in login and stat handlers are installed first; a later Handle call with the same key
// replaces them and returns the replaced one.
LinkServer::LinkServer(Accounts* accounts) : accounts_(accounts) {
  InstallLoginHandlers(this, accounts_);
  InstallStatHandler(this, &stat_reports_);
}

// Returns the handler previously registered for the key (empty if there was none), so a caller can
// restore or wrap it.
LinkHandler LinkServer::Handle(uint16_t service, uint16_t command, LinkHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  LinkHandler& slot = handlers_[{service, command}];
  LinkHandler previous = std::move(slot);
  slot = std::move(handler);
  return previous;
}

// Observers are copied out under the lock in Close and called after it on the loop thread, so an
// observer may add more observers.
void LinkServer::AddCloseObserver(std::function<void(const ClosedConnection&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  close_observers_.push_back(std::move(observer));
}

// --- LinkCall ---

uint64_t LinkCall::connection() const { return conn_->id; }
// These read the connection directly, so they are valid only while its Conn is alive, that is,
// during the handler call.
const std::string& LinkCall::user() const { return conn_->user; }
const std::string& LinkCall::name() const { return conn_->name; }
const std::string& LinkCall::peer_ip() const { return conn_->peer_ip; }
bool LinkCall::logged_in() const { return conn_->logged_in; }

// The reply copies service, command and key from the request; the serial is set by the Frame
// overload.
void LinkCall::Reply(uint16_t code, std::string body) {
  Frame r;
  r.service = request_.service;
  r.command = request_.command;
  r.key = request_.key;
  r.error = code;
  r.body = std::move(body);
  Reply(std::move(r));
}

// The serial is always the request's, overriding what the caller put in the frame, so the reply
// answers this request.
void LinkCall::Reply(Frame reply) {
  reply.serial = request_.serial;
  reply_ = std::move(reply);
}

// SetUser marks the connection as checked but not logged in; SetLoggedIn is a separate step.
void LinkCall::SetUser(const std::string& user) {
  conn_->authed = true;
  conn_->user = user;
}

void LinkCall::ClearUser() {
  conn_->authed = false;
  conn_->user.clear();
  conn_->logged_in = false;
}

void LinkCall::SetLoggedIn() { conn_->logged_in = true; }

LinkServer::~LinkServer() { Stop(); }

bool LinkServer::Start(const std::string& host, uint16_t port, std::string* error) {
  // A second Start while the thread runs is refused instead of leaking the first loop.
  if (thread_.joinable()) {
    if (error) *error = "already running";
    return false;
  }
  EnsureLibeventThreads();
  EnsureCryptoProviders();
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (!NumericSockaddr(host, port, &ss, &len)) {
    if (error) *error = "the link host must be a numeric address: " + host;
    return false;
  }
  base_ = event_base_new();
  if (!base_) {
    if (error) *error = "cannot create the event loop";
    return false;
  }
  // Close-on-exec for the accepted sockets too: a program the host process
  // starts later must not hold a client's connection open after it is closed.
  listener_ = evconnlistener_new_bind(
      base_, &LinkServer::OnAccept, this,
      LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE | LEV_OPT_CLOSE_ON_EXEC, 1024,
      reinterpret_cast<sockaddr*>(&ss), static_cast<int>(len));
  // On failure the base is freed and cleared, so a later Start begins from nothing.
  if (!listener_) {
    char text[160];
    snprintf(text, sizeof(text), "cannot listen on %s:%u", host.c_str(), port);
    if (error) *error = text;
    SLOG(kStandinError, "link: %s", text);
    event_base_free(base_);
    base_ = nullptr;
    return false;
  }
  // The port is read back from the socket, so a request for port 0 reports the ephemeral port that
  // was actually bound.
  port_ = BoundPort(evconnlistener_get_fd(listener_));
  host_ = host;
  // An event with no descriptor that is only activated by RunOnLoop, used to wake the loop for
  // posted tasks.
  wake_ = event_new(base_, -1, 0, &LinkServer::OnWake, this);
  event_base* base = base_;
  loop_running_ = true;
  thread_ = std::thread([this, base] {
    // Recorded on the loop thread, so CallOnLoop can run its function inline when called from a
    // handler instead of waiting on itself.
    loop_thread_id_ = std::this_thread::get_id();
    event_base_dispatch(base);
  });
  SLOG(kStandinInfo, "link: listening on %s:%u", host_.c_str(), port_);
  return true;
}

// Loop exit and join come first; after the join no callback can run, so connections, timers and
// posted tasks can be freed from this thread.
void LinkServer::Stop() {
  if (!thread_.joinable()) return;
  loop_running_ = false;
  event_base_loopexit(base_, nullptr);
  thread_.join();
  for (auto& [id, c] : conns_) {
    if (c->coalesce_timer) event_free(c->coalesce_timer);
    if (c->chunk_timer) event_free(c->chunk_timer);
    bufferevent_free(c->bev);
  }
  conns_.clear();
  // Delayed replies are freed without running.
  for (auto& [p, d] : delayed_) event_free(d->timer);
  delayed_.clear();
  {
    std::lock_guard<std::mutex> lock(post_mutex_);
    // Posted tasks are dropped unrun; CallOnLoop callers notice through running() and return a
    // default value.
    posted_.clear();
  }
  // Events and the listener must be freed before the base they belong to.
  event_free(wake_);
  evconnlistener_free(listener_);
  event_base_free(base_);
  wake_ = nullptr;
  listener_ = nullptr;
  base_ = nullptr;
}

// --- Controls and recorder ---

void LinkServer::AddControl(const LinkControl& control) { controls_.Add(control); }

void LinkServer::ClearControls() { controls_.Clear(); }

// The new split size and pause apply to each connection at its next QueueBytes call.
void LinkServer::SetSplitWrites(size_t bytes, std::chrono::milliseconds pause) {
  std::lock_guard<std::mutex> lock(mutex_);
  split_bytes_ = bytes;
  split_pause_ = pause;
}

void LinkServer::SetCoalesceWrites(std::chrono::milliseconds window) {
  std::lock_guard<std::mutex> lock(mutex_);
  coalesce_ = window;
}

// A refusal control is consumed only in Dispatch; skipping it here means a queued refusal is never
// used up by the reply path.
bool LinkServer::TakeControl(uint16_t service, uint16_t command, LinkControl* out) {
  // A refusal is taken before the handler runs (Dispatch), never here.
  return controls_.Take(
      [&](const LinkControl& c) {
        return c.action != LinkControl::Action::kRefuse && Matches(c.service, service) &&
               Matches(c.command, command);
      },
      out);
}

std::vector<RecordedFrame> LinkServer::Frames() const { return frames_.All(); }

void LinkServer::ClearFrames() { frames_.Clear(); }

void LinkServer::SetRecording(bool on) { frames_.SetRecording(on); }

bool LinkServer::WaitForFrames(
    const std::function<bool(const std::vector<RecordedFrame>&)>& pred,
    std::chrono::milliseconds timeout) const {
  return frames_.WaitFor(pred, timeout);
}

bool LinkServer::WaitForFrame(uint16_t service, uint16_t command,
                              std::chrono::milliseconds timeout) const {
  return WaitForFrames(
      [&](const std::vector<RecordedFrame>& frames) {
        for (const auto& r : frames)
          if (Matches(service, r.frame.service) && Matches(command, r.frame.command)) return true;
        return false;
      },
      timeout);
}

// Every decoded frame is counted and recorded before it is handled, including the key exchange,
// frames refused or not authorised, and frames whose connection is closed while it is handled;
// wire_length is the number of bytes the frame used.
void LinkServer::Record(Conn* c, const Frame& f, size_t wire_length) {
  frames_in_++;
  frames_.Add(RecordedFrame{c->id, wire_length, f});
}

LinkServerStats LinkServer::stats() const {
  return LinkServerStats{accepted_.load(), frames_in_.load(), frames_out_.load(), faults_.load()};
}

// --- Posting onto the loop ---

void LinkServer::RunOnLoop(std::function<void()> fn) {
  {
    // Tasks are queued under post_mutex_ and one event_active wakes the loop; several posts made
    // before the wake run together in one OnWake call.
    std::lock_guard<std::mutex> lock(post_mutex_);
    posted_.push_back(std::move(fn));
  }
  event_active(wake_, EV_READ, 0);
}

void LinkServer::OnWake(int, short, void* arg) {
  auto* self = static_cast<LinkServer*>(arg);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(self->post_mutex_);
    // Swapping the queue lets the tasks run without the lock, so a task that posts again is queued
    // for the next wake instead of deadlocking.
    tasks.swap(self->posted_);
  }
  for (auto& t : tasks) t();
}

// Runs fn on the loop thread and returns its result. When the server is not running it returns
// T(), and from the loop thread itself it calls fn directly.
template <typename T>
T LinkServer::CallOnLoop(std::function<T()> fn) {
  if (!running()) return T();
  if (std::this_thread::get_id() == loop_thread_id_) return fn();  // from a handler
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  std::future<T> result = task->get_future();
  RunOnLoop([task] { (*task)(); });
  // A stop before the task ran drops it: do not wait forever.
  while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (!running()) return T();
  }
  return result.get();
}

// Counts every authed connection of the user, including ones that have passed the check but are
// not logged in.
size_t LinkServer::Push(const std::string& user, const Frame& frame, bool numbered) {
  return CallOnLoop<size_t>([this, user, frame, numbered] {
    size_t n = 0;
    for (auto& [id, c] : conns_) {
      if (c->authed && c->user == user) {
        SendPush(c.get(), frame, numbered);
        ++n;
      }
    }
    return n;
  });
}

bool LinkServer::PushToConnection(uint64_t connection, const Frame& frame, bool numbered) {
  return CallOnLoop<bool>([this, connection, frame, numbered] {
    Conn* c = FindConn(connection);
    if (!c || !c->authed) return false;
    SendPush(c, frame, numbered);
    return true;
  });
}

std::vector<std::string> LinkServer::LoggedInUsers() {
  return CallOnLoop<std::vector<std::string>>([this] {
    std::set<std::string> users;
    for (auto& [id, c] : conns_)
      if (c->logged_in) users.insert(c->user);
    return std::vector<std::string>(users.begin(), users.end());
  });
}

size_t LinkServer::UserConnectionCount(const std::string& user) {
  return CallOnLoop<size_t>([this, user] {
    size_t n = 0;
    for (auto& [id, c] : conns_) n += c->logged_in && c->user == user ? 1 : 0;
    return n;
  });
}

size_t LinkServer::Kickout(const std::string& user, uint32_t first, uint32_t second) {
  Frame f;
  f.service = kServiceAuth;
  f.command = kCmdKickout;
  Writer(&f.body).U32(first).U32(second);
  return Push(user, f);
}

size_t LinkServer::EndEarlierLogins(const std::string& user, uint64_t keep) {
  // With multiple logins allowed nothing is ended and 0 is returned.
  if (multiple_logins()) return 0;
  Frame notice;
  notice.service = kServiceAuth;
  notice.command = kCmdKickout;
  Writer(&notice.body).U32(0).U32(kKickoutAnotherLogin);
  return CallOnLoop<size_t>([this, user, keep, notice] {
    std::vector<Conn*> ended;
    for (auto& [id, c] : conns_) {
      // The kept connection and connections of other users or not logged in are skipped.
      if (id == keep || !c->logged_in || c->user != user) continue;
      SendPush(c.get(), notice, false);
      // No longer the account's: nothing more is pushed to it, and it goes
      // once the notice is out.
      c->authed = false;
      c->logged_in = false;
      c->close_after_flush = true;
      ended.push_back(c.get());
      SLOG(kStandinInfo, "link: %s logged in again on connection %llu: connection %llu kicked out",
           user.c_str(), static_cast<unsigned long long>(keep),
           static_cast<unsigned long long>(id));
    }
    // Closing is deferred until after the loop because Close erases from conns_ and would break
    // the iteration.
    for (Conn* c : ended) MaybeCloseAfterFlush(c);  // may close it (not while iterating)
    return ended.size();
  });
}

// An empty user closes every connection, including unauthenticated ones; victims are collected
// first because Close erases from conns_.
size_t LinkServer::CloseConnections(const std::string& user) {
  return CallOnLoop<size_t>([this, user] {
    std::vector<Conn*> victims;
    for (auto& [id, c] : conns_)
      if (user.empty() || (c->authed && c->user == user)) victims.push_back(c.get());
    for (Conn* c : victims) Close(c, nullptr);
    return victims.size();
  });
}

size_t LinkServer::ConnectionCount() {
  return CallOnLoop<size_t>([this] { return conns_.size(); });
}

size_t LinkServer::LoggedInCount() {
  return CallOnLoop<size_t>([this] {
    size_t n = 0;
    for (auto& [id, c] : conns_) n += c->logged_in ? 1 : 0;
    return n;
  });
}

// --- Connections ---

void LinkServer::OnAccept(evconnlistener*, int fd, sockaddr* addr, int, void* arg) {
  auto* self = static_cast<LinkServer*>(arg);
  int one = 1;
  // Turns off Nagle so small frames and reply chunks leave at once; chunk-timing tests depend on
  // this.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  auto c = std::make_unique<Conn>();
  c->server = self;
  // Ids come from a running counter and are never reused within this server, so a stale id in a
  // Delayed or a caller finds nothing.
  c->id = self->next_conn_id_++;
  char ip[INET6_ADDRSTRLEN] = "";
  if (addr->sa_family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(addr);
    inet_ntop(AF_INET, &sin->sin_addr, ip, sizeof(ip));
    c->peer_port = ntohs(sin->sin_port);
  } else if (addr->sa_family == AF_INET6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(addr);
    inet_ntop(AF_INET6, &sin6->sin6_addr, ip, sizeof(ip));
    c->peer_port = ntohs(sin6->sin6_port);
  }
  // For a family other than IPv4 or IPv6, the address stays empty and the port stays 0.
  c->peer_ip = ip;
  c->bev = bufferevent_socket_new(self->base_, fd, BEV_OPT_CLOSE_ON_FREE);
  // With no bufferevent owning the descriptor, it is closed here.
  if (!c->bev) {
    close(fd);
    return;
  }
  Conn* raw = c.get();
  bufferevent_setcb(c->bev, &LinkServer::OnRead, &LinkServer::OnWrite, &LinkServer::OnEvent, raw);
  bufferevent_enable(c->bev, EV_READ | EV_WRITE);
  self->conns_[c->id] = std::move(c);
  self->accepted_++;
  SLOG(kStandinDetail, "link: connection %llu from %s:%u",
       static_cast<unsigned long long>(raw->id), raw->peer_ip.c_str(), raw->peer_port);
}

LinkServer::Conn* LinkServer::FindConn(uint64_t id) {
  auto it = conns_.find(id);
  return it == conns_.end() ? nullptr : it->second.get();
}

// The order matters: timers and bufferevent are freed and the ClosedConnection is filled before
// erase deletes c, and observers run only after the connection is gone.
void LinkServer::Close(Conn* c, const char* fault) {
  if (fault) {
    faults_++;
    SLOG(kStandinError, "link: connection %llu from %s:%u closed: %s",
         static_cast<unsigned long long>(c->id), c->peer_ip.c_str(), c->peer_port, fault);
  } else {
    SLOG(kStandinDetail, "link: connection %llu closed", static_cast<unsigned long long>(c->id));
  }
  if (c->coalesce_timer) event_free(c->coalesce_timer);
  if (c->chunk_timer) event_free(c->chunk_timer);
  bufferevent_free(c->bev);
  ClosedConnection gone{c->id, c->authed ? c->user : std::string(), c->logged_in};
  conns_.erase(c->id);  // deletes c
  std::vector<std::function<void(const ClosedConnection&)>> observers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    observers = close_observers_;
  }
  for (auto& observer : observers) observer(gone);
}

void LinkServer::OnEvent(bufferevent*, short what, void* arg) {
  auto* c = static_cast<Conn*>(arg);
  // End of stream or an error closes the connection without counting a fault.
  if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) c->server->Close(c, nullptr);
}

void LinkServer::OnWrite(bufferevent*, void* arg) {
  auto* c = static_cast<Conn*>(arg);
  // Called when the output buffer drains, which is when a connection marked close_after_flush can
  // finally close.
  c->server->MaybeCloseAfterFlush(c);
}

void LinkServer::MaybeCloseAfterFlush(Conn* c) {
  if (c->close_after_flush && c->pending.empty() && c->chunks.empty() &&
      evbuffer_get_length(bufferevent_get_output(c->bev)) == 0)
    Close(c, nullptr);
}

// Only newly arrived bytes are deciphered here. Bytes already buffered when the key is set are
// deciphered in ProcessInput.
void LinkServer::OnRead(bufferevent* bev, void* arg) {
  auto* c = static_cast<Conn*>(arg);
  evbuffer* input = bufferevent_get_input(bev);
  size_t n = evbuffer_get_length(input);
  if (n == 0) return;
  std::string data(n, '\0');
  evbuffer_remove(input, data.data(), n);
  if (c->keyed) c->rx.Apply(&data);
  c->in.append(data);
  c->server->ProcessInput(c);
}

void LinkServer::ProcessInput(Conn* c) {
  // The id is kept because handling a frame may close the connection and free c; FindConn(id)
  // checks whether it survived.
  uint64_t id = c->id;
  size_t offset = 0;
  while (true) {
    Frame f;
    size_t used = 0;
    std::string error;
    DecodeStatus st = DecodeFrame(c->in.data() + offset, c->in.size() - offset, &f, &used, &error);
    // A partial frame stays in the buffer until more bytes arrive.
    if (st == DecodeStatus::kNeedMore) break;
    if (st != DecodeStatus::kOk) {
      char text[160];
      snprintf(text, sizeof(text), "bad frame (%s: %s)", DecodeStatusName(st), error.c_str());
      Close(c, text);
      return;
    }
    offset += used;
    Record(c, f, used);
    bool was_keyed = c->keyed;
    if (!HandleFrame(c, f) || !FindConn(id)) return;  // closed
    // For example, if the key exchange and the next frame arrive in one read, the second was
    // appended undeciphered, so the rest of the buffer is deciphered once here.
    if (!was_keyed && c->keyed && offset < c->in.size()) {
      // Whatever followed the key exchange was sent under the new key.
      c->rx.Apply(c->in.data() + offset, c->in.size() - offset);
    }
  }
  // Consumed frames are dropped from the front of the buffer only after the loop, since decoding
  // reads at an offset into it.
  c->in.erase(0, offset);
}

bool LinkServer::HandleFrame(Conn* c, const Frame& f) {
  if (!c->keyed) return HandleKeyExchange(c, f);
  // Service 0 after the key exchange is treated as a protocol fault and closes the connection.
  if (f.service == 0) {
    Close(c, "frame with service id 0");
    return false;
  }
  uint64_t id = c->id;
  Dispatch(c, f);
  return FindConn(id) != nullptr;
}

bool LinkServer::HandleKeyExchange(Conn* c, const Frame& f) {
  if (f.service != kServiceLink || f.command != kCmdKeyExchange) {
    char text[96];
    snprintf(text, sizeof(text), "first frame is service %u command %u, not the key exchange",
             f.service, f.command);
    Close(c, text);
    return false;
  }
  Reader r(f.body);
  std::string name, modulus_hex;
  uint32_t constant = 0;
  // The body must hold, in order, a name string, a 32-bit constant and the modulus as a hex
  // string.
  if (!r.VarStr(&name) || !r.U32(&constant) || !r.VarStr(&modulus_hex)) {
    Close(c, "key exchange body does not parse");
    return false;
  }
  // A modulus of 64 to 512 bytes, that is 512 to 4096 bits.
  size_t block_size = RsaModulusBytes(modulus_hex);
  if (block_size < 64 || block_size > 512) {
    Close(c, "key exchange modulus is not 512 to 4096 bits of hex");
    return false;
  }
  std::string key = RandomBytes(16);
  // The block is zero bytes followed by the 16 key bytes, filling the modulus length: a 128-byte
  // modulus gives 112 zeros and then the key.
  std::string block(block_size - 16, '\0');
  block += key;
  std::string sealed, error;
  if (key.size() != 16 || !RsaPublicEncryptRaw(modulus_hex, block, &sealed, &error)) {
    char text[128];
    snprintf(text, sizeof(text), "cannot seal the session key: %s", error.c_str());
    Close(c, text);
    return false;
  }
  c->name = name;
  c->rx.SetKey(key);
  c->keyed = true;
  SLOG(kStandinDetail, "link: connection %llu key exchange for %s",
       static_cast<unsigned long long>(c->id), name.c_str());

  Frame reply;
  reply.service = kServiceLink;
  reply.command = kCmdKeyExchange;
  reply.serial = f.serial;
  Writer(&reply.body).VarStr(sealed);
  // Frames after the key answer go out under the session key.
  uint64_t id = c->id;
  // The reply goes through Respond, so controls (delay, drop, close) apply to the key exchange
  // too; tx is keyed only once the reply has been queued.
  Respond(c, f, reply, [key](Conn* conn) { conn->tx.SetKey(key); });
  return FindConn(id) != nullptr;
}

void LinkServer::Dispatch(Conn* c, const Frame& f) {
  LinkCall call(this, c, f);
  // Before authentication, only the link service and the password check are served; anything else
  // is answered kResultNotAuthed without a handler lookup.
  bool open = f.service == kServiceLink || (f.service == kServiceAuth && f.command == kCmdVerifyPassword);
  if (!c->authed && !open) {
    call.Reply(kResultNotAuthed);
  } else {
    // The handler is copied under the lock and run outside it, so it may call Handle itself.
    LinkHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handlers_.find({f.service, f.command});
      if (it != handlers_.end()) handler = it->second;
    }
    LinkControl refusal;
    // A refusal is consumed only when a handler exists; unknown commands leave refusal controls
    // queued.
    const bool refused =
        handler && controls_.Take(
                       [&](const LinkControl& c) {
                         return c.action == LinkControl::Action::kRefuse &&
                                Matches(c.service, f.service) && Matches(c.command, f.command);
                       },
                       &refusal);
    if (refused) {
      // A negative result in the refusal means kResultBadRequest is sent.
      const uint16_t code =
          refusal.result >= 0 ? static_cast<uint16_t>(refusal.result) : kResultBadRequest;
      SLOG(kStandinInfo,
           "link: connection %llu: service %u command %u refused as told, answered %u",
           static_cast<unsigned long long>(c->id), f.service, f.command, code);
      call.Reply(code);
    } else if (handler) {
      handler(call);
    } else {
      SLOG(kStandinInfo, "link: connection %llu: no handler for service %u command %u, answered %u",
           static_cast<unsigned long long>(c->id), f.service, f.command, kResultUnknown);
      call.Reply(kResultUnknown);
    }
  }
  // Only a request that got a reply is put in awaiting; a handler that sets no reply leaves no
  // serial waiting.
  if (call.reply_) c->awaiting.insert(f.serial);
  std::function<void(Conn*)> after;
  // The handler's after-functions run after the reply is sent, or wherever Respond's control
  // places them; a drop skips them.
  if (!call.after_.empty()) {
    after = [fns = std::move(call.after_)](Conn*) {
      for (const auto& fn : fns) fn();
    };
  }
  Respond(c, f, std::move(call.reply_), std::move(after));
}

void LinkServer::Respond(Conn* c, const Frame& request, std::optional<Frame> reply,
                         std::function<void(Conn*)> after_send) {
  LinkControl ctl;
  // With no matching control, the reply and the after-send step happen at once.
  if (!TakeControl(request.service, request.command, &ctl)) {
    if (reply) SendReply(c, request, *reply);
    if (after_send) after_send(c);
    return;
  }
  // act captures copies of the request, reply and control, so it can run later from a timer after
  // Dispatch has returned.
  auto act = [this, ctl, request, reply, after_send](Conn* conn) {
    using A = LinkControl::Action;
    // Pushes before the reply carry the request's serial.
    if (ctl.pushes_before > 0) {
      Frame push;
      push.service = ctl.push_service;
      push.command = ctl.push_command;
      push.serial = request.serial;
      for (int i = 0; i < ctl.pushes_before; ++i) SendFrame(conn, push);
    }
    switch (ctl.action) {
      // With a drop, no reply is sent, the after-send step is skipped and the serial stays in
      // awaiting.
      case A::kDrop:
        return;
      case A::kClose:
        Close(conn, nullptr);
        return;
      case A::kReset: {
        // A linger of zero makes the close send RST instead of a normal shutdown.
        linger hard{1, 0};  // close sends RST, dropping what is queued
        setsockopt(bufferevent_getfd(conn->bev), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        Close(conn, nullptr);
        return;
      }
      case A::kBadLength: {
        std::string bytes;
        Writer(&bytes).U32(5).U8(0);
        // The bytes are enciphered like a real frame once tx has a key, so the client reads them
        // as frame data.
        if (conn->tx.ready()) conn->tx.Apply(&bytes);
        QueueBytes(conn, std::move(bytes));
        return;
      }
      case A::kWrongFrame:
        if (reply) {
          Frame wrong = *reply;
          wrong.command = static_cast<uint16_t>(wrong.command + 1);
          SendReply(conn, request, wrong);
        }
        return;
      case A::kEmptyBody:
        if (reply) {
          Frame empty = *reply;
          empty.body.clear();
          SendReply(conn, request, empty);
        }
        return;
      case A::kCutMidFrame:
        if (reply) {
          std::string bytes = EncodeFrame(*reply);
          // Half of the encoded reply is queued, then the connection closes once that is flushed.
          bytes.resize(bytes.size() / 2);
          if (conn->tx.ready()) conn->tx.Apply(&bytes);
          QueueBytes(conn, std::move(bytes));
          conn->close_after_flush = true;
          MaybeCloseAfterFlush(conn);
        } else {
          Close(conn, nullptr);
        }
        return;
      case A::kRefuse:  // taken in Dispatch, never here
        return;
      case A::kAnswer:
        if (reply) {
          Frame r = *reply;
          if (ctl.result >= 0) r.error = static_cast<uint16_t>(ctl.result);
          r.serial = static_cast<uint16_t>(r.serial + ctl.serial_delta);
          // A reply under another serial leaves the request unanswered.
          if (ctl.serial_delta == 0) SendReply(conn, request, r);
          else SendFrame(conn, r);
        }
        if (after_send) after_send(conn);
        for (int i = 0; i < ctl.pushes_after; ++i) {
          Frame push;
          push.service = ctl.push_service;
          push.command = ctl.push_command;
          // Pushes after the reply are numbered 1, 2, ... regardless of the request's serial.
          push.serial = static_cast<uint16_t>(i + 1);
          SendFrame(conn, push);
        }
        return;
    }
  };
  // A zero or negative delay acts at once on the live connection.
  if (ctl.delay.count() <= 0) {
    act(c);
    return;
  }
  auto d = std::make_unique<Delayed>();
  Delayed* raw = d.get();
  d->server = this;
  d->conn = c->id;
  d->fn = act;
  d->timer = evtimer_new(base_, &LinkServer::OnDelayed, raw);
  timeval tv = ToTimeval(ctl.delay);
  evtimer_add(d->timer, &tv);
  // The map is keyed by the raw pointer the timer carries, which OnDelayed uses to take ownership
  // back.
  delayed_[raw] = std::move(d);
}

void LinkServer::OnDelayed(int, short, void* arg) {
  auto* d = static_cast<Delayed*>(arg);
  LinkServer* self = d->server;
  // Ownership is moved out before the erase so the Delayed outlives its map entry while its
  // function runs.
  auto owned = std::move(self->delayed_[d]);
  self->delayed_.erase(d);
  event_free(owned->timer);
  if (Conn* c = self->FindConn(owned->conn)) owned->fn(c);
}

// --- Writing ---

void LinkServer::SendReply(Conn* c, const Frame& request, const Frame& reply) {
  SendFrame(c, reply);
  // Only one instance is removed, because the multiset may hold the same serial more than once.
  auto it = c->awaiting.find(request.serial);
  if (it != c->awaiting.end()) c->awaiting.erase(it);
  c->answered.push_back(request.serial);
  if (c->answered.size() > 8) c->answered.pop_front();
}

// For example, a push that is not numbered, with nothing awaiting serial 0, gets serial 0.
// Otherwise, answered [3, 5] with 5 awaited again gives 3: the newest answered non-zero serial not
// awaited. Failing both, the smallest serial from 1 up that is not awaited is used.
uint16_t LinkServer::PushSerial(Conn* c, bool numbered) {
  if (!numbered && !c->awaiting.count(0)) return 0;
  for (auto it = c->answered.rbegin(); it != c->answered.rend(); ++it)
    if (*it != 0 && !c->awaiting.count(*it)) return *it;
  // Unreachable for a checked connection (its password check was answered);
  // any serial nobody waits for keeps the client from mistaking the push.
  uint16_t s = 1;
  while (c->awaiting.count(s)) ++s;
  return s;
}

void LinkServer::SendPush(Conn* c, Frame f, bool numbered) {
  f.serial = PushSerial(c, numbered);
  SendFrame(c, f);
}

void LinkServer::SendFrame(Conn* c, const Frame& f) {
  std::string bytes = EncodeFrame(f);
  // An empty encoding means the frame does not fit the format; nothing is sent or counted.
  if (bytes.empty()) {
    SLOG(kStandinError, "link: frame %u/%u does not fit the format, not sent", f.service, f.command);
    return;
  }
  if (c->tx.ready()) c->tx.Apply(&bytes);
  frames_out_++;
  QueueBytes(c, std::move(bytes));
}

// The settings are read once under the lock. While coalescing, the first bytes start the window
// timer and later bytes only append.
void LinkServer::QueueBytes(Conn* c, std::string bytes) {
  std::chrono::milliseconds coalesce;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    coalesce = coalesce_;
    c->chunk_bytes = split_bytes_;
    c->chunk_pause = split_pause_;
  }
  c->pending.append(bytes);
  if (coalesce.count() > 0) {
    if (!c->coalesce_timer) {
      c->coalesce_timer = evtimer_new(base_, &LinkServer::OnCoalesceTimer, c);
      timeval tv = ToTimeval(coalesce);
      evtimer_add(c->coalesce_timer, &tv);
    }
    return;
  }
  // If coalescing was turned off while a window is still open, the bytes wait for that timer so
  // they keep their order.
  if (!c->coalesce_timer) Flush(c);
}

void LinkServer::OnCoalesceTimer(int, short, void* arg) {
  auto* c = static_cast<Conn*>(arg);
  event_free(c->coalesce_timer);
  c->coalesce_timer = nullptr;
  c->server->Flush(c);
}

// A direct write happens only with no splitting and no chunk backlog; otherwise the bytes join
// chunks behind earlier data.
void LinkServer::Flush(Conn* c) {
  if (c->pending.empty()) return;
  if (c->chunk_bytes == 0 && c->chunks.empty()) {
    bufferevent_write(c->bev, c->pending.data(), c->pending.size());
    c->pending.clear();
    return;
  }
  c->chunks.append(c->pending);
  c->pending.clear();
  if (!c->chunk_timer) WriteChunk(c);
}

void LinkServer::WriteChunk(Conn* c) {
  // For example, with chunk_bytes 4 and 10 bytes queued, the writes are 4, then 4, then 2, with a
  // pause between each. chunk_bytes 0 writes the whole backlog at once.
  size_t n = c->chunk_bytes == 0 ? c->chunks.size() : std::min(c->chunk_bytes, c->chunks.size());
  bufferevent_write(c->bev, c->chunks.data(), n);
  c->chunks.erase(0, n);
  if (c->chunks.empty()) {
    if (c->chunk_timer) {
      event_free(c->chunk_timer);
      c->chunk_timer = nullptr;
    }
    return;
  }
  if (!c->chunk_timer) c->chunk_timer = evtimer_new(base_, &LinkServer::OnChunkTimer, c);
  timeval tv = ToTimeval(c->chunk_pause);
  evtimer_add(c->chunk_timer, &tv);
}

void LinkServer::OnChunkTimer(int, short, void* arg) {
  auto* c = static_cast<Conn*>(arg);
  c->server->WriteChunk(c);
  // A close waiting on chunks is checked again once they are gone; if the output buffer is not yet
  // empty, OnWrite closes later.
  if (c->chunks.empty()) c->server->MaybeCloseAfterFlush(c);
}

}  // namespace standin
