// What the picture and file windows read and keep in the file service's
// local state (service 1052): the cache from an MD5 to a local file
// ("dfs.db") and the two lists of chat pictures in flight (sent and
// received), copied out as plain records. The real one
// (ui/bridge/file_service_cache_core.cc) calls the file service directly;
// tests install their own with setCurrent (ui/testing/seam_fakes.h).
//
// Without a core object or the file service every read answers empty and
// every write false.
//
// Threads: the GUI thread (the service locks itself; its calls return at
// once, the file system is never asked).
#ifndef UI_BRIDGE_FILE_SERVICE_CACHE_H_
#define UI_BRIDGE_FILE_SERVICE_CACHE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A chat picture in flight.
struct PictureInFlight {
  int64_t serial = 0;  // of the chat message carrying it
  std::string md5;     // lower-case hex
  std::string file_path;
  std::string task_id;  // of its transfer

  bool operator==(const PictureInFlight& other) const = default;
};

class FileServiceCache {
 public:
  virtual ~FileServiceCache() = default;

  // The cached local path of |md5|; nullopt when the cache has none.
  virtual std::optional<std::string> fileByMd5(const std::string& md5) = 0;
  // Stores (or replaces) the path of |md5| in the cache and its file.
  virtual bool saveMd5File(const std::string& md5, const std::string& file_path) = 0;
  // Erases the entry of |md5| from the cache and its file while it still
  // names |file_path|; false when none was erased.
  virtual bool removeMd5File(const std::string& md5, const std::string& file_path) = 0;
  // The in-flight lists: |is_send| picks the send list, else the receive
  // list.
  // The first entry with |serial| and |md5|.
  virtual std::optional<PictureInFlight> findInFlight(int64_t serial, const std::string& md5,
                                                      bool is_send) = 0;
  // The entries of the transfer |task_id| (empty for an empty id).
  virtual std::vector<PictureInFlight> queryInFlight(const std::string& task_id,
                                                     bool is_send) = 0;
  // Erases the first entry with |serial| and |md5|; false when none was.
  virtual bool removeInFlight(int64_t serial, const std::string& md5, bool is_send) = 0;

  // The installed cache, else the core's.
  static FileServiceCache& current();
  static void setCurrent(FileServiceCache* cache);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_FILE_SERVICE_CACHE_H_
