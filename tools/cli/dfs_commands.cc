/*
 * Runs the shell's dfs command: Run parses the words, fetches the file service, registering one on
 * first use, and posts each request with this object as callback, whose methods turn the service's
 * reports into printed lines. Posted and Report share announced_ and held_ under mutex_, so a
 * task's announcement comes before its reports even when a callback fires before the request
 * returns. Upload callbacks stash a uri and an md5 per task until OnSendFile prints them together.
 */
#include "tools/cli/dfs_commands.h"

#include <cstdlib>
#include <memory>

#include "base/network/net_address.h"
#include "base/util/string_util.h"
#include "biz/core/vela.h"
#include "biz/service/dfs/dfs_service.h"
#include "dfs/task/dfs_link.h"
#include "tools/cli/shell.h"
#include "tools/cli/escape.h"

namespace {

// Offline files of the file-transfer window.
constexpr uint32_t kOfflineFileType = 7;

// A text from the network or a file on one output line, controls escaped.
std::string OneLine(const std::string& text) { return zem_cli::EscapeControls(text); }

}  // namespace

DfsCommands::~DfsCommands() {
  // Detaches this object's pending tasks so the service stops calling back into it once it is
  // gone.
  if (IDfsService* service = GetService<IDfsService>()) service->CancelCallbackTasks(this);
}

void DfsCommands::Install(zem_cli::Shell* shell) {
  // Shared ownership, captured by the command's closure, keeps the commands alive as long as the
  // shell keeps that closure.
  auto commands =
      std::make_shared<DfsCommands>([shell](const std::string& line) { shell->Print(line); });
  shell->AddCommand("dfs", Usage(),
                    [commands](const std::vector<std::string>& args) { commands->Run(args); });
}

const char* DfsCommands::Usage() {
  return "dfs server HOST PORT DOWNLOAD_HOST[:PORT] | dfs upload PATH | dfs list | "
         "dfs download FID PATH | dfs delete FID | dfs cancel TASK";
}

IDfsService* DfsCommands::Service() {
  IVela* vela = GetVela();
  if (!vela) return nullptr;
  // No window registers the post-login services here: the first command does.
  if (!GetService<IDfsService>()) vela->RegisterService(new DfsService());
  return GetService<IDfsService>();
}

bool DfsCommands::Fail(const std::string& text) {
  print_("error dfs: " + text);
  return false;
}

bool DfsCommands::Posted(int32_t code, const std::string& task_id, const char* what) {
  // A refused request discards any reports already held for its task id, since no task line will
  // ever release them.
  if (code != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(task_id);
    return Fail(qbase::StringPrintf("%s refused (%d)", what, code));
  }
  // The lock spans the task line, the announcement and the flush, so a Report on a worker either
  // lands in held_ before this point or prints after the flushed lines, never in between.
  std::lock_guard<std::mutex> lock(mutex_);
  print_("dfs task " + task_id + " " + what);
  announced_.insert(task_id);
  auto held = held_.find(task_id);
  if (held != held_.end()) {
    for (const std::string& line : held->second) print_(line);
    held_.erase(held);
  }
  return true;
}

void DfsCommands::Report(const std::string& task_id, const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Example: a download that finishes inside ReceiveFile has its line held under that task until
  // Posted prints the task line and flushes it.
  if (announced_.count(task_id)) {
    print_(line);
  } else {
    held_[task_id].push_back(line);
  }
}

bool DfsCommands::Run(const std::vector<std::string>& args) {
  if (args.empty()) return Fail(Usage());
  IDfsService* service = Service();
  if (!service) return Fail("not logged in");
  const std::string& verb = args[0];
  std::string task;
  if (verb == "server" && args.size() == 4) {
    uint16_t port = 0;
    // Only the upload host and port are checked; the download host in args[3] is stored and echoed
    // as given.
    if (!qbase::IsValidHostName(args[1]) || !qbase::ParsePort(args[2], &port))
      return Fail("not a host and port: " + args[1] + " " + args[2]);
    service->SetServerSettings({args[1], port, args[3]});
    print_("ok dfs server " + args[1] + " " + args[2] + " " + args[3]);
    return true;
  }
  if (verb == "upload" && args.size() == 2)
    return Posted(service->SendFile(&task, kOfflineFileType, args[1], "", this), task, "upload");
  if (verb == "list" && args.size() == 1) {
    // The facade's own request: the service forwards transfers only.
    return Posted(dfs::DfsLink::GetInstance()->ListFiles(&task, kOfflineFileType, "", this), task,
                  "list");
  }
  if (verb == "download" && args.size() == 3)
    return Posted(service->ReceiveFile("", &task, kOfflineFileType, args[1], args[2], "", this),
                  task, "download");
  if (verb == "delete" && args.size() == 2)
    return Posted(service->DeleteFile(&task, kOfflineFileType, args[1], "", this), task, "delete");
  // CancelTask's result is not checked and nothing is printed here; a found task reports through
  // OnTaskCanceled.
  if (verb == "cancel" && args.size() == 2) {
    service->CancelTask(args[1]);
    return true;
  }
  return Fail(Usage());
}

void DfsCommands::OnGenerateMD5(const std::string& task_id, int32_t percent,
                                const std::string& md5) {
  // Only the finished digest is kept; partial progress calls and empty digests are ignored.
  if (percent != 100 || md5.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  digests_[task_id] = md5;
}

void DfsCommands::OnGenerateUri(const std::string& task_id, const dfs::DfsUploadInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  uris_[task_id] = info.uri;
}

void DfsCommands::OnTransferProgress(const std::string&, uint64_t, uint64_t) {}

void DfsCommands::OnSendFile(const std::string& task_id, const dfs::DfsFileInfo* info,
                             uint32_t error) {
  std::string uri, md5;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] yields an empty string when no uri or digest arrived, and both entries are erased
    // on every outcome so no task's stash lingers.
    uri = uris_[task_id];
    md5 = digests_[task_id];
    uris_.erase(task_id);
    digests_.erase(task_id);
  }
  // A missing info counts as failure even with error 0, printed as code 0.
  if (error != 0 || !info) {
    Report(task_id, qbase::StringPrintf("dfs failed %s %u", task_id.c_str(), error));
    return;
  }
  Report(task_id, qbase::StringPrintf("dfs uploaded %s %s %llu %s", task_id.c_str(),
                                      OneLine(uri).c_str(),
                                      static_cast<unsigned long long>(info->size), md5.c_str()));
}

void DfsCommands::OnRecvFile(const std::string& task_id, const std::string& local_path,
                             uint32_t error) {
  if (error != 0) {
    Report(task_id, qbase::StringPrintf("dfs failed %s %u", task_id.c_str(), error));
    return;
  }
  Report(task_id, "dfs downloaded " + task_id + " " + local_path);
}

void DfsCommands::OnGetFileInfoList(const std::string& task_id,
                                    const std::vector<dfs::DfsFileInfo*>* files, uint32_t error) {
  if (error != 0 || !files) {
    Report(task_id, qbase::StringPrintf("dfs failed %s %u", task_id.c_str(), error));
    return;
  }
  // All of a task's lines go through Report in order, so a held list flushes with its file lines
  // before the count.
  for (const dfs::DfsFileInfo* f : *files) {
    Report(task_id, qbase::StringPrintf("dfs file %s %s %llu %s", task_id.c_str(),
                                        OneLine(f->fid).c_str(),
                                        static_cast<unsigned long long>(f->size),
                                        OneLine(f->name).c_str()));
  }
  Report(task_id, qbase::StringPrintf("dfs listed %s %zu", task_id.c_str(), files->size()));
}

void DfsCommands::OnDeleteFile(const std::string& task_id, uint32_t error) {
  if (error != 0) {
    Report(task_id, qbase::StringPrintf("dfs failed %s %u", task_id.c_str(), error));
    return;
  }
  Report(task_id, "dfs deleted " + task_id);
}

// Going through Report means a cancel that arrives before Posted is held like any other report.
void DfsCommands::OnTaskCanceled(const std::string& task_id) {
  Report(task_id, "dfs cancelled " + task_id);
}
