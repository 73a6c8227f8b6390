// The download side of the stand-in file service: a standin::HttpServer
// handler for "/fs/display/?file=FID[&gid=G]" that answers the stored bytes
// of a complete file, or 404 for an unknown id or the wrong group (a group
// file asked for without its group, or a personal file asked for with one).
//
// Test controls shape the answers (500 or another status, a redirect, a slow
// drip, a stall); the HttpServer's own recorder keeps the requests. All
// methods are thread-safe; the handler runs on the HTTP server's thread.
#ifndef TOOLS_STANDIN_FILE_DOWNLOAD_H_
#define TOOLS_STANDIN_FILE_DOWNLOAD_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/standin/http_server.h"
#include "tools/standin/recorder.h"

namespace standin {

class FileStore;

constexpr char kDownloadPath[] = "/fs/display/";

// One control; the first one (in the order added) applies to a download,
// and one whose |times| is used up is removed.
struct DownloadControl {
  int times = -1;                      // downloads it applies to; -1 = all
  int status = 0;                      // >= 400: answer this status, no file
  int redirect = 0;                    // 301/302/303/307: redirect ...
  std::string location;                // ... to here ("" = the same URL again)
  size_t drip_bytes = 0;               // send the file in pieces of this size ...
  std::chrono::milliseconds drip_pause{0};  // ... with this pause between them
  int64_t stall_after = -1;            // >= 0: send this many bytes, then nothing
  std::chrono::milliseconds delay{0};  // answer this much later
};

class FileDownloads {
 public:
  explicit FileDownloads(const FileStore* store);

  // Serves kDownloadPath (and "/fs/display") on |server|.
  void Install(HttpServer* server);
  HttpResponse Answer(const HttpRequest& request);

  void AddControl(const DownloadControl& control);
  void ClearControls();

 private:
  const FileStore* store_;
  ControlList<DownloadControl> controls_;
};

}  // namespace standin

#endif  // TOOLS_STANDIN_FILE_DOWNLOAD_H_
