// The upload server of the stand-in file service.
//
// Plain TCP; every message both ways is a 4-byte big-endian length and that
// many bytes: an XML stanza, or the raw bytes of one chunk of a file. One
// thread per connection reads a stanza, answers it and reads the next:
//
//   <verify>            checks <user>/<password> (the lower-case hex MD5 of
//                       the password) with Accounts::Check; answers
//                       <success cid=..> with capacity, spaceused, sizelimit
//                       or <error><code>N</code><name>text</name></error>
//   iq si preparesend   de-duplicates by (product, group, md5, size) and
//                       answers status 'ready' with a <file> (exist,
//                       existlen = bytes already held, dupname, Base64 name)
//                       holding uri, url and expiretime
//   iq si send          checks the range against the bytes held and answers
//                       'ready'; then per <transfer> header and data frame
//                       <iq type='ok'/>, and <iq type='finish'/> once the
//                       whole file's MD5 equals the prepared hash
//   iq si list, getfileinfo   answer <file> elements under iq si
//   iq si delete, release     answer <file fid= delStatus=/> under iq
//   iq si checkuri      answers <file exist= finish=><lack offset=/></file>
//   iq logout / noop    logout closes the connection; neither is answered
//
// Files are stored by FileStore under ids the server chooses. Every value
// written into a reply is escaped. Replies to verify, preparesend and send
// stay within 1,024 bytes and delete/release within 2,048.
//
// Faults close only the connection concerned (after an error reply where
// one can be given): a length word of 0 or above kMaxFrame, bad XML, a
// data frame without a transfer header, a data frame larger than what is
// left of the file. An unknown stanza gets an error reply.
//
// Test controls shape the answers; the recorder keeps every stanza, every
// data frame's size and every reply. All public methods are thread-safe.
#ifndef TOOLS_STANDIN_FILE_SERVER_H_
#define TOOLS_STANDIN_FILE_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin/file_store.h"
#include "tools/standin/recorder.h"

namespace tinyxml2 {
class XMLElement;
}

namespace standin {

class Accounts;

struct FileServerOptions {
  uint64_t capacity = 4ull << 30;  // bytes per account
  uint64_t size_limit = 0;         // bytes per file; 0 = the capacity
  std::string store_folder;        // "" = a fresh temporary folder, removed at Stop
  // Start of the download URLs handed out ("http://127.0.0.1:PORT"); the
  // URL is this + "/fs/display/?file=" + fid.
  std::string download_base;
};

// One test control. The first matching control (in the order added)
// applies; one whose |times| is used up is removed.
struct FileControl {
  // "verify", "preparesend", "send", "transfer" (the answer to each data
  // frame), "list", "getfileinfo", "delete", "release", "checkuri"; "" = any.
  std::string stanza;
  int times = -1;  // matching stanzas it applies to; -1 = all
  std::chrono::milliseconds delay{0};  // answer this much later
  bool close = false;                  // close the connection instead of answering
  int error_code = -1;                 // >= 0: answer an error with this code
  bool forbidsend = false;             // verify: <success forbidsend='true'>
  std::string status;                  // preparesend, send: this status, not "ready"
  std::optional<bool> exist;           // preparesend: override the answer's values
  std::optional<bool> dupname;
  std::optional<uint64_t> existlen;
  int cut_after_chunks = -1;           // send: store N data frames, then close unanswered
  size_t pad_to = 0;                   // list, getfileinfo: an XML comment makes the reply this long
};

struct FileEvent {
  enum class Kind { kStanza, kData, kReply };
  uint64_t connection = 0;  // 1, 2, ... in accept order
  Kind kind = Kind::kStanza;
  std::string text;         // the stanza or reply (empty for data)
  size_t size = 0;          // bytes of the message (without the length word)
};

struct FileServerStats {
  uint64_t accepted = 0;
  uint64_t closed_for_faults = 0;
  uint64_t files_completed = 0;
};

class FileServer {
 public:
  // Larger length words close the connection.
  static constexpr uint32_t kMaxFrame = (16u << 20) + 1024;
  static constexpr size_t kMaxConnections = 256;

  explicit FileServer(const Accounts* accounts);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // Opens the store and listens on |host|:|port| (0 = ephemeral).
  bool Start(const std::string& host, uint16_t port, const FileServerOptions& options,
             std::string* error);
  // Closes every connection, joins the threads and closes the store.
  void Stop();
  bool running() const { return running_.load(); }
  uint16_t port() const { return port_; }

  FileStore& store() { return store_; }
  void SetDownloadBase(const std::string& base);

  // --- Test controls ---
  void AddControl(const FileControl& control);
  void ClearControls();
  // Writes every reply in pieces of |bytes| with |pause| between (0: whole).
  void SetSplitWrites(size_t bytes, std::chrono::milliseconds pause = std::chrono::milliseconds(1));

  // --- Recorder ---
  std::vector<FileEvent> Events() const;
  void ClearEvents();
  void SetRecording(bool on);
  bool WaitForEvents(const std::function<bool(const std::vector<FileEvent>&)>& pred,
                     std::chrono::milliseconds timeout) const;

  size_t ConnectionCount();
  FileServerStats stats() const;

 private:
  struct Conn;
  class ChunkSink;
  void AcceptLoop();
  void Serve(Conn* c);
  void ReapLocked(bool all);
  // Fills |ctl| with the control for |stanza| (a no-op control when none
  // matches) and waits its delay. False: close the connection unanswered.
  bool Gate(const std::string& stanza, FileControl* ctl);
  void Record(const Conn* c, FileEvent::Kind kind, std::string text, size_t size);
  // Waits |delay| unless the server stops first; false when stopping.
  bool Pause(std::chrono::milliseconds delay);

  bool Reply(Conn* c, const std::string& text);
  bool HandleStanza(Conn* c, const std::string& text);
  bool HandleData(Conn* c, uint32_t length);
  bool Verify(Conn* c, const tinyxml2::XMLElement* root);
  bool PrepareSend(Conn* c, const tinyxml2::XMLElement* iq, const tinyxml2::XMLElement* si);
  bool Send(Conn* c, const tinyxml2::XMLElement* iq, const tinyxml2::XMLElement* si);
  bool ListFiles(Conn* c, const tinyxml2::XMLElement* iq, const tinyxml2::XMLElement* si, bool one);
  bool DeleteFiles(Conn* c, const tinyxml2::XMLElement* iq, const tinyxml2::XMLElement* si, bool release);
  bool CheckUri(Conn* c, const tinyxml2::XMLElement* iq, const tinyxml2::XMLElement* si);
  void EndSend(Conn* c);
  void Fault(Conn* c, const char* why);

  const Accounts* accounts_;
  FileStore store_;
  FileServerOptions options_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::thread accept_thread_;
  std::atomic<bool> running_{false};

  std::mutex conns_mutex_;
  std::list<std::unique_ptr<Conn>> conns_;
  uint64_t next_conn_id_ = 1;

  std::mutex mutex_;  // options, write modes, stopping
  std::condition_variable stop_cv_;
  size_t split_bytes_ = 0;
  std::chrono::milliseconds split_pause_{1};
  ControlList<FileControl> controls_;
  Recorder<FileEvent> events_;

  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> faults_{0};
  std::atomic<uint64_t> completed_{0};
};

}  // namespace standin

#endif  // TOOLS_STANDIN_FILE_SERVER_H_
