// The file service's cache and in-flight lists, read through the service.
#include "ui/bridge/file_service_cache.h"

#include "biz/core/vela.h"
#include "biz/service/dfs/dfs_service.h"

namespace {

// Copies the core's transfer record field by field into the plain record, in the order serial,
// md5, path, task id that PictureInFlight's aggregate initialisation expects.
PictureInFlight FromCore(const TransFileInfo& info) {
  return {info.serial_id, info.md5, info.file_path, info.task_id};
}

// Each method looks the file service up again on every call, so a service that comes or goes
// between calls is seen at once; a missing service gives the empty or false answer.
class CoreFileServiceCache : public FileServiceCache {
 public:
  std::optional<std::string> fileByMd5(const std::string& md5) override {
    auto* dfs = GetService<IDfsService>();
    Md5FileInfo info;
    if (!dfs || !dfs->GetFileByMd5(md5, &info)) return std::nullopt;
    return info.file_path;
  }

  bool saveMd5File(const std::string& md5, const std::string& file_path) override {
    auto* dfs = GetService<IDfsService>();
    return dfs && dfs->SaveMd5File(Md5FileInfo{md5, file_path});
  }

  bool removeMd5File(const std::string& md5, const std::string& file_path) override {
    auto* dfs = GetService<IDfsService>();
    return dfs && dfs->RemoveMd5File(Md5FileInfo{md5, file_path});
  }

  std::optional<PictureInFlight> findInFlight(int64_t serial, const std::string& md5,
                                              bool is_send) override {
    auto* dfs = GetService<IDfsService>();
    TransFileInfo info;
    if (!dfs || !dfs->FindTransFileInfo(serial, md5, is_send, &info)) return std::nullopt;
    return FromCore(info);
  }

  std::vector<PictureInFlight> queryInFlight(const std::string& task_id, bool is_send) override {
    auto* dfs = GetService<IDfsService>();
    std::vector<TransFileInfo> infos;
    // Without the service the vector stays empty, so the loop adds nothing and the answer is an
    // empty list.
    if (dfs) dfs->QueryTransFileInfo(task_id, is_send, &infos);
    std::vector<PictureInFlight> out;
    for (const TransFileInfo& info : infos) out.push_back(FromCore(info));
    return out;
  }

  bool removeInFlight(int64_t serial, const std::string& md5, bool is_send) override {
    auto* dfs = GetService<IDfsService>();
    return dfs && dfs->RemoveTransFileInfo(serial, md5, is_send);
  }
};

FileServiceCache* g_installed = nullptr;

}  // namespace

FileServiceCache& FileServiceCache::current() {
  static CoreFileServiceCache core;
  // The core object is built on the first call and kept for the process. The installed pointer is
  // checked on every call, so setCurrent takes effect at once.
  return g_installed ? *g_installed : core;
}

void FileServiceCache::setCurrent(FileServiceCache* cache) { g_installed = cache; }
