// What the file-service protocol's replies fill in, and its result codes.
// Plain values; any thread may hold them.
#ifndef DFS_NMMP_NMMP_RECORDS_H_
#define DFS_NMMP_NMMP_RECORDS_H_

#include <cstdint>
#include <string>

namespace dfs {

// Result codes of the protocol operations. Any other result is the socket's
// error kind (dfs/net/base_tcp_socket.h) after a failed send or receive.
enum NmmpResult : int32_t {
  kNmmpOk = 0,
  kNmmpCancelled = -10002,     // the continue flag was clear at a check
  kNmmpNotReady = 2,           // preparesend answered a status other than "ready"
  kNmmpFileChanged = 10004,    // the local file cannot be opened or changed size
  kNmmpVerifyRejected = 20002,
  kNmmpBadReply = 20003,       // not connected, an unexpected reply, or an error reply
  kNmmpVerifyBadRequest = 20004,
  kNmmpVerifyCode2xx = 20006,
  kNmmpVerifyServerError = 20007,
  kNmmpVerify412 = 20008,
  kNmmpVerifyForbidSend = 20009,
  kNmmpVerify416 = 20010,
  kNmmpVerify625 = 20011,
  kNmmpVerifyUnknownCode = 20042,
  kNmmpReplyTooLarge = 20043,  // a reply announced more bytes than the cap allows
};

struct DfsVerifyInfo {
  int32_t code = 0;        // the server's "code" of an error reply, else 0
  std::string error;       // the error text of an error reply
  uint64_t capacity = 0;   // bytes
  uint64_t spaceused = 0;
  uint64_t sizelimit = 0;
};

struct DfsUploadInfo {
  bool exist = false;      // the server already holds the whole file
  bool dupname = false;    // the server gave the file another name
  int64_t expiretime = 0;
  uint64_t existlen = 0;   // bytes the server holds: where the upload resumes
  std::string uri;         // the file id
  std::string url;
  std::string name;        // the name the server uses
  std::string error;
};

struct DfsFileInfo {
  std::string name;
  std::string localpath;
  uint64_t size = 0;
  uint64_t existlen = 0;
  int64_t expiretime = 0;
  int64_t createtime = 0;
  bool complete = false;
  bool dupname = false;
  std::string fid;
  std::string url;
  std::string owner;
};

}  // namespace dfs

#endif  // DFS_NMMP_NMMP_RECORDS_H_
