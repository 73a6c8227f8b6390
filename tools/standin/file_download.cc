/*
 * Answers the file service's HTTP downloads. Install routes both download paths to Answer, which
 * takes at most one pending test control per request. Depending on that control, Answer refuses
 * with a status, redirects, or serves the stored file with optional drip, stall and delay
 * settings. The file id comes from the "file" query parameter, unwrapped by InnerFileId when it is
 * itself a download URL, and the "gid" parameter must equal the stored file's group. The response
 * carries an open descriptor of the stored file instead of its bytes.
 */
#include "tools/standin/file_download.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "tools/standin/file_store.h"
#include "tools/standin/log.h"

namespace standin {

namespace {

HttpResponse Plain(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.AddHeader("Content-Type", "text/plain");
  return r;
}

// An offline file's offer names it by its whole download URL, which the
// client passes as the file id: "http://host[:port]/fs/display/?file=ID".
// Such an id stands for ID; any other id is itself.
std::string InnerFileId(const std::string& fid) {
  const size_t scheme = fid.find("://");
  if (scheme == std::string::npos) return fid;
  const size_t path = fid.find('/', scheme + 3);
  const size_t q = fid.find('?', scheme + 3);
  if (path == std::string::npos || q == std::string::npos || q < path) return fid;
  const std::string route = fid.substr(path, q - path);
  if (route != kDownloadPath && route != "/fs/display") return fid;
  HttpRequest inner;
  inner.query = fid.substr(q + 1);
  auto params = inner.QueryParams();
  // A URL without a file parameter gives "", which Answer treats as an unknown file.
  return params.count("file") ? params["file"] : std::string();
}

}  // namespace

FileDownloads::FileDownloads(const FileStore* store) : store_(store) {}

void FileDownloads::Install(HttpServer* server) {
  auto handler = [this](const HttpRequest& req) { return Answer(req); };
  server->Handle(kDownloadPath, handler);
  server->Handle("/fs/display", handler);
}

void FileDownloads::AddControl(const DownloadControl& control) { controls_.Add(control); }

void FileDownloads::ClearControls() { controls_.Clear(); }

HttpResponse FileDownloads::Answer(const HttpRequest& req) {
  if (req.method != "GET" && req.method != "HEAD") return Plain(405, "GET only");
  DownloadControl ctl;
  // The predicate accepts any control, so the first pending one applies. With none pending, ctl
  // keeps its defaults (status 0, redirect 0) and the file branch runs.
  controls_.Take([](const DownloadControl&) { return true; }, &ctl);
  HttpResponse r;
  if (ctl.status >= 400) {
    r = Plain(ctl.status, "refused by a test control");
  } else if (ctl.redirect > 0) {
    std::string host = req.Header("Host");
    // The control's location wins. Otherwise the redirect points to the same URL: absolute when
    // the request has a Host header, or just the request URI when it does not.
    std::string location = !ctl.location.empty() ? ctl.location
                           : host.empty()         ? req.uri
                                                  : "http://" + host + req.uri;
    r = Plain(ctl.redirect, "moved");
    r.AddHeader("Location", location);
  } else {
    auto params = req.QueryParams();
    std::string fid = InnerFileId(params["file"]);
    // A missing gid counts as "", so a personal file (empty group) matches only when no gid is
    // given, and a group file only with its exact gid.
    std::string gid = params.count("gid") ? params["gid"] : "";
    StoredFile f;
    if (fid.empty() || !store_->Find(fid, &f) || !f.complete) return Plain(404, "no such file");
    if (gid != f.group) {
      SLOG(kStandinInfo, "files: download of %s with the wrong group refused", fid.c_str());
      return Plain(404, "no such file");
    }
    // Sent straight from the stored file (drips and stalls read it into
    // memory): a large download costs no 256 MiB buffer per request.
    int fd = open(store_->PathOf(f).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Plain(500, "cannot read the file");
    auto file = std::make_shared<const FileBody>(fd, f.size);
    struct stat st;
    // Comparing the opened file with the store's record means a file replaced or shortened on disk
    // answers 500 instead of a short body.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != f.size)
      return Plain(500, "the stored file changed size");
    r.file = std::move(file);
    r.status = 200;
    r.AddHeader("Content-Type", "application/octet-stream");
    r.drip_bytes = ctl.drip_bytes;
    r.drip_pause = ctl.drip_pause;
    r.stall_after = ctl.stall_after;
  }
  // The delay applies to status refusals, redirects and served files alike; the early 405, 404 and
  // 500 returns above leave before it.
  r.delay = ctl.delay;
  return r;
}

}  // namespace standin
