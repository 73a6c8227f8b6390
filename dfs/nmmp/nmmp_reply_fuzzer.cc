// Feeds arbitrary bytes to every parser of file-service replies. They must
// neither crash nor read past the input; a list parse keeps its invariant
// (complete only when size equals existlen).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dfs/nmmp/nmmp_stanzas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  std::string cid, error;
  dfs::DfsVerifyInfo verify;
  dfs::ParseVerifyReply(reply, &cid, &verify, nullptr);
  dfs::DfsUploadInfo upload;
  dfs::ParsePrepareSendReply(reply, "name", &upload);
  std::vector<dfs::DfsFileInfo> files;
  dfs::ParseFileListReply(reply, true, nullptr, &files);
  for (const dfs::DfsFileInfo& f : files) {
    if (f.complete && f.size != f.existlen) abort();
  }
  std::map<std::string, bool> results;
  dfs::ParseDeleteReply(reply, nullptr, &results);
  bool exist = false, finish = false;
  uint64_t lack = 0;
  dfs::ParseCheckUriReply(reply, &exist, &finish, &lack);
  dfs::ParseChunkReply(reply, &error);
  dfs::ParseFinishReply(reply, &error);
  if (dfs::CleanUrl(reply).find('&') != std::string::npos) abort();
  return 0;
}
