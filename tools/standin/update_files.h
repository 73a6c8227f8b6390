// The update files of the stand-in: what the client fetches before login to
// learn whether a newer build exists. One JSON file per platform,
//   {"software_version": "...", "update_url": "...", "version": N}
// served by an HttpServer at the platform's path ("/mac/update.txt" for the
// desktop, "/ipad/update.txt" for the tablet unless told otherwise).
//
//   standin::UpdateFile mac;
//   mac.version = 1024;
//   mac.update_url = "http://127.0.0.1:8080/zem-1024.dmg";
//   mac.software_version = "1.0.24";
//   standin::ServeUpdateFile(&server, mac);
#ifndef TOOLS_STANDIN_UPDATE_FILES_H_
#define TOOLS_STANDIN_UPDATE_FILES_H_

#include <cstdint>
#include <string>

#include "tools/standin/http_server.h"

namespace standin {

constexpr char kDesktopUpdatePath[] = "/mac/update.txt";
constexpr char kTabletUpdatePath[] = "/ipad/update.txt";

struct UpdateFile {
  std::string path = kDesktopUpdatePath;
  int64_t version = 0;  // the newest build number
  std::string update_url;
  std::string software_version;
};

// The file's JSON text.
std::string UpdateFileJson(const UpdateFile& file);

// Serves |file| at its path (replacing what was served there).
void ServeUpdateFile(HttpServer* server, const UpdateFile& file);

}  // namespace standin

#endif  // TOOLS_STANDIN_UPDATE_FILES_H_
