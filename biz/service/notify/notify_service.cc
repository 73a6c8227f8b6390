/*
 * Relays pushed notifications of service 12 to the services they name, and sends the service's own
 * requests. OnPacket unpacks an envelope, sets the inner serial, deletes frames of unrelayed
 * services, filters through PassesMode, dispatches the inner frame, then calls Handled to delete
 * it. Deletes and fetches go out as tasks posted to the vela, whose Run looks the service up
 * again. lock_ guards mode_, headers_, handled_ and unrelayed_logged_, and deletes are posted
 * outside it.
 */
#include "biz/service/notify/notify_service.h"

#include <exception>

#include "base/util/log.h"
#include "biz/core/vela.h"

// Only these three inner services are dispatched; any other is logged once and deleted in
// OnPacket.
bool IsRelayedService(uint16_t service_id) {
  return service_id == kServiceSession || service_id == kServiceTeam ||
         service_id == kServiceTransMisc;
}

// Does nothing if no INotifyService is found when the task runs.
void DelLeaveNotifyTask::Run() {
  if (auto* notify = GetService<INotifyService>()) notify->SendDelLeaveNotify(key_, header_);
}

void GetAllLeaveNotifyTask::Run() {
  if (auto* notify = GetService<INotifyService>()) notify->SendGetLeaveNotifies();
}

// The fetch runs fetch_delay_ms_ later, not at once.
void NotifyService::RequestLeaveNotifies() {
  if (IVela* vela = GetVela()) vela->PostDelayedTask(new GetAllLeaveNotifyTask(), fetch_delay_ms_);
}

void NotifyService::DeleteLeaveNotify(const std::string& key, const LinkFrame& header) {
  if (IVela* vela = GetVela()) vela->PostTask(new DelLeaveNotifyTask(key, header));
}

void NotifyService::SendCtoCNotify(const std::list<std::string>& uids, const LinkFrame& header,
                                   const qbase::Marshallable& body, bool a, bool b) {
  IVela* vela = GetVela();
  if (!vela) return;
  // The record refers to uids, header and body; it is a temporary inside this one SendFrame call,
  // so they outlive it.
  LinkFrame frame(kServiceNotify, kNotifyCmdCtoC);
  vela->SendFrame(frame, CtoCNotifyMsg(a, b, uids, header, body));
}

void NotifyService::SendGetLeaveNotifies() {
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServiceNotify, kNotifyCmdGetAll);
  vela->SendFrame(frame, qbase::Voidmable());
}

void NotifyService::SendDelLeaveNotify(const std::string& key, const LinkFrame& header) {
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServiceNotify, kNotifyCmdDelete);
  vela->SendFrame(frame, UpdateLeaveMsgRequest(key, header));
}

void NotifyService::SetLeaveNotifyMode(int mode) {
  qbase::AutoLock hold(lock_);
  mode_ = mode;
  // Mode 0 turns filtering off and forgets every recorded and handled key.
  if (mode == 0) {
    headers_.clear();
    handled_.clear();
  }
}

bool NotifyService::PassesMode(const std::string& key, const LinkFrame& header) {
  bool handled_repeat = false;
  LinkFrame stored;
  {
    qbase::AutoLock hold(lock_);
    if (mode_ == 0 || key.empty()) return true;
    // Mode 1 records the latest header per key and lets every push through.
    if (mode_ == 1) {
      headers_[key] = header;
      return true;
    }
    // Any other mode drops a push whose key mode 1 recorded, and erases that record so a further
    // repeat passes; unknown keys pass. E.g. in mode 2 a repeat of handled key k is dropped and
    // its delete sent again with the header recorded for k.
    auto it = headers_.find(key);
    if (it == headers_.end()) return true;
    if (handled_.erase(key) > 0) {
      handled_repeat = true;
      stored = it->second;
    }
    headers_.erase(it);
  }
  // Posted after the lock is released; the header was copied under the lock because its map entry
  // is already erased.
  if (handled_repeat) DeleteLeaveNotify(key, stored);
  return false;
}

void NotifyService::Handled(const std::string& key, const LinkFrame& header) {
  if (key.empty()) return;
  {
    qbase::AutoLock hold(lock_);
    // Keys are remembered as handled only in mode 1, which lets a later mode re-send deletes for
    // their repeats.
    if (mode_ == 1) handled_.insert(key);
  }
  DeleteLeaveNotify(key, header);
}

int32_t NotifyService::OnPacket(ZemTaskBase* task, const LinkFrame& frame,
                                const qbase::Unpack& body) {
  // A short envelope throws from here to the task runner.
  NotifyEnvelope envelope;
  envelope.unmarshal(body);
  LinkFrame& inner = envelope.header_;
  // Serial 0 marks an inner frame not to be acknowledged (outer kNotifyCmdNoAck); every other
  // outer command gives serial 1.
  inner.serial_ = frame.command_id_ != kNotifyCmdNoAck ? 1 : 0;
  if (!IsRelayedService(inner.service_id_)) {
    // Not dispatched, but deleted: kept, it would come back at every login.
    bool first;
    {
      qbase::AutoLock hold(lock_);
      // insert reports true only the first time an id is seen, so the warning is logged once per
      // service id.
      first = unrelayed_logged_.insert(inner.service_id_).second;
    }
    if (first) {
      ZLOG(qbase::kLogWarning, "NotifyService::OnPacket, service %d is not relayed, dropped",
           static_cast<int>(inner.service_id_));
    }
    if (!envelope.key_.empty()) DeleteLeaveNotify(envelope.key_, inner);
    return kPacketHandled;
  }
  if (!PassesMode(envelope.key_, inner)) return kPacketHandled;

  IVela* vela = GetVela();
  IService* service = vela ? vela->GetService(inner.service_id_) : nullptr;
  if (!service) {
    ZLOG(qbase::kLogNormal, "NotifyService::OnPacket, Service Not Found, serviceid: %d",
         static_cast<int>(inner.service_id_));
    return kPacketHandled;
  }
  int32_t result = kPacketHandled;
  try {
    qbase::Unpack inner_body(envelope.body_.data(), envelope.body_.size());
    result = service->OnPacket(task, inner, inner_body);
  } catch (...) {
    // Deleted all the same: kept, it would come back at every login.
    ZLOG(qbase::kLogNormal,
         "-----------------NotifyService::OnPacket error---------------------------");
  }
  // Only kPacketUnknownCommand keeps the notification; any other result, including a throw (result
  // stays kPacketHandled), marks it handled and deletes it. The outer packet always counts as
  // handled.
  if (result != kPacketUnknownCommand) Handled(envelope.key_, inner);
  return kPacketHandled;
}
