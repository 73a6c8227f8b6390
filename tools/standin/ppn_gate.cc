/*
 * Runs a PPN gate on its own event loop. A UDP command port and a TCP command port take register,
 * keep-alive, unregister and properties answers from nodes. A TCP fetch port pairs two nodes that
 * ask for the same handle and tells each one the other's addresses. Registered nodes live in
 * nodes_, which only loop callbacks touch, while copies in node_copies_ under mutex_ serve other
 * threads; controls_ and advertised_ share that mutex. Connections are owned by conns_ by id, and
 * node_conn_, waiting_ and delayed sends refer to them only by id, so a closed connection is
 * simply not found.
 */
#include "tools/standin/ppn_gate.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/standin/crypto.h"
#include "tools/standin/log.h"

namespace standin {

namespace {

// Result sent in a host-address answer when no pairing took place.
constexpr uint32_t kPairFailed = 1;

}  // namespace

// One accepted TCP connection, owned by conns_ under its id and freed only in CloseConn or Stop.
struct PpnGate::Conn {
  uint64_t id = 0;
  bool fetch = false;  // fetch port (else TCP command port)
  bufferevent* bev = nullptr;
  std::string peer;
  // The peer's address in host byte order, used as the reply address when HandleCommand answers.
  uint32_t ip = 0;
  uint16_t port = 0;
  std::string ppnid;  // once known
};

// A fetch request parked under its handle until another node asks for the same handle or its timer
// fires.
struct PpnGate::Waiting {
  uint64_t conn = 0;
  PpnGetHostAddress request;
  // The loop timer id, cancelled when the wait ends by pairing, by replacement or by the
  // connection closing.
  uint64_t timer = 0;
};

PpnGate::PpnGate() = default;

PpnGate::~PpnGate() { Stop(); }

// Each step runs only if the one before it succeeded: UDP bind, then command listener, then fetch
// listener. Any failure leaves fetch_listener_ null, so one check covers all three, and Stop
// releases whatever was made. The loop thread starts only once all three exist.
bool PpnGate::Start(const PpnGateOptions& options, std::string* error) {
  if (loop_.running()) {
    if (error) *error = "gate already running";
    return false;
  }
  options_ = options;
  if (!loop_.Create(error)) return false;
  udp_fd_ = BindPpnUdp(options.host, options.udp_port, &udp_port_, error);
  if (udp_fd_ >= 0) {
    udp_event_ = event_new(loop_.base(), udp_fd_, EV_READ | EV_PERSIST, &PpnGate::OnUdp, this);
    event_add(udp_event_, nullptr);
    cmd_listener_ = ListenPpnTcp(&loop_, options.host, options.tcp_port, &PpnGate::OnAcceptCmd,
                                 this, &tcp_port_, error);
  }
  if (cmd_listener_)
    fetch_listener_ = ListenPpnTcp(&loop_, options.host, options.fetch_port,
                                   &PpnGate::OnAcceptFetch, this, &fetch_port_, error);
  if (!fetch_listener_) {
    // With a null error pointer there is no reason to show, so a fixed text is logged.
    SLOG(kStandinError, "gate: %s", error ? error->c_str() : "cannot start");
    Stop();
    return false;
  }
  loop_.Run("ppn_gate");
  SLOG(kStandinInfo, "gate: udp %s:%u, tcp %u, fetch %u", options.host.c_str(), udp_port_,
       tcp_port_, fetch_port_);
  return true;
}

// Stops the loop before freeing connections, events and sockets. Also runs from the destructor and
// after a failed Start, which is why each release checks for null or -1.
void PpnGate::Stop() {
  loop_.Stop();
  for (auto& [id, c] : conns_) bufferevent_free(c->bev);
  conns_.clear();
  waiting_.clear();
  node_conn_.clear();
  if (udp_event_) event_free(udp_event_);
  udp_event_ = nullptr;
  if (udp_fd_ >= 0) close(udp_fd_);
  udp_fd_ = -1;
  if (cmd_listener_) evconnlistener_free(cmd_listener_);
  if (fetch_listener_) evconnlistener_free(fetch_listener_);
  cmd_listener_ = fetch_listener_ = nullptr;
  loop_.Free();
}

// Controls are copied in and out under mutex_, so each handler works on one snapshot.
void PpnGate::SetControls(const PpnGateControls& controls) {
  std::lock_guard<std::mutex> lock(mutex_);
  controls_ = controls;
}

PpnGateControls PpnGate::controls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controls_;
}

// An empty ip removes the entry. The ppnid "" serves as a default for every node without its own
// entry.
void PpnGate::AdvertiseExternal(const std::string& ppnid, const std::string& ip, uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ip.empty())
    advertised_.erase(ppnid);
  else
    advertised_[ppnid] = {ip, port};
}

// Starts from the address the gate saw. This node's advertised entry wins; failing that the ""
// entry; failing both, the seen address stays.
void PpnGate::ExternalOf(const PpnGateNode& n, std::string* ip, uint16_t* port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *ip = n.external_ip;
  *port = n.external_port;
  auto it = advertised_.find(n.ppnid);
  if (it == advertised_.end()) it = advertised_.find("");
  if (it != advertised_.end()) {
    *ip = it->second.first;
    *port = it->second.second;
  }
}

// Reads node_copies_ rather than nodes_, because nodes_ belongs to the loop thread.
std::vector<PpnGateNode> PpnGate::Nodes() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PpnGateNode> out;
  for (const auto& [id, n] : node_copies_) out.push_back(n);
  return out;
}

// Woken by HandleRegister through nodes_cv_. Returns true once the id is present and false on
// timeout.
bool PpnGate::WaitForNode(const std::string& ppnid, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return nodes_cv_.wait_for(lock, timeout, [&] { return node_copies_.count(ppnid) > 0; });
}

bool PpnGate::SendProperties(const std::string& ppnid, bool set, const PpnProps& props,
                             const std::vector<std::string>& names) {
  // Runs on the loop thread through loop_.Call and waits for its bool. Returns false when the node
  // is unknown, or when it is a TCP node whose connection is gone.
  return loop_.Call<bool>([=, this] {
    auto it = nodes_.find(ppnid);
    if (it == nodes_.end()) return false;
    const PpnGateNode& n = it->second;
    PpnGetProperties g;
    g.props = props;
    g.names = names;
    Conn* conn = nullptr;
    // A node registered over TCP is reached on its command connection. A UDP node gets a datagram
    // to its seen external address, and conn stays null.
    if (n.via_tcp) {
      auto c = node_conn_.find(ppnid);
      if (c == node_conn_.end() || !conns_.count(c->second)) return false;
      conn = conns_[c->second].get();
    }
    uint32_t ip = 0;
    PpnParseIp(n.external_ip, &ip);
    SendTo(conn, ip, n.external_port, conn ? "gate-tcp" : "gate-udp",
           n.external_ip + ":" + std::to_string(n.external_port),
           set ? kPpnSetProperties : kPpnGetProperties, ppnid,
           static_cast<int>(n.session_method), n.session_key, EncodePpnGetProperties(g));
    return true;
  });
}

void PpnGate::Record(const std::string& where, bool incoming, const std::string& peer,
                     const PpnHeader& h, bool deciphered, const std::string& body) {
  // Nothing is copied when recording is off.
  if (!recorder_.enabled()) return;
  PpnRecord r;
  r.where = where;
  r.incoming = incoming;
  r.peer = peer;
  r.header = h;
  r.deciphered = deciphered;
  r.body = body;
  recorder_.Add(std::move(r));
}

// Packs the frame with an empty source and the given cipher and key, and records the plain body.
// It then writes to conn's bufferevent if there is one, else sends one datagram to ip:port, both
// given in host order.
void PpnGate::SendTo(Conn* conn, uint32_t ip, uint16_t port, const std::string& where,
                     const std::string& peer, uint16_t command, const std::string& destination,
                     int method, const std::string& key, const std::string& plain) {
  std::string frame = PackPpn(command, "", destination, method, key, plain);
  if (frame.empty()) {
    SLOG(kStandinError, "gate: cannot pack %s for %s", PpnCommandName(command), peer.c_str());
    return;
  }
  if (recorder_.enabled()) {
    PpnHeader h;
    std::string body;
    // Decoded only to record the header as it went out. The decoded body is dropped, and the plain
    // text is recorded instead.
    DecodePpnDatagram(frame.data(), frame.size(), &h, &body);
    Record(where, false, peer, h, true, plain);
  }
  if (conn) {
    bufferevent_write(conn->bev, frame.data(), frame.size());
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(ip);
  // A failed sendto is only logged at detail level and is not retried.
  if (sendto(udp_fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof(to)) < 0)
    SLOG(kStandinDetail, "gate: udp send to %s failed", peer.c_str());
}

// --- UDP command port ---

void PpnGate::OnUdp(int fd, short, void* arg) {
  auto* self = static_cast<PpnGate*>(arg);
  // On the heap: a 64 KiB array in thread-local storage would be set up
  // for every thread of every program that links the stand-ins.
  static thread_local std::vector<char> buf(65536);
  // Reads at most 100 datagrams per wakeup, which bounds the work done per event. A negative
  // recvfrom result ends the batch early.
  for (int i = 0; i < 100; ++i) {
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) break;
    std::string peer = PpnAddrText(from);
    PpnHeader h;
    std::string body;
    // A datagram that does not decode is logged and dropped; there is no connection to close.
    PpnDecode d = DecodePpnDatagram(buf.data(), static_cast<size_t>(n), &h, &body);
    if (d != PpnDecode::kOk) {
      SLOG(kStandinError, "gate: datagram from %s dropped: %s", peer.c_str(), PpnDecodeName(d));
      continue;
    }
    // The null conn marks the UDP path for every later step, which then answers by datagram to
    // this sender's address.
    self->HandleCommand(nullptr, peer, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), h, body);
  }
}

// --- TCP ports ---

void PpnGate::OnAcceptCmd(evconnlistener*, int fd, sockaddr* addr, int, void* arg) {
  static_cast<PpnGate*>(arg)->Accept(fd, addr, false);
}

void PpnGate::OnAcceptFetch(evconnlistener*, int fd, sockaddr* addr, int, void* arg) {
  static_cast<PpnGate*>(arg)->Accept(fd, addr, true);
}

// The address is read as sockaddr_in. Ids come from next_conn_ and only increase, so a stale id
// held in waiting_ or by a delayed send never matches a newer connection.
void PpnGate::Accept(int fd, const sockaddr* addr, bool fetch) {
  auto c = std::make_unique<Conn>();
  c->id = next_conn_++;
  c->fetch = fetch;
  const auto* sin = reinterpret_cast<const sockaddr_in*>(addr);
  c->peer = PpnAddrText(*sin);
  c->ip = ntohl(sin->sin_addr.s_addr);
  c->port = ntohs(sin->sin_port);
  // BEV_OPT_CLOSE_ON_FREE ties the socket's life to bufferevent_free in CloseConn or Stop.
  c->bev = bufferevent_socket_new(loop_.base(), fd, BEV_OPT_CLOSE_ON_FREE);
  // The callbacks find the connection by its bufferevent.
  bufferevent_setcb(c->bev, &PpnGate::OnRead, nullptr, &PpnGate::OnEvent, this);
  bufferevent_enable(c->bev, EV_READ | EV_WRITE);
  SLOG(kStandinDetail, "gate: %s connection from %s", fetch ? "fetch" : "command", c->peer.c_str());
  conns_[c->id] = std::move(c);
}

// Finds the connection by a linear scan of conns_ for its bufferevent. An unknown bufferevent is
// ignored.
void PpnGate::OnRead(bufferevent* bev, void* arg) {
  auto* self = static_cast<PpnGate*>(arg);
  Conn* c = nullptr;
  for (auto& [id, conn] : self->conns_)
    if (conn->bev == bev) c = conn.get();
  if (!c) return;
  // The id is kept because a handler may close the connection and free c. conns_ is checked by
  // that id after each frame.
  uint64_t id = c->id;
  evbuffer* in = bufferevent_get_input(bev);
  for (;;) {
    PpnHeader h;
    std::string body;
    // Takes whole frames one at a time from the input buffer. kNeedMore leaves a partial frame in
    // place for the next read event.
    PpnDecode d = TakePpnFrame(in, &h, &body, nullptr);
    if (d == PpnDecode::kNeedMore) return;
    if (d != PpnDecode::kOk) {
      self->CloseConn(c, PpnDecodeName(d));
      return;
    }
    if (c->fetch)
      self->HandleFetch(c, h, body);
    else
      self->HandleCommand(c, c->peer, c->ip, c->port, h, body);
    if (!self->conns_.count(id)) return;  // closed by the handler
  }
}

// Only end of stream or an error closes the connection; other events are ignored.
void PpnGate::OnEvent(bufferevent* bev, short what, void* arg) {
  auto* self = static_cast<PpnGate*>(arg);
  if (!(what & (BEV_EVENT_EOF | BEV_EVENT_ERROR))) return;
  for (auto& [id, conn] : self->conns_) {
    if (conn->bev == bev) {
      self->CloseConn(conn.get(), nullptr);
      return;
    }
  }
}

// Drops every waiting fetch of this connection along with its timer, and every node_conn_ entry
// that points at it. It then frees the bufferevent, which closes the socket, and finally the Conn,
// so c dangles after return.
void PpnGate::CloseConn(Conn* c, const char* fault) {
  // A null fault marks a normal close, which is not logged.
  if (fault) SLOG(kStandinError, "gate: closing %s: %s", c->peer.c_str(), fault);
  uint64_t id = c->id;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->second->conn == id) {
      loop_.Cancel(it->second->timer);
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = node_conn_.begin(); it != node_conn_.end();)
    it = it->second == id ? node_conn_.erase(it) : std::next(it);
  bufferevent_free(c->bev);
  conns_.erase(id);
}

// --- Commands ---

void PpnGate::HandleCommand(Conn* conn, const std::string& from, uint32_t from_ip,
                            uint16_t from_port, const PpnHeader& h, const std::string& body) {
  const std::string where = conn ? "gate-tcp" : "gate-udp";
  // Records the raw, undeciphered body, then closes a TCP connection or only logs for UDP.
  auto fault = [&](const std::string& why) {
    Record(where, true, from, h, false, body);
    if (conn) {
      CloseConn(conn, why.c_str());
    } else {
      SLOG(kStandinError, "gate: %s from %s dropped: %s", PpnCommandName(h.command), from.c_str(),
           why.c_str());
    }
  };
  // One copy of the controls per command, so a SetControls from another thread cannot mix settings
  // within one command.
  PpnGateControls controls = this->controls();
  if (h.command == kPpnRegister) {
    // With silent_udp, UDP registers are recorded and ignored, and UDP keep-alives below get no
    // answer.
    if (!conn && controls.silent_udp) {
      Record(where, true, from, h, false, body);
      return;
    }
    HandleRegister(conn, from_ip, from_port, from, h, body);
    return;
  }
  if (h.command != kPpnGateKeepAlive && h.command != kPpnGetPropertiesAck &&
      h.command != kPpnSetPropertiesAck && h.command != kPpnUnregister) {
    fault("unknown command " + std::to_string(h.command));
    return;
  }
  // Commands after register are found by the header's source id. The body is opened with the
  // session cipher and key chosen when that node registered.
  auto node = nodes_.find(h.source);
  if (node == nodes_.end()) {
    fault("not registered: " + h.source);
    return;
  }
  PpnGateNode& n = node->second;
  std::string plain, error;
  if (!OpenPpnBody(static_cast<int>(n.session_method), n.session_key, h, body, &plain, &error)) {
    fault(error);
    return;
  }
  Record(where, true, from, h, true, plain);
  if (h.command == kPpnGateKeepAlive) {
    PpnKeepAlive k;
    if (!ParsePpnKeepAlive(plain, &k)) {
      fault("short keep-alive");
      return;
    }
    if (!conn && controls.silent_udp) return;
    PpnKeepAliveAck a;
    std::string ip;
    uint16_t port = 0;
    ExternalOf(n, &ip, &port);
    // The answer carries the external address from ExternalOf and echoes the node's time value.
    a.props["extend_ip"] = ip;
    a.props["extend_port"] = std::to_string(port);
    a.echo = k.time;
    SendTo(conn, from_ip, from_port, where, from, kPpnGateKeepAliveAck, n.ppnid,
           static_cast<int>(n.session_method), n.session_key, EncodePpnKeepAliveAck(a));
    return;
  }
  if (h.command == kPpnUnregister) {
    SLOG(kStandinDetail, "gate: %s unregistered", n.ppnid.c_str());
    // The id is copied first because n refers into the entry about to be erased. node_conn_ and
    // the connection itself stay.
    std::string id = n.ppnid;
    nodes_.erase(node);
    std::lock_guard<std::mutex> lock(mutex_);
    node_copies_.erase(id);
    return;
  }
  PpnGetProperties g;
  if (!ParsePpnGetPropertiesAck(plain, &g)) {
    fault("short properties answer");
    return;
  }
}

// The register body comes unencrypted, so crc must be 0. The answer is sealed with the cipher and
// public key the node named in its props; later traffic uses the session cipher and key chosen
// here.
void PpnGate::HandleRegister(Conn* conn, uint32_t from_ip, uint16_t from_port,
                             const std::string& from, const PpnHeader& h,
                             const std::string& body) {
  const std::string where = conn ? "gate-tcp" : "gate-udp";
  PpnRegister reg;
  // The request arrives plain: the node has no key yet.
  if (h.crc != 0 || !ParsePpnRegister(body, &reg) || h.source.empty()) {
    Record(where, true, from, h, false, body);
    if (conn)
      CloseConn(conn, "register request does not parse");
    else
      SLOG(kStandinError, "gate: register from %s does not parse", from.c_str());
    return;
  }
  Record(where, true, from, h, true, body);
  // atoi gives 0 for a missing or non-numeric method; IsPpnCipher decides whether that value is
  // taken.
  int method = atoi(reg.props["method"].c_str());
  const std::string& key = reg.props["public_key"];
  if (!IsPpnCipher(method)) {
    SLOG(kStandinError, "gate: register from %s names cipher %d", from.c_str(), method);
    if (conn) CloseConn(conn, "unknown register cipher");
    return;
  }
  PpnGateControls controls = this->controls();
  PpnRegisterAck ack;
  // A nonzero refuse_result answers with that result and reason, and nothing is registered.
  if (controls.refuse_result != 0) {
    ack.result = controls.refuse_result;
    ack.props["reason"] = controls.refuse_reason;
    SendTo(conn, from_ip, from_port, where, from, kPpnRegisterAck, h.source, method, key,
           EncodePpnRegisterAck(ack));
    return;
  }
  PpnGateNode n;
  n.ppnid = h.source;
  n.via_tcp = conn != nullptr;
  n.offered_method = reg.offered_method;
  n.offered_key = reg.offered_key;
  // Uses the node's offered cipher when it is a known cipher other than 0, else kPpnRc2. For
  // example, an offer of 0 gives kPpnRc2.
  n.session_method = IsPpnCipher(static_cast<int>(reg.offered_method)) && reg.offered_method != 0
                         ? reg.offered_method
                         : kPpnRc2;
  n.session_key = RandomBytes(16);
  n.local_ips = reg.local_ips;
  n.external_ip = PpnIpText(from_ip);
  n.external_port = from_port;
  auto old = nodes_.find(n.ppnid);
  if (old != nodes_.end()) {
    // local_addrs from an earlier registration are kept, since only a fetch of service type 0 sets
    // them.
    n.local_addrs = old->second.local_addrs;
    // A repeated request of the same node from the same place (its answer
    // was slow) keeps the key: the node may already use the first answer's.
    const PpnGateNode& o = old->second;
    if (o.via_tcp == n.via_tcp && o.external_ip == n.external_ip &&
        o.external_port == n.external_port && o.session_method == n.session_method &&
        o.offered_key == n.offered_key)
      n.session_key = o.session_key;
  }
  // A TCP register ties the id to this connection for SendProperties. A UDP register removes any
  // older tie.
  if (conn) {
    conn->ppnid = n.ppnid;
    node_conn_[n.ppnid] = conn->id;
  } else {
    node_conn_.erase(n.ppnid);
  }
  std::string ip;
  uint16_t port = 0;
  ExternalOf(n, &ip, &port);
  ack.props["reason"] = "";
  ack.props["extend_ip"] = ip;
  ack.props["extend_port"] = std::to_string(port);
  ack.props["gate_id"] = options_.gate_id;
  ack.props["session_method"] = std::to_string(n.session_method);
  ack.props["session_key"] = n.session_key;
  ack.props["ppn_stat_addr"] = options_.stat_addr;
  // nodes_ serves the loop thread. The copy under mutex_ serves other threads and wakes
  // WaitForNode.
  nodes_[n.ppnid] = n;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    node_copies_[n.ppnid] = n;
    nodes_cv_.notify_all();
  }
  SLOG(kStandinDetail, "gate: %s registered over %s from %s", n.ppnid.c_str(),
       conn ? "TCP" : "UDP", from.c_str());
  // Sealed with the node's named method and public key, since the node does not yet know the
  // session key it is being sent.
  SendTo(conn, from_ip, from_port, where, from, kPpnRegisterAck, n.ppnid, method, key,
         EncodePpnRegisterAck(ack));
}

// --- Fetch port ---

void PpnGate::HandleFetch(Conn* conn, const PpnHeader& h, const std::string& body) {
  // Only host-address requests from registered nodes are taken on the fetch port. Each failure
  // records the body and closes the connection.
  if (h.command != kPpnGetHostAddr) {
    Record("fetch", true, conn->peer, h, false, body);
    CloseConn(conn, ("unknown command " + std::to_string(h.command)).c_str());
    return;
  }
  auto node = nodes_.find(h.source);
  if (node == nodes_.end()) {
    Record("fetch", true, conn->peer, h, false, body);
    CloseConn(conn, ("fetch from an unregistered node: " + h.source).c_str());
    return;
  }
  PpnGateNode& n = node->second;
  std::string plain, error;
  PpnGetHostAddress req;
  if (!OpenPpnBody(static_cast<int>(n.session_method), n.session_key, h, body, &plain, &error)) {
    Record("fetch", true, conn->peer, h, false, body);
    CloseConn(conn, error.c_str());
    return;
  }
  Record("fetch", true, conn->peer, h, true, plain);
  if (!ParsePpnGetHostAddress(plain, &req) || req.handle.empty()) {
    CloseConn(conn, "short peer address request");
    return;
  }
  conn->ppnid = n.ppnid;
  // Local addresses are taken only from requests of service type 0.
  if (req.service_type == 0) n.local_addrs = req.local_addrs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    node_copies_[n.ppnid] = n;
  }
  PpnGateControls controls = this->controls();
  // With self_as_peer, the asker is answered at once with itself as peer, strategy 1 unless
  // forced, and nothing is parked.
  if (controls.self_as_peer) {
    Answer115(conn->id, n.ppnid, req.handle, 0, "", controls.force_strategy
                                                        ? controls.first_strategy : 1,
              &n, req.service_type);
    return;
  }
  // A different node asking for a parked handle pairs with the first. The same node asking again
  // replaces its own parked request.
  Waiting me;
  me.conn = conn->id;
  me.request = req;
  auto it = waiting_.find(req.handle);
  // The parked entry is removed and its timer cancelled before pairing, so the timer cannot answer
  // it as well.
  if (it != waiting_.end() && it->second->request.ppnid != n.ppnid) {
    Waiting first = *it->second;
    loop_.Cancel(first.timer);
    waiting_.erase(it);
    Pair(std::move(first), std::move(me));
    return;
  }
  if (it != waiting_.end()) {
    // The same node asking again: the newer request waits in place of the
    // older, which is told so; a node never pairs with itself.
    Waiting older = *it->second;
    loop_.Cancel(older.timer);
    waiting_.erase(it);
    Answer115(older.conn, n.ppnid, req.handle, kPairFailed, "replaced by a newer request", 0,
              nullptr, req.service_type);
  }
  std::string handle = req.handle;
  // After pair_wait, the lone request is answered kPairFailed. The callback looks the handle up
  // again and does nothing if it is gone.
  me.timer = loop_.After(options_.pair_wait, [this, handle] {
    auto w = waiting_.find(handle);
    if (w == waiting_.end()) return;
    Waiting lone = *w->second;
    waiting_.erase(w);
    SLOG(kStandinInfo, "gate: nobody joined handle %s", handle.c_str());
    Answer115(lone.conn, lone.request.ppnid, handle, kPairFailed, "peer did not ask for the handle",
              0, nullptr, lone.request.service_type);
  });
  waiting_[handle] = std::make_unique<Waiting>(std::move(me));
}

// The first node to ask gets strategy 1 and the second gets 2, unless force_strategy sets both.
// Each side is told the other's node as its peer.
void PpnGate::Pair(Waiting first, Waiting second) {
  PpnGateControls controls = this->controls();
  uint32_t s1 = controls.force_strategy ? controls.first_strategy : 1;
  uint32_t s2 = controls.force_strategy ? controls.second_strategy : 2;
  auto n1 = nodes_.find(first.request.ppnid);
  auto n2 = nodes_.find(second.request.ppnid);
  if (n1 == nodes_.end() || n2 == nodes_.end()) {
    // One side unregistered while it waited.
    for (Waiting* w : {&first, &second})
      Answer115(w->conn, w->request.ppnid, w->request.handle, kPairFailed, "peer unregistered", 0,
                nullptr, w->request.service_type);
    return;
  }
  SLOG(kStandinDetail, "gate: handle %s pairs %s (strategy %u) with %s (strategy %u)",
       first.request.handle.c_str(), first.request.ppnid.c_str(), s1,
       second.request.ppnid.c_str(), s2);
  PpnGateNode peer_of_first = n2->second;
  PpnGateNode peer_of_second = n1->second;
  Answer115(first.conn, first.request.ppnid, first.request.handle, 0, "", s1, &peer_of_first,
            first.request.service_type);
  Answer115(second.conn, second.request.ppnid, second.request.handle, 0, "", s2, &peer_of_second,
            second.request.service_type);
}

// Fills the relay host and port from the options. With a peer, it adds the peer's id, offered
// cipher and key and external address, plus its local addresses for service type 0. The answer is
// sealed with the asker's session key; an asker no longer registered gets nothing.
void PpnGate::Answer115(uint64_t conn_id, const std::string& ppnid, const std::string& handle,
                        uint32_t result, const std::string& reason, uint32_t strategy,
                        const PpnGateNode* peer, uint32_t service_type) {
  auto asker = nodes_.find(ppnid);
  if (asker == nodes_.end()) return;
  PpnGateControls controls = this->controls();
  PpnGetHostAddressAck a;
  a.result = result;
  a.host = options_.relay_host;
  a.host_port = options_.relay_port;
  a.handle = handle;
  a.strategy = strategy;
  a.error["reason"] = reason;
  if (peer) {
    std::string ip;
    uint16_t port = 0;
    ExternalOf(*peer, &ip, &port);
    // A nonzero wrong_external_port replaces the port told to the asker.
    if (controls.wrong_external_port) port = controls.wrong_external_port;
    a.peer["ppnid"] = peer->ppnid;
    a.peer["client_em"] = std::to_string(peer->offered_method);
    a.peer["client_pubkey"] = peer->offered_key;
    a.peer["extend_ip"] = ip;
    a.peer["extend_port"] = std::to_string(port);
    if (!controls.hide_local_addrs && service_type == 0) a.peer_local_addrs = peer->local_addrs;
  }
  int method = static_cast<int>(asker->second.session_method);
  std::string key = asker->second.session_key;
  std::string plain = EncodePpnGetHostAddressAck(a);
  // The send looks the connection up by id when it runs, so under delay_115 a connection closed in
  // the meantime gets nothing.
  auto send = [this, conn_id, ppnid, method, key, plain] {
    auto c = conns_.find(conn_id);
    if (c == conns_.end()) return;  // the asker went away
    // SendTo is given a connection, so the ip and port of 0 are unused.
    SendTo(c->second.get(), 0, 0, "fetch", c->second->peer, kPpnGetHostAddrAck, ppnid, method, key,
           plain);
  };
  if (controls.delay_115.count() > 0)
    loop_.After(controls.delay_115, send);
  else
    send();
}

}  // namespace standin
