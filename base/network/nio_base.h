// Handler interfaces of the non-blocking sockets (TcpClient, TcpConnection,
// TcpServer, UdpSock). A socket reports readiness to its handler on the I/O
// loop's thread; the handler then reads and writes with plain calls.
#ifndef BASE_NETWORK_NIO_BASE_H_
#define BASE_NETWORK_NIO_BASE_H_

#include <cstddef>

namespace qbase {

class NIOBinaryInputInterface {
 public:
  virtual ~NIOBinaryInputInterface() = default;
  // Bytes read into |buffer|; 0 when nothing could be read (would block,
  // peer closed or error).
  virtual int Read(void* buffer, size_t length) = 0;
};

class NIOBinaryOutputInterface {
 public:
  virtual ~NIOBinaryOutputInterface() = default;
  // Bytes written; the caller keeps the unsent rest and writes it again when
  // it hears OnOutput (0: the socket takes nothing now, "would block").
  // -1: a real error (errno tells which); the connection is broken.
  virtual int Write(const void* buffer, size_t length) = 0;
};

class NIOInputAbleInterface {
 public:
  virtual ~NIOInputAbleInterface() = default;
  // Data is waiting to be read.
  virtual void OnInput() = 0;
};

class NIOOutputAbleInterface {
 public:
  virtual ~NIOOutputAbleInterface() = default;
  // There is room to write again after a short write.
  virtual void OnOutput() = 0;
};

class NIOCloseAbleInterface {
 public:
  virtual ~NIOCloseAbleInterface() = default;
  // The peer closed the connection, the connection failed, or (for a client)
  // the connect failed. Reported once; the socket has no events afterwards.
  virtual void OnClose() = 0;
};

class NIOConnectAbleInterface {
 public:
  virtual ~NIOConnectAbleInterface() = default;
  // The connect completed successfully (reported once).
  virtual void OnConnect() = 0;
};

class NIOServerAbleInterface {
 public:
  virtual ~NIOServerAbleInterface() = default;
  // A new connection; the handler owns |sock| (usually wraps it in a
  // TcpConnection).
  virtual void OnAccept(int sock) = 0;
};

class NIOBinaryStreamInterface : public NIOBinaryInputInterface, public NIOBinaryOutputInterface {};

class NIOConnectionInterface : public NIOInputAbleInterface,
                               public NIOOutputAbleInterface,
                               public NIOCloseAbleInterface {};

class NIOClientInterface : public NIOConnectionInterface, public NIOConnectAbleInterface {};

class NIOBinaryClientInterface : public NIOBinaryStreamInterface, public NIOClientInterface {
 public:
  // Null: the socket's own (overridable) handler operations.
  virtual void SetHandler(NIOClientInterface* handler) = 0;
};

class NIOBinaryConnectionInterface : public NIOBinaryStreamInterface, public NIOConnectionInterface {
 public:
  virtual void SetHandler(NIOConnectionInterface* handler) = 0;
};

// True when |err| only means "not yet" (EAGAIN, EWOULDBLOCK, EINPROGRESS).
// Any other code is logged at detail level as "[qbase::would_block] err_code:N".
bool WouldBlock(int err);

}  // namespace qbase

#endif  // BASE_NETWORK_NIO_BASE_H_
