// zem-cli's "dfs" commands: offline files (type 7) through the file service
// (1052), as the file-transfer window sends and fetches them.
//
//   dfs server HOST PORT DOWNLOAD_HOST[:PORT]   where the file service is
//                                              (upload server, its port, the
//                                              HTTP download server)
//   dfs upload PATH                            upload a local file
//   dfs list                                   the offline files held
//   dfs download FID PATH                      fetch a file by its id
//   dfs delete FID                             delete a file on the server
//   dfs cancel TASK                            stop a running transfer
//
// Lines printed (each through the print function):
//   dfs task TASK upload|list|download|delete  a request was posted
//   dfs uploaded TASK FID SIZE MD5             an upload finished
//   dfs file TASK FID SIZE NAME                one per listed file, then
//   dfs listed TASK N
//   dfs downloaded TASK PATH
//   dfs deleted TASK
//   dfs cancelled TASK                         a cancel found the task
//   dfs failed TASK CODE                       a transfer or request ended
//                                              with this code
//   ok dfs server HOST PORT DOWNLOAD_HOST
//   error dfs: TEXT                            bad usage or a refused request
//
// A task's "dfs task" line comes before any report of that task: a report
// that arrives while its request is still being posted (a small download
// may end first) is held and printed right after the task line.
//
// Threads: Run on the shell's thread; the transfer reports print from the
// file service's workers, so the print function must be thread-safe. The
// object must outlive the file service's tasks: its destructor detaches
// them (CancelCallbackTasks), and logging out stops them.
#ifndef TOOLS_CLI_DFS_COMMANDS_H_
#define TOOLS_CLI_DFS_COMMANDS_H_

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dfs/task/dfs_callback.h"

class IDfsService;

namespace zem_cli {
class Shell;
}

class DfsCommands final : public dfs::IDfsCallback {
 public:
  using Print = std::function<void(const std::string& line)>;

  explicit DfsCommands(Print print) : print_(std::move(print)) {}
  ~DfsCommands();
  DfsCommands(const DfsCommands&) = delete;
  DfsCommands& operator=(const DfsCommands&) = delete;

  // Adds the "dfs" command to |shell|, printing through it; the commands
  // live as long as the shell.
  static void Install(zem_cli::Shell* shell);

  // One command; |args| are the words after "dfs". False for bad usage or
  // a refused request (an "error dfs:" line says why).
  bool Run(const std::vector<std::string>& args);

  static const char* Usage();

  // dfs::IDfsCallback
  void OnGenerateMD5(const std::string& task_id, int32_t percent, const std::string& md5) override;
  void OnGenerateUri(const std::string& task_id, const dfs::DfsUploadInfo& info) override;
  void OnTransferProgress(const std::string& task_id, uint64_t transferred,
                          uint64_t total) override;
  void OnSendFile(const std::string& task_id, const dfs::DfsFileInfo* info,
                  uint32_t error) override;
  void OnRecvFile(const std::string& task_id, const std::string& local_path,
                  uint32_t error) override;
  void OnGetFileInfoList(const std::string& task_id, const std::vector<dfs::DfsFileInfo*>* files,
                         uint32_t error) override;
  void OnDeleteFile(const std::string& task_id, uint32_t error) override;
  void OnTaskCanceled(const std::string& task_id) override;

 private:
  // The file service, registered on first use (a logged-in core).
  IDfsService* Service();
  bool Posted(int32_t code, const std::string& task_id, const char* what);
  bool Fail(const std::string& text);
  // Prints |line| of |task_id| now, or holds it until the task's line is out.
  void Report(const std::string& task_id, const std::string& line);

  Print print_;
  std::mutex mutex_;
  std::set<std::string> announced_;                       // tasks whose line is out
  std::map<std::string, std::vector<std::string>> held_;  // reports waiting for it
  std::map<std::string, std::string> uris_;    // upload task -> file id
  std::map<std::string, std::string> digests_;  // upload task -> md5
};

#endif  // TOOLS_CLI_DFS_COMMANDS_H_
