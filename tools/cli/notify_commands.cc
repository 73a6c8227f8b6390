/*
 * Implements the shell's "misc" and "urls" commands. Install builds one shared NotifyCommands
 * whose print function writes to the shell, calls Start so the transfer-misc service exists and
 * holds a PrintingCallback, then binds each command to a Run method. RunMisc checks its words,
 * then either sends a picture message through the transfer-misc service or registers the file
 * service when missing and asks for the picture. Download results return through the callback,
 * which caches the file under its MD5, prints the outcome and drops failed transfers. RunUrls runs
 * locally: it converts the joined words to wide text, scans them and prints each URL and then a
 * count.
 */
#include "tools/cli/notify_commands.h"

#include "base/util/utf_conv.h"
#include "biz/core/vela.h"
#include "biz/service/dfs/dfs_service.h"
#include "biz/service/msghelp/url_scanner.h"
#include "biz/service/transmisc/transmisc_service.h"
#include "tools/cli/shell.h"

namespace {

// Prints the end of each picture download; the rest of the file service's
// reports are not shown.
class PrintingCallback final : public dfs::IDfsCallback {
 public:
  explicit PrintingCallback(NotifyCommands::Print print) : print_(std::move(print)) {}
  void OnGenerateMD5(const std::string& task_id, int32_t percent, const std::string& md5) override {
    // Only the finished report with a non-empty MD5 prints; partial percentages are ignored.
    if (percent == 100 && !md5.empty()) print_("misc fetching " + task_id + " " + md5);
  }
  void OnGenerateUri(const std::string&, const dfs::DfsUploadInfo&) override {}
  void OnTransferProgress(const std::string&, uint64_t, uint64_t) override {}
  void OnSendFile(const std::string&, const dfs::DfsFileInfo*, uint32_t) override {}
  void OnRecvFile(const std::string& task_id, const std::string& path, uint32_t error) override {
    if (error == 0) {
      // The picture joins the file cache under its MD5, as the windows do,
      // so that a later message with it is answered from there.
      if (auto* dfs = GetService<IDfsService>()) {
        std::vector<TransFileInfo> rows;
        if (dfs->QueryTransFileInfo(task_id, false, &rows)) {
          // Every row found for the task is saved with the received path; a failed query saves
          // nothing.
          for (const TransFileInfo& row : rows) dfs->SaveMd5File({row.md5, path});
        }
      }
    }
    // Printed for success and failure alike, with the error code as the last word.
    print_("misc received " + task_id + " " + path + " " + std::to_string(error));
    if (error != 0) {
      // A failed receive is removed from the transfer service after its line is printed.
      if (auto* misc = GetService<ITransMiscService>()) misc->RemoveRecvTransfer(task_id);
    }
  }
  void OnGetFileInfoList(const std::string&, const std::vector<dfs::DfsFileInfo*>*,
                         uint32_t) override {}
  void OnDeleteFile(const std::string&, uint32_t) override {}
  void OnTaskCanceled(const std::string&) override {}

 private:
  NotifyCommands::Print print_;
};

// The text of the words, joined by single blanks.
std::string Join(const std::vector<std::string>& words, size_t from) {
  std::string text;
  // For words {"misc", "a", "b"} and from 1 the result is "a b"; a from at or past the end gives
  // an empty text.
  for (size_t i = from; i < words.size(); ++i) text += (i > from ? " " : "") + words[i];
  return text;
}

}  // namespace

void NotifyCommands::Install(zem_cli::Shell* shell) {
  // Shared so that both command lambdas keep the same object alive; the print lambda holds the raw
  // shell pointer, so the shell must outlive the commands.
  auto commands =
      std::make_shared<NotifyCommands>([shell](const std::string& line) { shell->Print(line); });
  // The result is ignored: the commands are added anyway, and RunMisc looks the service up again
  // on each call.
  commands->Start();
  shell->AddCommand("misc", "misc send PEER MD5 NAME REF | misc receive MD5 FOLDER",
                    [commands](const std::vector<std::string>& args) { commands->RunMisc(args); });
  shell->AddCommand("urls", "urls TEXT...",
                    [commands](const std::vector<std::string>& args) { commands->RunUrls(args); });
}

bool NotifyCommands::Start() {
  IVela* vela = GetVela();
  if (!vela) return false;
  // No window registers the post-login services here: the shell does.
  if (!GetService<ITransMiscService>()) vela->RegisterService(new TransMiscService());
  // Looked up again so that a service registered on the line above also gets the callback.
  if (auto* misc = GetService<ITransMiscService>())
    misc->SetCallback(std::make_shared<PrintingCallback>(print_));
  return true;
}

bool NotifyCommands::Fail(const char* command, const std::string& text) {
  print_(std::string("error ") + command + ": " + text);
  return false;
}

bool NotifyCommands::RunMisc(const std::vector<std::string>& args) {
  auto* misc = GetService<ITransMiscService>();
  if (!misc) return Fail("misc", "not logged in");
  if (args.size() == 5 && args[0] == "send") {
    if (args[1].find('@') == std::string::npos) return Fail("misc", "PEER is a user id (with '@')");
    if (!IsMd5Text(args[2])) return Fail("misc", "MD5 is 32 hex digits");
    Property message;
    // Lowercased here and in "receive", so the two sides match even when one gives uppercase
    // digits.
    message.SetString(kMiscFieldMd5, LowerAscii(args[2]));
    message.SetString(kMiscFieldName, args[3]);
    message.SetString(kMiscFieldRef, args[4]);
    // Files reach the file service from this shell as offline files
    // ("dfs upload", type 7): the receiver fetches the same type.
    message.SetInt32(kMiscFieldImageType, 7);
    message.SetInt32(kMiscFieldValue, 7);
    misc->SendMiscMsg({args[1]}, message);
    print_("ok misc send " + args[1] + " " + LowerAscii(args[2]));
    return true;
  }
  if (args.size() == 3 && args[0] == "receive") {
    if (!IsMd5Text(args[1])) return Fail("misc", "MD5 is 32 hex digits");
    // The file service fetches it; no window registers it here either.
    if (!GetService<IDfsService>()) GetVela()->RegisterService(new DfsService());
    std::string folder = args[2];
    // A trailing slash is added, so "in" becomes "in/".
    if (folder.back() != '/') folder += '/';
    // Printed before the request, so "ok misc receive" comes before any fetching or received line
    // from the callback.
    print_("ok misc receive " + LowerAscii(args[1]));
    misc->ReceiveImage({folder, LowerAscii(args[1]), 0});
    return true;
  }
  return Fail("misc", "misc send PEER MD5 NAME REF | misc receive MD5 FOLDER");
}

bool NotifyCommands::RunUrls(const std::vector<std::string>& args) {
  if (args.empty()) return Fail("urls", "urls TEXT...");
  UrlScanner scanner;
  std::wstring text;
  // Invalid UTF-8 fails here, before any scan.
  if (!qbase::UTF8ToWide(Join(args, 0), &text)) return Fail("urls", "TEXT is not UTF-8");
  scanner.Scan(text);
  for (const std::wstring& url : scanner.GetResults()) {
    std::string line;
    qbase::WideToUTF8(url, &line);
    print_("url " + line);
  }
  // N equals the number of "url" lines printed above.
  print_("ok urls " + std::to_string(scanner.GetResults().size()));
  return true;
}
