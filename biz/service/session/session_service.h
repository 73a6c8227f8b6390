// The session service (id 50): one-to-one chat (command 7) and messages of
// multi-user sessions (command 3) that the server creates and names by a
// session id. Outgoing messages become frames of service 50; pushed frames
// become calls of the front end's callbacks; every pushed message with a
// serial is acknowledged (command 10); the member list of every session the
// client takes part in is kept here; type-8 file commands go to the
// peer-to-peer service (10010) when it is registered, and file offers are
// refused here when it is not.
//
// Threads: the Set...Callback and member-map operations may be called from
// any thread (they take the service's lock). SayMsg, CreateSession,
// InviteToSession, LeaveSession and JoinSession may be called from any
// thread; they post their work to the core thread and return at once. The
// Send... operations and OnPacket run on the core thread only. Callbacks are
// called on the core thread with a record valid only during the call.
#ifndef BIZ_SERVICE_SESSION_SESSION_SERVICE_H_
#define BIZ_SERVICE_SESSION_SESSION_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "base/framework/lock.h"
#include "base/util/property.h"
#include "biz/core/callback_param.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"
#include "biz/service/session/session_records.h"

// A received chat message for the front end.
struct SessionReceiveMsgParam : public IAsynCallbackParam {
  Property message_;
  std::string sender_;
  std::string session_id_;  // empty for one-to-one messages
  bool flag_ = false;       // the carrying frame had service id 0
};

struct SessionPluginMsgParam : public IAsynCallbackParam {
  Property message_;
  std::string sender_;
};

// Session events: kSessionEventOpened (text_ is the caller's tag string) and
// kSessionEventMemberLeft (text_ is the uid that left).
constexpr int32_t kSessionEventOpened = 1000;
constexpr int32_t kSessionEventMemberLeft = 4;
struct SessionCommandParam : public IAsynCallbackParam {
  int32_t type_ = 0;
  std::string session_id_;
  std::string text_;
};

// What the peer-to-peer service (10010) implements to receive the type-8
// file commands that travel as chat messages. Called on the core thread.
class ISessionFileCommandSink {
 public:
  virtual ~ISessionFileCommandSink() = default;
  virtual void OnSessionMessage(const std::string& peer_uid, const Property& message) = 0;
};

class ISessionService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceSession;

  ISessionService() : IService(kServiceId) {}

  virtual void SetReceiveMsgCallback(AsynCallback callback) = 0;
  virtual void SetCommandCallback(AsynCallback callback) = 0;
  virtual void SetPluginMsgCallback(AsynCallback callback) = 0;

  // A uid equal to the own uid is never added.
  virtual void AddSessionMember(const std::string& session_id, const std::string& uid) = 0;
  // Appends the members to |uids|; false (|uids| unchanged) when the session
  // is not known.
  virtual bool GetSessionMembers(const std::string& session_id, std::list<std::string>& uids) = 0;
  // The number of sessions erased (0 or 1).
  virtual size_t RemoveSession(const std::string& session_id) = 0;

  // Sends |message| to |session_id| (command 3) or, with an empty session
  // id, to |peer_uid| (command 7). False, with nothing posted, without the
  // core object or for a message no frame can carry: its id or one of its
  // fields holds more than qbase::kVarstrMaxLength bytes.
  virtual bool SayMsg(const std::string& peer_uid, const std::string& session_id,
                      const Property& message) = 0;
  // Asks the server for a new session, reports it to the command callback
  // (kSessionEventOpened with |tag|) and invites |uids| into it.
  virtual void CreateSession(const std::string& tag, const std::list<std::string>& uids,
                             int32_t kind) = 0;
  virtual void InviteToSession(const std::string& session_id,
                               const std::list<std::string>& uids) = 0;
  virtual void LeaveSession(const std::string& session_id) = 0;
  virtual void JoinSession(const std::string& session_id, const Property& info) = 0;

  // Core thread only.
  virtual void SendMsg(const std::string& peer_uid, SessionMsgRequest request,
                       bool multi_user) = 0;
  virtual void SendMsgAck(const std::string& uid, const SessionMsgRequest& request) = 0;
  virtual void SendInvite(const std::string& session_id, const std::list<std::string>& uids) = 0;
  virtual void SendLeave(const std::string& session_id) = 0;
  // Send and wait for the reply; null after the wait (the core reports 408)
  // and when the server refuses (a result other than 200).
  virtual qbase::Unpack* SendJoin(const StrProperty& request) = 0;
  virtual qbase::Unpack* SendOpen(const StrProperty& request) = 0;
};

class SessionService : public ISessionService {
 public:
  SessionService() = default;

  // IService
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // ISessionService
  void SetReceiveMsgCallback(AsynCallback callback) override;
  void SetCommandCallback(AsynCallback callback) override;
  void SetPluginMsgCallback(AsynCallback callback) override;
  void AddSessionMember(const std::string& session_id, const std::string& uid) override;
  bool GetSessionMembers(const std::string& session_id, std::list<std::string>& uids) override;
  size_t RemoveSession(const std::string& session_id) override;
  bool SayMsg(const std::string& peer_uid, const std::string& session_id,
              const Property& message) override;
  void CreateSession(const std::string& tag, const std::list<std::string>& uids,
                     int32_t kind) override;
  void InviteToSession(const std::string& session_id, const std::list<std::string>& uids) override;
  void LeaveSession(const std::string& session_id) override;
  void JoinSession(const std::string& session_id, const Property& info) override;
  void SendMsg(const std::string& peer_uid, SessionMsgRequest request, bool multi_user) override;
  void SendMsgAck(const std::string& uid, const SessionMsgRequest& request) override;
  void SendInvite(const std::string& session_id, const std::list<std::string>& uids) override;
  void SendLeave(const std::string& session_id) override;
  qbase::Unpack* SendJoin(const StrProperty& request) override;
  qbase::Unpack* SendOpen(const StrProperty& request) override;

  // The wait of SendJoin and SendOpen (10 s); tests shorten it. Any thread
  // before the service is used.
  void SetWaitSecondsForTesting(uint32_t seconds) { wait_s_.store(seconds); }

 private:
  ~SessionService() override = default;

  int32_t OnSessionMsg(const LinkFrame& frame, const qbase::Unpack& body);
  int32_t OnPropertyMsg(const LinkFrame& frame, const qbase::Unpack& body);
  int32_t OnPluginMsg(const LinkFrame& frame, const qbase::Unpack& body);
  int32_t OnSessionInvite(const qbase::Unpack& body);
  int32_t OnJoinBroadcast(const qbase::Unpack& body);
  int32_t OnLeaveBroadcast(const qbase::Unpack& body);

  // Refuses the items of a file offer when no peer-to-peer service runs.
  void ParseFileInvite(const std::string& sender, const std::string& text);
  void ReplyFileCommand(const std::string& sender, const std::string& text);
  void Send(uint16_t command, const qbase::Marshallable& body);
  qbase::Unpack* SendAndWait(uint16_t command, const StrProperty& request);
  // Core thread: the open and join sequences.
  void RunOpen(const std::string& tag, std::list<std::string> uids, const Property& info,
               const AsynCallback& callback);
  void RunJoin(const std::string& session_id, const Property& info);

  AsynCallback ReceiveCallback();

  qbase::Lock lock_;  // guards the callbacks and the member map
  AsynCallback receive_callback_;
  AsynCallback command_callback_;
  AsynCallback plugin_callback_;
  std::map<std::string, std::set<std::string>> members_;
  std::atomic<uint32_t> wait_s_{10};
};

// Hands one message to a front-end callback, after the type filter: only
// plugin kind 20001 and message types 1, 6 and 9 pass. |header| holds the
// kind (tag 4: 2 a message, 6 a plugin message), the sender (tag 1) and the
// session id (tag 3). Runs on the core thread.
class SessionMsgUITask : public ZemTaskBase {
 public:
  SessionMsgUITask(Property message, Property header, bool flag, AsynCallback callback)
      : message_(std::move(message)),
        header_(std::move(header)),
        flag_(flag),
        callback_(std::move(callback)) {}
  void Run() override;

  static bool Passes(const Property& message);

 private:
  Property message_;
  Property header_;
  bool flag_;
  AsynCallback callback_;
};

#endif  // BIZ_SERVICE_SESSION_SESSION_SERVICE_H_
