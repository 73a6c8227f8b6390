/*
 * Pairs TCP connections that announce the same handle and copies data frames between the two ends
 * byte for byte. Each accepted connection gets a Conn in conns_, and the libevent callbacks find
 * it by its bufferevent. Process cuts frames from the input: control frames (handshake,
 * keep-alive) are decoded and answered, and data frames go raw to the partner's output, or into
 * |held| while the connection has no partner. Back-pressure pauses reading on one end while its
 * partner's output is above the high mark, and OnWrite resumes it once that output falls to
 * kOutputLowWater. Close unlinks a connection from handles_ and frees it, and its partner is
 * closed once its output has drained. Controls and stats are shared with other threads under
 * mutex_, and each handler reads the controls as a snapshot.
 */
#include "tools/standin/ppn_relay.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <netinet/in.h>

#include <algorithm>

#include "tools/standin/log.h"

namespace standin {

namespace {

// Only these commands are passed on without being decoded; every other command is handled as a
// control frame.
bool IsForwarded(uint16_t command) {
  return command == kPpnFileData || command == kPpnFileDataAck || command == kPpnFinish ||
         command == kPpnUlpExtendMessage;
}

// Used as the write low mark: OnWrite fires once the output is down to 1 MiB or less, which is
// when a paused partner is resumed.
constexpr size_t kOutputLowWater = 1u << 20;

}  // namespace

struct PpnRelay::Conn {
  uint64_t id = 0;
  bufferevent* bev = nullptr;
  std::string peer;
  bool handshook = false;
  std::string ppnid;
  std::string handle;
  // 0 means no partner; every lookup tests it before calling Find.
  uint64_t partner = 0;
  evbuffer* held = nullptr;  // data waiting for the partner
  bool paused = false;       // reading stopped (held cap or partner's output)
  bool closing = false;      // flushing, then closed
  // Both ends of a pair share this counter, so cut_after_bytes applies to the total in both
  // directions.
  std::shared_ptr<uint64_t> pair_counter;  // forwarded bytes of the pair (both ends)
};

PpnRelay::PpnRelay() = default;

PpnRelay::~PpnRelay() { Stop(); }

bool PpnRelay::Start(const PpnRelayOptions& options, std::string* error) {
  if (loop_.running()) {
    if (error) *error = "relay already running";
    return false;
  }
  options_ = options;
  if (!loop_.Create(error)) return false;
  listener_ = ListenPpnTcp(&loop_, options.host, options.port, &PpnRelay::OnAccept, this, &port_,
                           error);
  if (!listener_) {
    SLOG(kStandinError, "relay: %s", error ? error->c_str() : "cannot listen");
    // The base is freed here because Stop would return early at loop_.Stop, since the thread never
    // started.
    loop_.Free();
    return false;
  }
  loop_.Run("ppn_relay");
  SLOG(kStandinInfo, "relay: listening on %s:%u", options.host.c_str(), port_);
  return true;
}

void PpnRelay::Stop() {
  // The loop is stopped first so that no callback can run while the connections below are freed.
  loop_.Stop();
  for (auto& [id, c] : conns_) {
    bufferevent_free(c->bev);
    evbuffer_free(c->held);
  }
  conns_.clear();
  handles_.clear();
  // The rate-limit configurations are freed only after every bufferevent that uses them has been
  // freed.
  for (ev_token_bucket_cfg* cfg : rate_limits_) ev_token_bucket_cfg_free(cfg);
  rate_limits_.clear();
  if (listener_) evconnlistener_free(listener_);
  listener_ = nullptr;
  loop_.Free();
}

void PpnRelay::SetControls(const PpnRelayControls& controls) {
  std::lock_guard<std::mutex> lock(mutex_);
  controls_ = controls;
}

PpnRelayStats PpnRelay::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

PpnRelay::Conn* PpnRelay::Find(uint64_t id) {
  auto it = conns_.find(id);
  return it == conns_.end() ? nullptr : it->second.get();
}

void PpnRelay::OnAccept(evconnlistener*, int fd, sockaddr* addr, int, void* arg) {
  auto* self = static_cast<PpnRelay*>(arg);
  auto c = std::make_unique<Conn>();
  c->id = self->next_conn_++;
  c->peer = PpnAddrText(*reinterpret_cast<const sockaddr_in*>(addr));
  c->held = evbuffer_new();
  // BEV_OPT_CLOSE_ON_FREE makes bufferevent_free close the accepted socket.
  c->bev = bufferevent_socket_new(self->loop_.base(), fd, BEV_OPT_CLOSE_ON_FREE);
  // The callbacks carry the connection id; the table says whether it lives.
  bufferevent_setcb(c->bev, &PpnRelay::OnRead, &PpnRelay::OnWrite, &PpnRelay::OnEvent, self);
  // A low mark of kOutputLowWater with no high mark calls OnWrite whenever the output drains to 1
  // MiB or less.
  bufferevent_setwatermark(c->bev, EV_WRITE, kOutputLowWater, 0);
  // libevent reads 16 KiB at a time by default; bulk data wants fewer calls.
  bufferevent_set_max_single_read(c->bev, 1 << 20);
  bufferevent_set_max_single_write(c->bev, 1 << 20);
  bufferevent_enable(c->bev, EV_READ | EV_WRITE);
  uint64_t rate = 0;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->stats_.accepted;
    // The rate is read once at accept time, so a later change to the controls affects only new
    // connections.
    rate = self->controls_.bytes_per_second;
  }
  if (rate) {
    // Reading this end is limited: what it sends reaches its partner no
    // faster, and the sender's own flow control slows down to match.
    const size_t r = static_cast<size_t>(std::min<uint64_t>(rate, EV_RATE_LIMIT_MAX));
    // Reads are limited to |r| bytes per second with a one-second burst, and writes are set to the
    // maximum; the configuration is kept until Stop because the bufferevent refers to it.
    ev_token_bucket_cfg* cfg = ev_token_bucket_cfg_new(r, r, EV_RATE_LIMIT_MAX, EV_RATE_LIMIT_MAX, nullptr);
    if (cfg && bufferevent_set_rate_limit(c->bev, cfg) == 0) {
      self->rate_limits_.push_back(cfg);
    } else if (cfg) {
      ev_token_bucket_cfg_free(cfg);
    }
  }
  SLOG(kStandinDetail, "relay: connection from %s", c->peer.c_str());
  self->conns_[c->id] = std::move(c);
}

namespace {
template <typename Map>
typename Map::mapped_type::element_type* ByBev(Map& conns, bufferevent* bev) {
  for (auto& [id, c] : conns)
    if (c->bev == bev) return c.get();
  return nullptr;
}
}  // namespace

void PpnRelay::OnRead(bufferevent* bev, void* arg) {
  auto* self = static_cast<PpnRelay*>(arg);
  if (Conn* c = ByBev(self->conns_, bev)) self->Process(c);
}

void PpnRelay::OnWrite(bufferevent* bev, void* arg) {
  auto* self = static_cast<PpnRelay*>(arg);
  Conn* c = ByBev(self->conns_, bev);
  if (!c) return;
  if (c->closing) {
    // While closing, the write mark is 0, so this fires once the output is empty, and only then is
    // the connection closed.
    if (evbuffer_get_length(bufferevent_get_output(bev)) == 0) self->Close(c, nullptr);
    return;
  }
  // The output drained below the low mark: the partner may send again.
  Conn* p = c->partner ? self->Find(c->partner) : nullptr;
  if (p && p->paused) {
    self->Pause(p, false);
    // The partner's input may already hold whole frames and no new read event would come for them,
    // so it is processed here.
    self->Process(p);
  }
}

void PpnRelay::OnEvent(bufferevent* bev, short what, void* arg) {
  auto* self = static_cast<PpnRelay*>(arg);
  // Only EOF and errors close the connection; other events are ignored.
  if (!(what & (BEV_EVENT_EOF | BEV_EVENT_ERROR))) return;
  if (Conn* c = ByBev(self->conns_, bev)) self->Close(c, nullptr);
}

void PpnRelay::Pause(Conn* c, bool pause) {
  if (c->paused == pause) return;
  c->paused = pause;
  if (pause)
    bufferevent_disable(c->bev, EV_READ);
  else
    bufferevent_enable(c->bev, EV_READ);
}

void PpnRelay::Record(Conn* c, bool incoming, const PpnHeader& h, const std::string& body) {
  PpnRecord r;
  r.where = "relay";
  r.incoming = incoming;
  r.peer = c->peer;
  r.header = h;
  r.deciphered = true;  // method 0
  r.body = body;
  recorder_.Add(std::move(r));
}

void PpnRelay::Process(Conn* c) {
  uint64_t id = c->id;
  evbuffer* in = bufferevent_get_input(c->bev);
  while (!c->paused && !c->closing) {
    size_t have = evbuffer_get_length(in);
    if (have < 6) return;
    unsigned char head[6];
    evbuffer_copyout(in, head, 6);
    // The first 6 bytes are peeked: a 4-byte little-endian length covering the whole frame, then a
    // 2-byte command.
    uint32_t len = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
    uint16_t command = static_cast<uint16_t>(head[4] | (head[5] << 8));
    if (len > kPpnMaxFrame) {
      Close(c, "length over 4 MiB");
      return;
    }
    if (len < kPpnHeaderMin) {
      Close(c, "length below the header");
      return;
    }
    if (have < len) return;
    if (!IsForwarded(command)) {
      PpnHeader h;
      std::string body;
      if (TakePpnFrame(in, &h, &body, nullptr) != PpnDecode::kOk) {
        Close(c, "header does not fit its frame");
        return;
      }
      HandleControl(c, h, body);
      // HandleControl may have closed and freed |c|, so it is checked by the saved id before being
      // touched again.
      if (!Find(id)) return;
      continue;
    }
    if (!c->handshook) {
      Close(c, "data before the handshake");
      return;
    }
    // A false return means |c| was closed or is closing, so it must not be used.
    if (!Forward(c, len)) return;
  }
}

bool PpnRelay::Forward(Conn* c, uint32_t len) {
  evbuffer* in = bufferevent_get_input(c->bev);
  PpnRelayControls controls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    controls = controls_;
  }
  if (recorder_.enabled()) {
    PpnHeader h;
    std::string body;
    // The frame is made contiguous only to decode it for the recorder; the raw bytes are still
    // what gets forwarded.
    const unsigned char* p = evbuffer_pullup(in, len);
    size_t used = 0;
    if (DecodePpnStream(p, len, &h, &body, &used) != PpnDecode::kOk) {
      Close(c, "header does not fit its frame");
      return false;
    }
    Record(c, true, h, body);
  }
  if (controls.silent) {
    // In silent mode, data frames are consumed and thrown away.
    evbuffer_drain(in, len);
    return true;
  }
  Conn* p = c->partner ? Find(c->partner) : nullptr;
  if (!p) {
    evbuffer_remove_buffer(in, c->held, len);
    // Without a partner, frames wait in |held|, and reading pauses once |held| reaches
    // wait_buffer_cap; Join resumes it.
    if (evbuffer_get_length(c->held) >= options_.wait_buffer_cap) Pause(c, true);
    return true;
  }
  // The cut happens when this frame would pass the limit; with a limit of 1000, a counter of 900
  // and len 200, 1100 > 1000 cuts, and 900 is logged.
  if (controls.cut_after_bytes && *c->pair_counter + len > controls.cut_after_bytes) {
    SLOG(kStandinInfo, "relay: handle %s cut after %llu bytes", c->handle.c_str(),
         static_cast<unsigned long long>(*c->pair_counter));
    evbuffer_drain(in, evbuffer_get_length(in));
    CloseAfterFlush(p);
    CloseAfterFlush(c);
    // Closing the partner also calls CloseAfterFlush on |c|, which by then is already closing; |c|
    // may be freed, hence false.
    return false;
  }
  *c->pair_counter += len;
  evbuffer* out = bufferevent_get_output(p->bev);
  evbuffer_remove_buffer(in, out, len);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.forwarded_frames;
    stats_.forwarded_bytes += len;
  }
  // Reading this end pauses while the partner's output is above output_high_water; the partner's
  // OnWrite resumes it.
  if (evbuffer_get_length(out) > options_.output_high_water) Pause(c, true);
  return true;
}

void PpnRelay::Send(Conn* c, uint16_t command, const std::string& plain) {
  std::string frame = PackPpn(command, "", c->ppnid, kPpnPlain, "", plain);
  // An empty frame means packing failed, and nothing is sent.
  if (frame.empty()) return;
  if (recorder_.enabled()) {
    PpnHeader h;
    std::string body;
    DecodePpnDatagram(frame.data(), frame.size(), &h, &body);
    Record(c, false, h, plain);
  }
  bufferevent_write(c->bev, frame.data(), frame.size());
}

void PpnRelay::HandleControl(Conn* c, const PpnHeader& h, const std::string& body) {
  PpnRelayControls controls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    controls = controls_;
  }
  std::string plain, error;
  // A body that cannot be opened is recorded as it came in before the connection is closed.
  if (!OpenPpnBody(kPpnPlain, "", h, body, &plain, &error)) {
    Record(c, true, h, body);
    Close(c, error.c_str());
    return;
  }
  Record(c, true, h, plain);
  if (h.command == kPpnHandshake) {
    PpnHandshake hs;
    if (c->handshook) {
      Close(c, "second handshake");
      return;
    }
    if (!ParsePpnHandshake(plain, &hs) || hs.handle.empty() || hs.source.empty()) {
      Close(c, "short handshake");
      return;
    }
    if (controls.refuse) {
      Close(c, "refused by the control");
      return;
    }
    c->ppnid = hs.source;
    c->handle = hs.handle;
    if (controls.silent) {
      // A silent handshake marks the end as handshook without joining it, so its later data frames
      // are drained by Forward.
      c->handshook = true;
      return;
    }
    Join(c);
    return;
  }
  if (h.command == kPpnHostKeepAlive) {
    PpnKeepAlive k;
    if (!ParsePpnKeepAlive(plain, &k)) {
      Close(c, "short keep-alive");
      return;
    }
    if (controls.silent) return;
    PpnKeepAliveAck a;
    a.props["ppnhandle"] = c->handle;
    // The keep-alive time is echoed back in the acknowledgement, and in silent mode no answer is
    // sent.
    a.echo = k.time;
    Send(c, kPpnHostKeepAliveAck, EncodePpnKeepAliveAck(a));
    return;
  }
  Close(c, ("unknown command " + std::to_string(h.command)).c_str());
}

void PpnRelay::Join(Conn* c) {
  std::vector<uint64_t>& ends = handles_[c->handle];
  // A node that connects again for its handle replaces its older end.
  for (uint64_t other : std::vector<uint64_t>(ends)) {
    Conn* o = Find(other);
    if (o && o->ppnid == c->ppnid) Close(o, "replaced by a newer connection of the same node");
  }
  // Looked up again because Close may have erased the entry, leaving |ends| dangling.
  std::vector<uint64_t>& live = handles_[c->handle];
  if (live.size() >= 2) {
    Close(c, "the handle already has two ends");
    return;
  }
  live.push_back(c->id);
  c->handshook = true;
  PpnHandshakeAck ack;
  ack.props["ppnhandle"] = c->handle;
  // The acknowledgement is queued before pairing, so it reaches this end ahead of any data held
  // for it.
  Send(c, kPpnHandshakeAck, EncodePpnHandshakeAck(ack));
  if (live.size() < 2) return;
  Conn* a = Find(live[0]);
  Conn* b = Find(live[1]);
  if (!a || !b) return;
  a->partner = b->id;
  b->partner = a->id;
  a->pair_counter = b->pair_counter = std::make_shared<uint64_t>(0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.pairs;
  }
  SLOG(kStandinDetail, "relay: handle %s pairs %s with %s", c->handle.c_str(), a->ppnid.c_str(),
       b->ppnid.c_str());
  // What each end sent while alone goes out now, counted like the rest.
  for (auto [from, to] : {std::pair<Conn*, Conn*>{a, b}, std::pair<Conn*, Conn*>{b, a}}) {
    size_t n = evbuffer_get_length(from->held);
    *a->pair_counter += n;
    evbuffer_add_buffer(bufferevent_get_output(to->bev), from->held);
  }
  uint64_t ida = a->id, idb = b->id;
  for (uint64_t id : {ida, idb}) {
    // Each end is found again because processing the first end may close the second.
    Conn* x = Find(id);
    if (!x) continue;
    Pause(x, false);
    Process(x);
  }
}

void PpnRelay::CloseAfterFlush(Conn* c) {
  if (c->closing) return;
  c->closing = true;
  bufferevent_disable(c->bev, EV_READ);
  if (evbuffer_get_length(bufferevent_get_output(c->bev)) == 0) {
    Close(c, nullptr);
    return;
  }
  // Called back once the output is empty.
  bufferevent_setwatermark(c->bev, EV_WRITE, 0, 0);
}

void PpnRelay::Close(Conn* c, const char* fault) {
  if (fault) {
    SLOG(kStandinError, "relay: closing %s: %s", c->peer.c_str(), fault);
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.closed_for_faults;
  }
  uint64_t id = c->id;
  if (!c->handle.empty()) {
    auto it = handles_.find(c->handle);
    if (it != handles_.end()) {
      auto& ends = it->second;
      ends.erase(std::remove(ends.begin(), ends.end(), id), ends.end());
      if (ends.empty()) handles_.erase(it);
    }
  }
  // |partner| and |id| are saved because erasing from conns_ destroys |c|.
  uint64_t partner = c->partner;
  bufferevent_free(c->bev);
  evbuffer_free(c->held);
  conns_.erase(id);
  if (Conn* p = partner ? Find(partner) : nullptr) {
    p->partner = 0;
    // The partner is unlinked first, so its own Close does not come back to this connection; it
    // finishes sending what is already queued and then closes.
    CloseAfterFlush(p);
  }
}

}  // namespace standin
