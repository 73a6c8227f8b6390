// Common base of the engine's links, and the framed TCP stream they talk
// over. Everything here runs on the engine thread; socket events arrive on
// the engine's I/O loop.
#ifndef PPN_PPN_CONTROL_LINK_LINK_BASE_H_
#define PPN_PPN_CONTROL_LINK_LINK_BASE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/network/nio_base.h"
#include "base/network/nio_base_tcp_libevent.h"
#include "base/framework/ref_counted.h"
#include "ppn/ppn_frame.h"
#include "ppn/ppn_object.h"
#include "ppn/ppn_packets.h"
#include "ppn/ppn_sys.h"
#include "ppn/session_data.h"

struct event_base;

namespace ppn {

class PPNControlImpl;

// One TCP connection cut into ppn frames: an outgoing client or a socket the
// listener accepted. The link that owns it is its socket's event handler.
class PPNTcpIO : public Object {
 public:
  // Bytes asked of the socket per read. Larger than one full data packet
  // (16 KiB and its header), so a busy stream costs one read per dozen
  // packets rather than one or two per packet.
  static constexpr size_t kReadChunk = 262144;

  // Starts a non-blocking connect; throws NException (code 1) when the
  // connect fails at once.
  PPNTcpIO(event_base* base, const std::string& host, uint16_t port, qbase::NIOClientInterface* handler);
  // Takes an accepted socket.
  PPNTcpIO(event_base* base, int accepted, qbase::NIOConnectionInterface* handler);
  ~PPNTcpIO() override;

  const char* name() const override { return "ppntcpio"; }
  void ConsoleSet(const std::string&, const std::string&) override {}
  std::string ConsoleQuery(const std::string&) override { return std::string(); }

  // Takes one whole frame off the stream: true with the header and the
  // (still enciphered) body. Throws NException (code 1) for a frame over
  // 4 MiB or one shorter than its header.
  bool ReadPacket(Header* header, std::string* body);
  // As ReadPacket, without copying the body: |*body| points into the receive
  // buffer and stays valid until the next NextPacket or ReadPacket call, or
  // the object's end.
  bool NextPacket(Header* header, const char** body, size_t* body_length);
  // True when everything went to the socket at once; the rest (or all of it
  // while earlier bytes wait) is kept and written by Flush.
  bool Send(const char* data, size_t length);
  // Writes pending bytes; true when none remain.
  bool Flush();
  // Room for |bytes| of pending output without growing (a bulk sender's
  // flow-control limit), so a transfer does not copy its backlog as it grows.
  void ReserveOutput(size_t bytes) { output_.reserve(bytes); }

  size_t PendingOutput() const { return output_.size() - output_offset_; }
  // errno of the first write the socket failed (the peer reset it, say), 0
  // while none failed. Nothing more goes out after such a failure.
  int WriteError() const { return write_error_; }
  size_t BufferedInput() const { return input_end_ - input_begin_ - taken_; }
  // Arms (true) or disarms the read event.
  void SetReading(bool on);

 private:
  int Read(void* buffer, size_t length);
  int Write(const void* data, size_t length);

  std::unique_ptr<qbase::TcpClient> client_;
  std::unique_ptr<qbase::TcpConnection> connection_;
  // Received bytes live in input_[input_begin_, input_end_); the first
  // taken_ of them belong to the packet handed out last.
  std::unique_ptr<char[]> input_;
  size_t input_capacity_ = 0;
  size_t input_begin_ = 0;
  size_t input_end_ = 0;
  size_t taken_ = 0;
  std::string output_;
  size_t output_offset_ = 0;
  int write_error_ = 0;
};

// Base of the command, fetch and data links.
class LinkBase : public Object, public qbase::RefCount, public qbase::NIOClientInterface {
 public:
  using Handler = std::function<void(const Header&, const std::string&)>;

  LinkBase(PPNControlImpl* control, Sys* sys);
  ~LinkBase() override;

  // A datagram for this link from the shared UDP socket (body as received).
  virtual void OnPacket(uint32_t ip, uint16_t port, const Header& header, const char* body,
                        size_t size) = 0;
  // Tells the upper layer and the control that the link ended (not when
  // |quiet|: then only the statistics).
  virtual void CloseReport(uint32_t code, const std::string& message, bool quiet) = 0;
  virtual void RegisterCommands() = 0;

  // Socket events: nothing by default.
  void OnConnect() override {}
  void OnClose() override {}
  void OnInput() override {}
  void OnOutput() override {}

  // Makes the link's TCP connection (dropping the old one); false for a
  // missing host, port 0 or a connect that fails at once.
  bool CreateTcpClient(const std::string& host, uint16_t port);
  // Deciphers |body| and calls the command's handler; throws NException
  // (code 1) on a decrypt or crc failure ("decrypt error ...", the key shown
  // by fingerprint only) and for a command without a handler.
  void HandlePacket(int method, const std::string& key, const Header& header, const char* body,
                    size_t size);

  PPNTcpIO* tcp() const { return tcp_.get(); }

 protected:
  void AddHandler(uint16_t command, const char* name, Handler handler);
  void AddName(uint16_t command, const char* name) { names_[command] = name; }

  PPNControlImpl* control_;
  Sys* sys_;
  std::unique_ptr<PPNTcpIO> tcp_;
  std::map<uint16_t, Handler> handlers_;
  std::map<uint16_t, std::string> names_;
};

// What the control calls on every data link.
class DataLinkBase : public LinkBase {
 public:
  DataLinkBase(PPNControlImpl* control, Sys* sys, SessionData* session);
  ~DataLinkBase() override;

  // Bytes taken (0: later, after OnNotifySend), or 0xFFFFFFFF without a socket.
  virtual uint32_t send(const char* data, uint32_t size) = 0;
  // Bytes delivered (whole packets only).
  virtual uint32_t recv(char* buffer, uint32_t capacity) = 0;
  virtual void finish() = 0;
  virtual void SendUlpExtendMessage(const PPNProperty& message) = 0;

  SessionData* session() const { return session_.get(); }

 protected:
  // The notify registered for the session's handle, or null.
  PPNNotify* Notify() const;
  // "ulp_extend_message" / "sender_progress": to the handle's notify, or to
  // every registered notify when the handle is empty.
  void SendEvent(const std::string& event, const PPNProperty& props);

  qbase::scoped_refptr<SessionData> session_;
  uint32_t lastSentTsn = 0;
  uint32_t lastRecvTsn = 0;
};

}  // namespace ppn

#endif  // PPN_PPN_CONTROL_LINK_LINK_BASE_H_
