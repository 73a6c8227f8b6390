// The messaging link server of the stand-in.
//
// One libevent thread accepts link connections on loopback (or a given
// host). Each connection starts with the clear key exchange (service 1,
// command 3): the server answers with a fresh 16-byte session key, RSA
// enciphered to the client's modulus (exponent 65537, no padding, key in the
// last 16 bytes of the block), and from then on both directions are RC4.
//
// Every later request goes to the handler registered for its (service,
// command) in a table; one that has none gets kResultUnknown at once (same
// service, command and serial), so no client waits out a time-out. Until the
// password check (2/7) passes, every request but service 1 and 2/7 gets
// kResultNotAuthed. The handlers of the login itself are installed by the
// constructor (login_handlers.h); the other services add theirs with
// Handle(). Test controls apply on top of whatever a handler answers.
//
// One login per account: when an account logs in again (its login 2/2 is
// answered on another connection), each earlier logged-in connection of
// that account gets the kick-out notice 2/101 {0, kKickoutAnotherLogin},
// stops being the account's (no more pushes; its requests get
// kResultNotAuthed) and is closed once the notice went out.
// SetMultipleLogins(true) keeps earlier logins instead.
//
// Pushes (server-initiated frames) follow the serial rule: serial 0, or the
// serial of a request on that connection that has already been answered,
// never the serial of a request the client still waits for (it would take
// the push for its reply).
//
// Framing faults (length word below the header or above 16 MiB, header
// strings past the packet, a compressed body that does not inflate, service
// id 0) close that one connection with a log line.
//
// Test controls (thread-safe, may be changed while running) shape the
// answers; the recorder keeps every frame received, in order.
#ifndef TOOLS_STANDIN_LINK_SERVER_H_
#define TOOLS_STANDIN_LINK_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin/recorder.h"
#include "tools/standin/stat_reports.h"
#include "tools/standin/wire.h"

struct event_base;
struct event;
struct evconnlistener;
struct bufferevent;
struct sockaddr;

namespace standin {

class Accounts;
class LinkCall;

// Handles one request; runs on the server's loop thread and must not block.
using LinkHandler = std::function<void(LinkCall&)>;

constexpr uint16_t kAnyId = 0xFFFF;

// Result codes this server answers with besides 200.
constexpr uint16_t kResultBadCredential = 301;  // unknown user or wrong password
constexpr uint16_t kResultBadRequest = 400;     // body does not parse
constexpr uint16_t kResultNotAuthed = 401;      // password check not passed yet
constexpr uint16_t kResultForbidden = 403;      // key / user differs from the link's user
constexpr uint16_t kResultNotFound = 404;       // no such session, domain, ...
constexpr uint16_t kResultUnknown = 501;        // no such request here

// Service ids and commands of the login, which this server always answers.
constexpr uint16_t kServiceLink = 1;
constexpr uint16_t kCmdPing = 2;
constexpr uint16_t kCmdKeyExchange = 3;
constexpr uint16_t kServiceAuth = 2;
constexpr uint16_t kCmdLogin = 2;
constexpr uint16_t kCmdVerifyPassword = 7;
constexpr uint16_t kCmdKickout = 101;
// The kick-out notice's second value (the reason) for a login elsewhere.
constexpr uint32_t kKickoutAnotherLogin = 1;
constexpr uint16_t kServiceUConf = 22;
constexpr uint16_t kCmdGetUConf = 1;
constexpr uint32_t kTagUserKey = 0x160002;

// One test control: how to treat the answer to matching requests.
struct LinkControl {
  enum class Action {
    kAnswer,       // answer (with the changes below)
    kDrop,         // never answer
    kClose,        // close the connection instead of answering
    kReset,        // reset the connection (RST) instead of answering
    kCutMidFrame,  // send the first half of the answer, then close
    kBadLength,    // send a length word of 5 (below the header size)
    kWrongFrame,   // answer with command + 1 (a key exchange gets 1/4)
    kEmptyBody,    // answer with the right header and no body at all
    kRefuse,       // answer |result| (400 when unset) before the request's handler
                   // runs: nothing of the request is kept or told to anyone
  };
  uint16_t service = kAnyId;  // kAnyId matches every service
  uint16_t command = kAnyId;
  Action action = Action::kAnswer;
  std::chrono::milliseconds delay{0};  // answer (or act) this much later
  int result = -1;                     // >= 0: answer with this result code
  int serial_delta = 0;                // answer with serial + delta (wrong serial)
  int times = -1;                      // matching requests it applies to; -1 = all
  // Hostile: this many pushes of |push_service|/|push_command| go out first,
  // all carrying the request's own serial (against the serial rule), with
  // an empty body.
  int pushes_before = 0;
  uint16_t push_service = 10;   // presence
  uint16_t push_command = 100;
  // This many pushes of |push_service|/|push_command| right behind the
  // answer, in the same write (after a key answer: enciphered under the new
  // key), with serials 1, 2, ... so their order shows, and an empty body.
  int pushes_after = 0;
};

struct RecordedFrame {
  uint64_t connection = 0;  // 1, 2, ... in accept order
  size_t wire_length = 0;   // the length word (compressed size when compressed)
  Frame frame;              // body inflated, flags as on the wire
};

// A connection that has just closed, as close observers see it.
struct ClosedConnection {
  uint64_t connection = 0;
  std::string user;        // "" when the password check never passed
  bool logged_in = false;  // its login (2/2) was answered
};

struct LinkServerStats {
  uint64_t accepted = 0;
  uint64_t frames_in = 0;
  uint64_t frames_out = 0;
  uint64_t closed_for_faults = 0;
};

class LinkServer {
 public:
  explicit LinkServer(Accounts* accounts);
  ~LinkServer();
  LinkServer(const LinkServer&) = delete;
  LinkServer& operator=(const LinkServer&) = delete;

  bool Start(const std::string& host = "127.0.0.1", uint16_t port = 0,
             std::string* error = nullptr);
  // --- Handler table (thread-safe; normally filled before Start) ---
  // Sets the handler of |service|/|command| and returns the one it replaces
  // (empty when none), so a service can chain onto another's command.
  LinkHandler Handle(uint16_t service, uint16_t command, LinkHandler handler);
  // |observer| runs on the loop thread after a connection closed (for any
  // reason), once the connection is gone from the server's lists.
  void AddCloseObserver(std::function<void(const ClosedConnection&)> observer);

  void Stop();
  bool running() const { return loop_running_.load(); }
  uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }

  // --- Test controls ---
  // The first matching control (in the order added) applies; one whose
  // |times| is used up is removed.
  void AddControl(const LinkControl& control);
  void ClearControls();
  // Writes every answer in pieces of |bytes| with |pause| between pieces
  // (0 bytes: whole writes).
  void SetSplitWrites(size_t bytes, std::chrono::milliseconds pause = std::chrono::milliseconds(1));
  // Holds outgoing frames for |window| and writes them together (0: off).
  void SetCoalesceWrites(std::chrono::milliseconds window);

  // --- Recorder ---
  std::vector<RecordedFrame> Frames() const;
  void ClearFrames();
  void SetRecording(bool on);
  // Waits until |pred| holds for the recorded frames.
  bool WaitForFrames(const std::function<bool(const std::vector<RecordedFrame>&)>& pred,
                     std::chrono::milliseconds timeout) const;
  // Waits for a frame of |service|/|command| (kAnyId for any).
  bool WaitForFrame(uint16_t service, uint16_t command, std::chrono::milliseconds timeout) const;

  // --- Pushes (from any thread, handlers included) ---
  // Sends |frame| to every connection of |user| that passed the password
  // check; returns how many got it. The serial is chosen by the serial rule
  // for each connection (|frame.serial| is ignored); |numbered| pushes never
  // get serial 0 (chat messages, which the client acknowledges only when
  // their serial is not 0).
  size_t Push(const std::string& user, const Frame& frame, bool numbered = false);
  // The same to one connection; false when it is gone or not checked.
  bool PushToConnection(uint64_t connection, const Frame& frame, bool numbered = false);
  // Users with at least one logged-in connection (login 2/2 answered).
  std::vector<std::string> LoggedInUsers();
  // Logged-in connections of |user|.
  size_t UserConnectionCount(const std::string& user);
  // Kick-out notice 2/101 {first, second}.
  size_t Kickout(const std::string& user, uint32_t first, uint32_t second);
  // Ends every logged-in connection of |user| but |keep| as a new login
  // does (the header's comment); how many it ended. Nothing while multiple
  // logins are allowed.
  size_t EndEarlierLogins(const std::string& user, uint64_t keep);
  // Whether an account may stay logged in on several connections at once
  // (false: a new login ends the earlier ones). Thread-safe.
  void SetMultipleLogins(bool allowed) { multiple_logins_ = allowed; }
  bool multiple_logins() const { return multiple_logins_.load(); }
  // Closes every connection of |user| (all connections for "").
  size_t CloseConnections(const std::string& user);
  // Connections open now, and of them those whose login (2/2) was answered.
  size_t ConnectionCount();
  size_t LoggedInCount();

  LinkServerStats stats() const;

  // Usage statistics received (41/1), in order.
  StatReportBook& stat_reports() { return stat_reports_; }

 private:
  friend class LinkCall;
  struct Conn;
  struct Delayed;
  static void OnAccept(evconnlistener*, int fd, ::sockaddr* addr, int len, void* arg);
  static void OnRead(bufferevent* bev, void* arg);
  static void OnWrite(bufferevent* bev, void* arg);
  static void OnEvent(bufferevent* bev, short what, void* arg);
  static void OnWake(int, short, void* arg);
  static void OnDelayed(int, short, void* arg);
  static void OnCoalesceTimer(int, short, void* arg);
  static void OnChunkTimer(int, short, void* arg);

  void RunOnLoop(std::function<void()> fn);
  template <typename T>
  T CallOnLoop(std::function<T()> fn);

  void ProcessInput(Conn* c);
  bool HandleFrame(Conn* c, const Frame& f);
  bool HandleKeyExchange(Conn* c, const Frame& f);
  void Dispatch(Conn* c, const Frame& f);
  void Respond(Conn* c, const Frame& request, std::optional<Frame> reply,
               std::function<void(Conn*)> after_send);
  bool TakeControl(uint16_t service, uint16_t command, LinkControl* out);
  void SendFrame(Conn* c, const Frame& f);
  void SendReply(Conn* c, const Frame& request, const Frame& reply);
  void SendPush(Conn* c, Frame f, bool numbered);
  uint16_t PushSerial(Conn* c, bool numbered);
  void QueueBytes(Conn* c, std::string bytes);
  void Flush(Conn* c);
  void WriteChunk(Conn* c);
  void MaybeCloseAfterFlush(Conn* c);
  void Close(Conn* c, const char* fault);
  Conn* FindConn(uint64_t id);
  void Record(Conn* c, const Frame& f, size_t wire_length);

  Accounts* accounts_;
  std::string host_;
  uint16_t port_ = 0;
  event_base* base_ = nullptr;
  evconnlistener* listener_ = nullptr;
  event* wake_ = nullptr;
  std::thread thread_;
  std::atomic<bool> loop_running_{false};
  // Written by the loop thread itself before it dispatches; read by any thread.
  std::atomic<std::thread::id> loop_thread_id_{};

  // Loop thread only.
  std::map<uint64_t, std::unique_ptr<Conn>> conns_;
  std::map<Delayed*, std::unique_ptr<Delayed>> delayed_;
  uint64_t next_conn_id_ = 1;

  std::mutex post_mutex_;
  std::deque<std::function<void()>> posted_;

  mutable std::mutex mutex_;  // handlers, observers, write modes
  std::map<std::pair<uint16_t, uint16_t>, LinkHandler> handlers_;
  std::vector<std::function<void(const ClosedConnection&)>> close_observers_;
  ControlList<LinkControl> controls_;
  Recorder<RecordedFrame> frames_;
  size_t split_bytes_ = 0;
  std::chrono::milliseconds split_pause_{1};
  std::chrono::milliseconds coalesce_{0};

  StatReportBook stat_reports_;

  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> frames_in_{0};
  std::atomic<uint64_t> frames_out_{0};
  std::atomic<uint64_t> faults_{0};
  std::atomic<bool> multiple_logins_{false};
};

// One request as its handler sees it; lives only for the handler's call,
// on the loop thread.
class LinkCall {
 public:
  const Frame& request() const { return request_; }
  uint64_t connection() const;
  const std::string& user() const;     // checked user ("" before the password check)
  const std::string& name() const;     // the name the key exchange gave
  const std::string& peer_ip() const;
  bool logged_in() const;

  // Answers with |code| and |body| (same service, command, serial and key).
  void Reply(uint16_t code, std::string body = std::string());
  // Answers with |reply| as it is, except for its serial (the request's).
  void Reply(Frame reply);
  bool replied() const { return reply_.has_value(); }
  uint16_t reply_code() const { return reply_ ? reply_->error : 0; }
  // Runs |fn| once the reply has gone out (at once when there is none). Not
  // run when a test control drops the answer or closes the connection.
  void AfterReply(std::function<void()> fn) { after_.push_back(std::move(fn)); }

  // Connection state the login handlers set.
  void SetUser(const std::string& user);  // the password check passed
  void ClearUser();                       // it failed
  void SetLoggedIn();

  LinkServer& server() { return *server_; }

 private:
  friend class LinkServer;
  LinkCall(LinkServer* server, LinkServer::Conn* conn, const Frame& request)
      : server_(server), conn_(conn), request_(request) {}
  LinkServer* server_;
  LinkServer::Conn* conn_;
  const Frame& request_;
  std::optional<Frame> reply_;
  std::vector<std::function<void()>> after_;
};

}  // namespace standin

#endif  // TOOLS_STANDIN_LINK_SERVER_H_
