// The file service's local bookkeeping for test fakes that only script the
// transfers: nothing is stored and nothing is found (a look-up answers
// false, a save true), and the server settings are the defaults. A fake
// derives from it and implements the transfer requests.
//
// Threads: as the fake's own rules; it keeps no state.
#ifndef BIZ_SERVICE_DFS_TESTING_DFS_STORE_STUB_H_
#define BIZ_SERVICE_DFS_TESTING_DFS_STORE_STUB_H_

#include <cstdint>
#include <string>
#include <vector>

#include "biz/service/dfs/dfs_service.h"

class DfsStoreStub : public IDfsService {
 public:
  bool GetFileByMd5(const std::string&, Md5FileInfo*) override { return false; }
  bool SaveMd5File(const Md5FileInfo&) override { return true; }
  bool FindTransFileInfo(int64_t, const std::string&, bool, TransFileInfo*) override { return false; }
  bool QueryTransFileInfo(const std::string&, bool, std::vector<TransFileInfo>*) override {
    return false;
  }
  bool AddTransFileInfo(const TransFileInfo&, bool) override { return true; }
  bool UpdateTransFileInfo(const std::string&, const std::string&, const std::string&,
                           bool) override {
    return false;
  }
  bool RemoveTransFileInfo(int64_t, const std::string&, bool) override { return false; }
  void SetServerSettings(const DfsServerSettings&) override {}
  DfsServerSettings GetServerSettings() override { return {}; }
};

#endif  // BIZ_SERVICE_DFS_TESTING_DFS_STORE_STUB_H_
