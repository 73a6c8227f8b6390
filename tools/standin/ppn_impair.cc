/*
 * Forwards UDP datagrams between nodes and one target, applying loss, duplication, one-packet
 * reordering, delay and jitter separately in each direction. The front socket receives from nodes;
 * each new sender address gets a Mapping with its own back socket towards the target, so the
 * target's replies on that socket can be returned to that sender through the front socket. Pass
 * makes every decision under the mutex with a seeded generator for each direction, updates the
 * stats and wakes WaitForReceived. Emit then sends at once or later on the loop. A reordered
 * datagram waits in a one-slot buffer for its direction until the next datagram passes or
 * kHoldAtMost expires.
 */
#include "tools/standin/ppn_impair.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/standin/log.h"

namespace standin {

namespace {
// The longest a held datagram waits for a successor before it is sent anyway.
constexpr std::chrono::milliseconds kHoldAtMost{50};
}  // namespace

// The owner pointer lets the static OnBack reach the forwarder; sender is where replies from the
// target are returned.
struct PpnImpairForwarder::Mapping {
  PpnImpairForwarder* owner = nullptr;
  sockaddr_in sender{};
  int fd = -1;  // towards the node
  event* ev = nullptr;
};

struct PpnImpairForwarder::Held {
  int fd = -1;
  sockaddr_in to{};
  std::string data;
  std::chrono::milliseconds delay{0};
};

PpnImpairForwarder::PpnImpairForwarder() = default;

PpnImpairForwarder::~PpnImpairForwarder() { Stop(); }

bool PpnImpairForwarder::Start(const PpnImpairOptions& options, std::string* error) {
  if (loop_.running()) {
    if (error) *error = "forwarder already running";
    return false;
  }
  options_ = options;
  target_ = sockaddr_in{};
  target_.sin_family = AF_INET;
  target_.sin_port = htons(options.target_port);
  // inet_pton returns 1 only for a valid dotted IPv4 address, and the target is checked before the
  // loop is created, so a rejected option leaves nothing to free.
  if (inet_pton(AF_INET, options.target_host.c_str(), &target_.sin_addr) != 1 ||
      options.target_port == 0) {
    if (error) *error = "the target must be a numeric IPv4 address and a port";
    return false;
  }
  // Seeds the generators before the loop can deliver any datagram.
  SetImpairment(options.impairment);
  if (!loop_.Create(error)) return false;
  front_fd_ = BindPpnUdp(options.host, options.port, &port_, error);
  if (front_fd_ < 0) {
    // Frees the loop on bind failure, so running() is false again and Start can be retried.
    loop_.Free();
    return false;
  }
  front_event_ = event_new(loop_.base(), front_fd_, EV_READ | EV_PERSIST,
                           &PpnImpairForwarder::OnFront, this);
  event_add(front_event_, nullptr);
  loop_.Run("ppn_impair");
  SLOG(kStandinInfo, "impair: %s:%u -> %s:%u", options.host.c_str(), port_,
       options.target_host.c_str(), options.target_port);
  return true;
}

void PpnImpairForwarder::Stop() {
  // The loop is stopped first, so no callback runs while mappings, held datagrams and the front
  // socket are released.
  loop_.Stop();
  for (auto& [key, m] : by_sender_) {
    event_free(m->ev);
    close(m->fd);
  }
  by_sender_.clear();
  held_[0].reset();
  held_[1].reset();
  if (front_event_) event_free(front_event_);
  front_event_ = nullptr;
  if (front_fd_ >= 0) close(front_fd_);
  front_fd_ = -1;
  loop_.Free();
}

void PpnImpairForwarder::SetImpairment(const PpnImpairment& impairment) {
  std::lock_guard<std::mutex> lock(mutex_);
  impairment_ = impairment;
  // Separate seeds give each direction its own reproducible sequence of decisions, whatever
  // traffic flows the other way.
  rng_[0].seed(impairment.seed);
  rng_[1].seed(impairment.seed + 1);
}

PpnImpairStats PpnImpairForwarder::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

bool PpnImpairForwarder::WaitForReceived(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers spurious wakeups and returns true at once if the count is already
  // reached.
  return received_cv_.wait_for(lock, timeout, [&] { return stats_.received >= count; });
}

void PpnImpairForwarder::OnFront(int fd, short, void* arg) {
  auto* self = static_cast<PpnImpairForwarder*>(arg);
  char buf[65536];
  // Reads at most 100 datagrams per wakeup and stops at the first failed recvfrom.
  for (int i = 0; i < 100; ++i) {
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    auto key = std::make_pair(from.sin_addr.s_addr, from.sin_port);
    auto it = self->by_sender_.find(key);
    if (it == self->by_sender_.end()) {
      // Past the cap, datagrams from new senders are dropped one by one, while known senders are
      // still forwarded.
      if (self->by_sender_.size() >= self->options_.max_senders) {
        SLOG(kStandinError, "impair: too many senders, %s dropped", PpnAddrText(from).c_str());
        continue;
      }
      auto m = std::make_unique<Mapping>();
      m->owner = self;
      m->sender = from;
      uint16_t ignored = 0;
      std::string error;
      // An ephemeral port on the forwarder's host, so the target sees each node as a distinct
      // source.
      m->fd = BindPpnUdp(self->options_.host, 0, &ignored, &error);
      if (m->fd < 0) {
        SLOG(kStandinError, "impair: %s", error.c_str());
        continue;
      }
      m->ev = event_new(self->loop_.base(), m->fd, EV_READ | EV_PERSIST,
                        &PpnImpairForwarder::OnBack, m.get());
      event_add(m->ev, nullptr);
      it = self->by_sender_.emplace(key, std::move(m)).first;
    }
    // Direction 0 is towards the target.
    self->Pass(0, it->second->fd, self->target_, std::string(buf, static_cast<size_t>(n)));
  }
}

void PpnImpairForwarder::OnBack(int fd, short, void* arg) {
  auto* m = static_cast<Mapping*>(arg);
  char buf[65536];
  for (int i = 0; i < 100; ++i) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 0) return;
    // Direction 1 returns the reply through the front socket, so the node sees it come from the
    // forwarder's address.
    m->owner->Pass(1, m->owner->front_fd_, m->sender, std::string(buf, static_cast<size_t>(n)));
  }
}

void PpnImpairForwarder::Pass(int direction, int out_fd, const sockaddr_in& to,
                              std::string data) {
  // All three draws happen for every datagram, dropped or not, so a given seed always gives the
  // same decisions for the same packet order. For example, with loss 0.1 a draw of 0.05 drops the
  // datagram.
  bool drop, twice, hold;
  std::chrono::milliseconds delay;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    ++stats_.received;
    std::mt19937& rng = rng_[direction];
    drop = unit(rng) < impairment_.loss;
    twice = unit(rng) < impairment_.duplicate;
    hold = unit(rng) < impairment_.reorder;
    delay = impairment_.delay;
    // Adds a uniform value from 0 to jitter inclusive; delay 20 ms with jitter 10 ms gives 20 to
    // 30 ms.
    if (impairment_.jitter.count() > 0)
      delay += std::chrono::milliseconds(
          std::uniform_int_distribution<int64_t>(0, impairment_.jitter.count())(rng));
    if (drop) ++stats_.dropped;
    if (!drop && twice) ++stats_.duplicated;
    // Only a datagram that finds the slot empty is counted as reordered; a hold drawn while one is
    // already held is sent normally.
    if (!drop && hold && !held_[direction]) ++stats_.reordered;
    received_cv_.notify_all();
  }
  if (drop) return;
  // If the datagram is also duplicated, one copy goes out now and the held copy follows later.
  if (hold && !held_[direction]) {
    auto h = std::make_unique<Held>();
    h->fd = out_fd;
    h->to = to;
    h->data = std::move(data);
    h->delay = delay;
    held_[direction] = std::move(h);
    held_timer_[direction] = loop_.After(kHoldAtMost, [this, direction] {
      held_timer_[direction] = 0;
      FlushHeld(direction);
    });
    if (twice) Emit(out_fd, to, held_[direction]->data, delay);
    return;
  }
  Emit(out_fd, to, data, delay);
  if (twice) Emit(out_fd, to, data, delay);
  // Sending the held datagram after this one is what reverses their order; each copy keeps its own
  // delay, so jitter can still change the final order.
  FlushHeld(direction);
}

void PpnImpairForwarder::FlushHeld(int direction) {
  if (!held_[direction]) return;
  // The slot is emptied before sending. The timer is cancelled only when this call does not come
  // from the timer, because the timer callback zeroes its id first.
  std::unique_ptr<Held> h = std::move(held_[direction]);
  if (held_timer_[direction]) loop_.Cancel(held_timer_[direction]);
  held_timer_[direction] = 0;
  Emit(h->fd, h->to, h->data, h->delay);
}

void PpnImpairForwarder::Emit(int out_fd, const sockaddr_in& to, const std::string& data,
                              std::chrono::milliseconds delay) {
  // The data is captured by value, so a delayed send does not depend on the caller's buffer; sent
  // counts each attempt, whatever sendto returns.
  auto send = [this, out_fd, to, data] {
    sendto(out_fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.sent;
  };
  if (delay.count() > 0)
    loop_.After(delay, send);
  else
    send();
}

}  // namespace standin
