/*
 * Wraps one LinkSocket and a keep-alive timer, both made by CreateSocket; before that every socket
 * call does nothing and GetCallback returns null. The timer calls PostPing, which queues a
 * PingTask on the core object, and that task sends the empty ping frame only while logged in. The
 * state is held atomically; SetLinkState also writes it to the link dataset, which LoadLinkState
 * reads back. The connect-result callback has its own mutex.
 */
#include "biz/service/link/link_service.h"

#include "base/util/log.h"
#include "base/util/marshall.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"

ILinkService* CreateLinkService() {
  return new LinkService();
}

LinkService::LinkService() = default;

LinkService::~LinkService() = default;

// The timer only queues a task; the frame goes out when the core object runs it.
void LinkService::PostPing() {
  if (IVela* vela = GetVela()) vela->PostTask(new PingTask());
}

void LinkService::SendPing() {
  LinkFrame frame(kServiceLink, kLinkCommandPing);
  Send(frame, qbase::Voidmable());
}

void LinkService::SetLinkState(uint32_t state) {
  state_.store(state);
  IVela* vela = GetVela();
  if (!vela) return;
  vela->SetDocUInt(kLinkDataset, vela->GetUser(), kLinkStateTag, state, true);
}

// Stays 0 when there is no core object.
uint32_t LinkService::LoadLinkState() {
  uint32_t state = 0;
  if (IVela* vela = GetVela()) vela->GetDocUInt(kLinkDataset, vela->GetUser(), kLinkStateTag, state);
  return state;
}

void LinkService::SetSocketName(const char* name) {
  if (socket_) socket_->SetName(name ? name : "");
}

// A second call destroys the previous socket and timer before making new ones; the answer is that
// of Init.
bool LinkService::CreateSocket(const std::string& name, const ProxyInfo* proxy) {
  keep_alive_ = std::make_unique<qbase::Timer<LinkService, true>>();
  socket_ = std::make_unique<LinkSocket>();
  return socket_->Init(name, proxy);
}

// Close answers false and Disconnect true, though both only close the socket.
bool LinkService::Close() {
  if (socket_) socket_->Close();
  return false;
}

// Answers true even without a socket, so the result says nothing about the connection.
bool LinkService::Connect(const std::string& host, uint16_t port) {
  if (socket_) socket_->Connect(host, port, connect_timeout_s_);
  return true;
}

void LinkService::Abort() {
  if (socket_) socket_->MarkClosed();
}

bool LinkService::Disconnect() {
  if (socket_) socket_->Close();
  return true;
}

void LinkService::ResumeReading() {
  if (socket_) socket_->ResumeReading();
}

void LinkService::Send(const LinkFrame& frame, const qbase::Marshallable& body) {
  if (socket_) socket_->Send(frame, body);
}

void LinkService::SetCallback(ILinkSocketCallback* callback) {
  if (socket_) socket_->SetCallback(callback);
}

void LinkService::ClearCallback() {
  if (socket_) socket_->ClearCallback();
}

ILinkSocketCallback* LinkService::GetCallback() {
  return socket_ ? socket_->GetCallback() : nullptr;
}

void LinkService::StartKeepAlive() {
  // Without a timer (no CreateSocket yet) or with one running this does nothing, so a repeated
  // start keeps the single timer.
  if (!keep_alive_ || keep_alive_->IsRunning()) return;
  keep_alive_->Start(keep_alive_interval_, this, &LinkService::PostPing);
}

void LinkService::StopKeepAlive() {
  if (keep_alive_) keep_alive_->Stop();
}

// The callback is copied under the lock and called after it is released, so it may replace itself
// without deadlocking.
void LinkService::OnConnectResult(bool ok) {
  ConnectResultCallback callback;
  {
    std::lock_guard<std::mutex> lock(connect_mutex_);
    callback = connect_result_;
  }
  if (callback) callback(ok);
}

void LinkService::SetConnectResultCallback(ConnectResultCallback callback) {
  std::lock_guard<std::mutex> lock(connect_mutex_);
  connect_result_ = std::move(callback);
}

void PingTask::Run() {
  IVela* vela = GetVela();
  if (!vela || !vela->IsLoggedIn()) return;
  if (auto* link = vela->GetService<ILinkService>()) link->SendPing();
}
