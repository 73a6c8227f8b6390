// The file-service protocol's socket: whole messages framed by a 4-byte
// big-endian length, an optional send buffer that gathers frames into one
// send, and cancellation through a continue flag.
//
//   SyncTcpSocket socket(kSyncSocketPlain);
//   socket.Create();
//   socket.SetContinueFlag(&task_continue);   // cleared by another thread to cancel
//   socket.Connect(host, port);
//   socket.SendData(stanza, true);
//   socket.RecvData(&reply, 1024, nullptr);
//
// Threads: a socket belongs to the thread that uses it (a file-service
// worker); only the continue flag is written from elsewhere. A cancel takes
// effect at the next send or receive, or when a blocked one returns by its
// time-out. Nothing is called back.
//
// The log (level 14) shows every message sent and received, with the
// content of a <password> element blanked.
#ifndef DFS_NET_SYNC_TCP_SOCKET_H_
#define DFS_NET_SYNC_TCP_SOCKET_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dfs/net/proxy_info.h"
#include "dfs/net/syn_tcp_socket.h"

namespace dfs {

enum SyncSocketKind : int32_t {
  kSyncSocketPlain = 1,   // a CNonsslSynTcpSocket
  kSyncSocketSecure = 2,  // no implementation: holds no socket
};

// The largest message a whole-message receive accepts. A longer announced
// length is refused before anything is allocated and the connection closed.
constexpr uint32_t kMaxMessageSize = 16u << 20;

class SyncTcpSocket {
 public:
  // Kind 1 makes a plain socket with |proxy| (may be null); any other kind
  // holds none, and every call then returns -1, 0 or false.
  explicit SyncTcpSocket(int32_t kind, const ProxyInfo* proxy = nullptr);
  ~SyncTcpSocket();
  SyncTcpSocket(const SyncTcpSocket&) = delete;
  SyncTcpSocket& operator=(const SyncTcpSocket&) = delete;

  // The flag every send and receive checks first (null: never cancelled).
  // Not owned; must outlive the calls. A cleared flag makes the call set
  // error kind 19 and return 0.
  void SetContinueFlag(const std::atomic<bool>* flag) { continue_flag_ = flag; }

  // Frames |data| (length, then bytes). Without |flush| the frame waits in
  // the send buffer and its size (data + 4) is returned. With |flush| the
  // buffer and the frame go out, every byte, and the count sent is
  // returned; -1 on failure (see GetError), 0 when cancelled.
  int32_t SendData(const std::string& data, bool flush);
  int32_t SendData(const char* data, size_t length, bool flush);

  // Reads one message into |out| (emptied first).
  //  - |max| <= 0: the whole message, whatever its length up to
  //    kMaxMessageSize; returns its length, 0 for an empty message or on
  //    failure.
  //  - |max| > 0: a message of 1..max bytes; returns its length. A longer
  //    announced length (or 0) gives 0 with |*length| = max; a longer one
  //    also closes the connection, which is out of step. A failed length
  //    read gives 0 with |*length| = 0.
  // |length| may be null.
  int32_t RecvData(std::string* out, int32_t max, uint32_t* length);
  // Reads exactly |n| bytes: n, or 0 on failure or cancel.
  int32_t RecvRaw(void* buffer, int32_t n);

  bool Create();
  bool Connect(const std::string& host, uint16_t port);
  bool Shutdown();
  bool Close();
  void Reset();
  bool IsValid();
  bool SetTimeout(uint32_t ms);
  bool SetRecvTimeout(uint32_t ms);
  bool SetSendTimeout(uint32_t ms);
  int32_t GetState();
  bool SetProxy(const ProxyInfo* proxy);
  void SetError(int32_t kind, int32_t err);
  void GetError(int32_t* kind, int32_t* err);

 private:
  bool Cancelled();
  int32_t SendBuffered();
  // Reads exactly |n| bytes: true, or false on failure or cancel.
  bool ReadExactly(char* buffer, size_t n);
  // Closes the connection after a refused length (kind 7, EMSGSIZE).
  void Refuse(uint32_t announced);

  std::unique_ptr<ISynTcpSocket> socket_;
  const std::atomic<bool>* continue_flag_ = nullptr;
  std::string send_buffer_;
};

// |text| with the content of every <password> element blanked, for the log.
std::string BlankCredentials(const std::string& text);

}  // namespace dfs

#endif  // DFS_NET_SYNC_TCP_SOCKET_H_
