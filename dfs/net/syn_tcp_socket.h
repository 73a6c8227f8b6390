// The blocking socket interface the file-service framing works on, and its
// one implementation, CNonsslSynTcpSocket, which forwards every call to an
// embedded CBaseTcpSocket (see base_tcp_socket.h for what each call does).
//
// Threads: as CBaseTcpSocket, one thread at a time; nothing is called back.
#ifndef DFS_NET_SYN_TCP_SOCKET_H_
#define DFS_NET_SYN_TCP_SOCKET_H_

#include <cstdint>
#include <string>

#include "dfs/net/base_tcp_socket.h"
#include "dfs/net/proxy_info.h"

namespace dfs {

// The blocking socket interface that SyncTcpSocket holds and frames messages over. Each method
// keeps the meaning of the CBaseTcpSocket member of the same name, with IsValid added. GetState
// and GetError are not const here.
class ISynTcpSocket {
 public:
  virtual ~ISynTcpSocket() = default;

  virtual bool Create() = 0;
  virtual bool Connect(const std::string& host, uint16_t port) = 0;
  virtual bool Shutdown() = 0;
  virtual bool Close() = 0;
  virtual void Reset() = 0;
  virtual bool IsValid() = 0;  // a handle is open
  virtual int32_t Send(const void* buffer, int32_t length, int flags) = 0;
  virtual int32_t Receive(void* buffer, int32_t length, int flags) = 0;
  virtual bool SetTimeout(uint32_t ms) = 0;
  virtual bool SetRecvTimeout(uint32_t ms) = 0;
  virtual bool SetSendTimeout(uint32_t ms) = 0;
  virtual bool GetRecvTimeout(uint32_t* ms) = 0;
  virtual bool GetSendTimeout(uint32_t* ms) = 0;
  virtual bool GetTimeout(uint32_t* ms) = 0;
  virtual int32_t GetState() = 0;
  virtual bool LowerState(int32_t state) = 0;
  virtual int32_t GetHandle() = 0;
  virtual void Attach(int32_t handle, bool close_old) = 0;
  virtual void GetPeer(std::string* host, uint32_t* port) = 0;
  virtual bool SetProxy(const ProxyInfo* proxy) = 0;
  virtual bool GetProxy(ProxyInfo* proxy) = 0;
  virtual void SetError(int32_t kind, int32_t err) = 0;
  virtual void GetError(int32_t* kind, int32_t* err) = 0;
};

// Adds no behaviour. State, time-outs, proxy and error all live in the embedded socket_, so a kind
// set through SetError is what GetError returns.
class CNonsslSynTcpSocket : public ISynTcpSocket {
 public:
  // A null |proxy|, the default, means direct connections.
  explicit CNonsslSynTcpSocket(const ProxyInfo* proxy = nullptr) : socket_(proxy) {}

  bool Create() override { return socket_.Create(); }
  bool Connect(const std::string& host, uint16_t port) override {
    return socket_.Connect(host, port);
  }
  bool Shutdown() override { return socket_.Shutdown(); }
  bool Close() override { return socket_.Close(); }
  void Reset() override { socket_.Reset(); }
  // -1 is the value the base socket holds when it has no handle.
  bool IsValid() override { return socket_.GetHandle() != -1; }
  int32_t Send(const void* buffer, int32_t length, int flags) override {
    return socket_.Send(buffer, length, flags);
  }
  int32_t Receive(void* buffer, int32_t length, int flags) override {
    return socket_.Receive(buffer, length, flags);
  }
  bool SetTimeout(uint32_t ms) override { return socket_.SetTimeout(ms); }
  bool SetRecvTimeout(uint32_t ms) override { return socket_.SetRecvTimeout(ms); }
  bool SetSendTimeout(uint32_t ms) override { return socket_.SetSendTimeout(ms); }
  bool GetRecvTimeout(uint32_t* ms) override { return socket_.GetRecvTimeout(ms); }
  bool GetSendTimeout(uint32_t* ms) override { return socket_.GetSendTimeout(ms); }
  bool GetTimeout(uint32_t* ms) override { return socket_.GetTimeout(ms); }
  int32_t GetState() override { return socket_.GetState(); }
  bool LowerState(int32_t state) override { return socket_.LowerState(state); }
  int32_t GetHandle() override { return socket_.GetHandle(); }
  void Attach(int32_t handle, bool close_old) override { socket_.Attach(handle, close_old); }
  void GetPeer(std::string* host, uint32_t* port) override { socket_.GetPeer(host, port); }
  bool SetProxy(const ProxyInfo* proxy) override { return socket_.SetProxy(proxy); }
  bool GetProxy(ProxyInfo* proxy) override { return socket_.GetProxy(proxy); }
  void SetError(int32_t kind, int32_t err) override { socket_.SetError(kind, err); }
  void GetError(int32_t* kind, int32_t* err) override { socket_.GetError(kind, err); }

 private:
  // Owned by value. It cannot be copied, so neither can this wrapper.
  CBaseTcpSocket socket_;
};

}  // namespace dfs

#endif  // DFS_NET_SYN_TCP_SOCKET_H_
