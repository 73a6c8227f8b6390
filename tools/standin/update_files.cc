/*
 * Turns an UpdateFile into styled JSON text and registers that text on an HttpServer as a fixed
 * 200 text/plain reply at the file's path.
 */
#include "tools/standin/update_files.h"

#include <json/json.h>

namespace standin {

std::string UpdateFileJson(const UpdateFile& file) {
  Json::Value root(Json::objectValue);
  // The cast makes JsonCpp store the build number through its 64-bit integer overload.
  root["version"] = static_cast<Json::Int64>(file.version);
  root["update_url"] = file.update_url;
  root["software_version"] = file.software_version;
  return Json::StyledWriter().write(root);
}

void ServeUpdateFile(HttpServer* server, const UpdateFile& file) {
  server->Handle(file.path, HttpServer::Fixed(200, UpdateFileJson(file), "text/plain"));
}

}  // namespace standin
