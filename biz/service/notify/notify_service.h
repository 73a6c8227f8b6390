// The notify service (id 12): the relay between clients and the server's
// store-and-forward channel.
//
// - Client-to-client relay (command 1): another service hands it a frame
//   header and body and a list of users; the server wraps the frame and
//   pushes it to each of them (or keeps it for one who is offline).
// - Every push on service 12 is an envelope around a frame of another
//   service (NotifyEnvelope). The envelope is unwrapped and the inner frame
//   handed to its service's OnPacket as if it had come directly; its serial
//   becomes 0 when the outer command is 2 and 1 otherwise (a service
//   acknowledges frames with a serial). Only the services whose frames are
//   relayed this way receive them (session 50, team 60, transfer misc
//   10014); envelopes for any other service (this one included) are not
//   dispatched, so a peer cannot forge frames of other services: they are
//   logged once per service id and deleted on the server like handled ones.
// - Leave notifications (frames kept for this user while offline) are asked
//   for once after login (command 4); each one handled is deleted on the
//   server (command 3 with its key). One whose handler throws is logged and
//   deleted too, so it is not delivered again at every login.
//
// Modes: 0 (the only mode this system sets) dispatches every envelope. In
// mode 1 each keyed envelope's header is remembered; in any other mode an
// envelope whose key was remembered is a repeat: it is deleted (if it was
// handled) and not dispatched.
//
// Threads: RequestLeaveNotifies, DeleteLeaveNotify and SetLeaveNotifyMode
// from any thread (the first two post their work to the core thread).
// OnPacket, SendCtoCNotify, SendGetLeaveNotifies and SendDelLeaveNotify on
// the core thread only. Inner services' OnPacket is called on the core
// thread, without this service's lock held.
#ifndef BIZ_SERVICE_NOTIFY_NOTIFY_SERVICE_H_
#define BIZ_SERVICE_NOTIFY_NOTIFY_SERVICE_H_

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>

#include "base/framework/lock.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/notify/notify_records.h"
#include "biz/service/timetag/timetag_service.h"

// How long after RequestLeaveNotifies the fetch is sent.
constexpr int64_t kLeaveNotifyDelayMs = 5000;

// The inner services an envelope may be dispatched to: those whose frames
// are relayed through this service.
bool IsRelayedService(uint16_t service_id);

// The time-tag sync asks for the leave notifications through
// ILeaveNotifyRequest::RequestLeaveNotifies, which posts the fetch
// (GetAllLeaveNotifyTask) kLeaveNotifyDelayMs later.
class INotifyService : public IService, public ILeaveNotifyRequest {
 public:
  static constexpr uint16_t kServiceId = kServiceNotify;

  INotifyService() : IService(kServiceId) {}

  // Posts the deletion of one handled notification (DelLeaveNotifyTask).
  virtual void DeleteLeaveNotify(const std::string& key, const LinkFrame& header) = 0;
  // Sends command 1: |header| and |body| to each of |uids| through the
  // server.
  virtual void SendCtoCNotify(const std::list<std::string>& uids, const LinkFrame& header,
                              const qbase::Marshallable& body, bool a, bool b) = 0;
  // Sends command 4 (empty body).
  virtual void SendGetLeaveNotifies() = 0;
  // Sends command 3 with {key, header}.
  virtual void SendDelLeaveNotify(const std::string& key, const LinkFrame& header) = 0;
  // Mode 0 also forgets the remembered keys.
  virtual void SetLeaveNotifyMode(int mode) = 0;
};

class NotifyService : public INotifyService {
 public:
  NotifyService() = default;

  // IService
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // INotifyService
  void RequestLeaveNotifies() override;
  void DeleteLeaveNotify(const std::string& key, const LinkFrame& header) override;
  void SendCtoCNotify(const std::list<std::string>& uids, const LinkFrame& header,
                      const qbase::Marshallable& body, bool a, bool b) override;
  void SendGetLeaveNotifies() override;
  void SendDelLeaveNotify(const std::string& key, const LinkFrame& header) override;
  void SetLeaveNotifyMode(int mode) override;

  // The delay of RequestLeaveNotifies; tests shorten it. Before use.
  void SetFetchDelayForTesting(int64_t delay_ms) { fetch_delay_ms_ = delay_ms; }

 private:
  ~NotifyService() override = default;

  // Steps of the mode rules; true when the envelope is to be dispatched.
  bool PassesMode(const std::string& key, const LinkFrame& header);
  // After a dispatch: remembers the key as handled (mode 1) and deletes it.
  void Handled(const std::string& key, const LinkFrame& header);

  qbase::Lock lock_;  // guards the mode, the key map and the two sets
  int mode_ = 0;
  std::map<std::string, LinkFrame> headers_;
  std::set<std::string> handled_;
  std::set<uint16_t> unrelayed_logged_;  // services whose envelopes were logged
  int64_t fetch_delay_ms_ = kLeaveNotifyDelayMs;
};

// Runs NotifyService::SendDelLeaveNotify on the core thread.
class DelLeaveNotifyTask : public ZemTaskBase {
 public:
  DelLeaveNotifyTask(std::string key, const LinkFrame& header)
      : key_(std::move(key)), header_(header) {}
  void Run() override;

 private:
  std::string key_;
  LinkFrame header_;
};

// Runs NotifyService::SendGetLeaveNotifies on the core thread.
class GetAllLeaveNotifyTask : public ZemTaskBase {
 public:
  void Run() override;
};

#endif  // BIZ_SERVICE_NOTIFY_NOTIFY_SERVICE_H_
