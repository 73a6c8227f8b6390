#include "tools/cli/p2p_commands.h"

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/util/string_util.h"
#include "biz/core/vela.h"
#include "biz/service/ppn/ppn_service.h"
#include "tools/cli/shell.h"
#include "tools/cli/escape.h"

namespace {

// The file commands' codes as the service reports them.
enum : uint32_t {
  kOfferSent = 1000,
  kOffer = 1001,
  kAccepted = 1002,
  kCancelled = 1003,
  kAborted = 1004,
  kRefused = 1005,
  kResumed = 1008,
  kError = 1011,
};

// A text from the network or a file on one output line, controls escaped.
std::string OneLine(const std::string& text) { return zem_cli::EscapeControls(text); }

// The last part of a path a peer offered ("/" or "\\" between parts).
std::string OfferedName(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool Exists(const std::string& path) {
  struct stat st = {};
  return lstat(path.c_str(), &st) == 0;
}

// |path| when nothing has that name, else the first free "name (N).ext"
// ("name (N)" for a folder or a name without an extension).
std::string FreeName(const std::string& path, bool folder) {
  if (!Exists(path)) return path;
  const size_t slash = path.rfind('/');
  const std::string dir = path.substr(0, slash + 1);
  const std::string name = path.substr(slash + 1);
  const size_t dot = folder ? std::string::npos : name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  for (int n = 1;; ++n) {
    const std::string candidate = dir + stem + " (" + std::to_string(n) + ")" + ext;
    if (!Exists(candidate)) return candidate;
  }
}

std::string NewHandle() {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  return qbase::StringPrintf("p%016llx", static_cast<unsigned long long>(random()));
}

}  // namespace

// What the service reports, queued for the printing thread.
struct P2pCommands::State {
  enum Kind { kRegister, kCommand, kConnect, kProgress, kSent, kReceived, kClosed };
  struct Report {
    Kind kind;
    std::string handle;
    uint32_t code = 0;
    uint64_t done = 0, total = 0;
  };

  Print print;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Report> queue;
  bool stopping = false;
  IPPNService* service = nullptr;
  std::set<std::string> handles;   // transfers under way
  std::set<std::string> accepted;  // sent offers the peer accepted
  std::map<std::string, uint64_t> done;  // bytes moved, by the last progress report
  std::thread worker;

  void Add(Report report) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return;
    queue.push_back(std::move(report));
    cv.notify_one();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      cv.wait(lock, [this] { return stopping || !queue.empty(); });
      if (stopping) return;
      Report r = std::move(queue.front());
      queue.pop_front();
      IPPNService* s = service;
      lock.unlock();
      Show(s, r);
      lock.lock();
    }
  }

  void Forget(const std::string& handle) {
    std::lock_guard<std::mutex> lock(mutex);
    handles.erase(handle);
    accepted.erase(handle);
    done.erase(handle);
  }

  void Show(IPPNService* s, const Report& r) {
    const std::string code = std::to_string(r.code);
    switch (r.kind) {
      case kRegister:
        print("p2p registered " + code);
        return;
      case kConnect:
        print("file connected " + r.handle + " " + code);
        return;
      case kProgress:
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (handles.count(r.handle)) done[r.handle] = r.done;
        }
        print("file progress " + r.handle + " " + std::to_string(r.done) + " " + std::to_string(r.total));
        return;
      case kSent:
        print("file sent " + r.handle + " " + code);
        if (r.code == 0) Forget(r.handle);
        return;
      case kReceived:
        print("file received " + r.handle + " " + code);
        Forget(r.handle);
        return;
      case kClosed:
        print("file closed " + r.handle + " " + code);
        Forget(r.handle);
        return;
      case kCommand:
        ShowCommand(s, r);
        return;
    }
  }

  void ShowCommand(IPPNService* s, const Report& r) {
    switch (r.code) {
      case kOfferSent: {
        std::lock_guard<std::mutex> lock(mutex);
        handles.insert(r.handle);
        return;
      }
      case kOffer: {
        std::string peer, path;
        bool sender = false, folder = false;
        uint64_t total = 0, offset = 0;
        if (!s || !s->GetTransferInfo(r.handle, &peer, &sender, &path, &total, &offset, &folder)) return;
        {
          std::lock_guard<std::mutex> lock(mutex);
          handles.insert(r.handle);
        }
        print("file offer " + r.handle + " " + peer + " " + (folder ? "folder " : "file ") + std::to_string(total) +
              " " + OneLine(path));
        // A receive of the same file that broke off: the copy so far.
        if (!folder && offset > 0)
          print("file resumable " + r.handle + " " + std::to_string(offset) + " " + OneLine(path));
        return;
      }
      case kAccepted: {
        std::lock_guard<std::mutex> lock(mutex);
        accepted.insert(r.handle);
        break;
      }
      case kResumed: {
        const size_t colon = r.handle.find(':');
        const std::string old_handle = r.handle.substr(0, colon);
        const std::string new_handle = colon == std::string::npos ? "" : r.handle.substr(colon + 1);
        {
          std::lock_guard<std::mutex> lock(mutex);
          handles.erase(old_handle);
          accepted.erase(old_handle);
          handles.insert(new_handle);
          accepted.insert(new_handle);
        }
        print("file resumed " + old_handle + " " + new_handle);
        return;
      }
      case kCancelled:
      case kAborted:
      case kRefused:
      case kError:
        Forget(r.handle);
        break;
      default:
        return;
    }
    const char* word = r.code == kAccepted    ? "accepted"
                       : r.code == kCancelled ? "cancelled"
                       : r.code == kAborted   ? "aborted"
                       : r.code == kRefused   ? "refused"
                                              : "error";
    print(std::string("file ") + word + " " + r.handle);
  }
};

namespace {

// The service's callback: queues every report (never calls the service).
class QueueingCallback : public IPPNCallback {
 public:
  explicit QueueingCallback(std::shared_ptr<P2pCommands::State> state) : state_(std::move(state)) {}
  void OnRegister(uint32_t result, const char*) override { Add(P2pCommands::State::kRegister, "", result); }
  void OnUnregister(uint32_t, const char*) override {}
  void OnClose(const std::string& handle, uint32_t result, const char*) override {
    Add(P2pCommands::State::kClosed, handle, result);
  }
  void OnConnect(const std::string& handle, uint32_t result, const char*) override {
    Add(P2pCommands::State::kConnect, handle, result);
  }
  void OnSessionCmd(const std::string& handle, uint32_t command) override {
    Add(P2pCommands::State::kCommand, handle, command);
  }
  void OnProgress(const std::string& handle, uint64_t transferred, uint64_t total) override {
    state_->Add({P2pCommands::State::kProgress, handle, 0, transferred, total});
  }
  void OnSendFile(const std::string& handle, uint32_t result) override {
    Add(P2pCommands::State::kSent, handle, result);
  }
  void OnRecvFile(const std::string& handle, uint32_t result) override {
    Add(P2pCommands::State::kReceived, handle, result);
  }

 private:
  void Add(P2pCommands::State::Kind kind, const std::string& handle, uint32_t code) {
    state_->Add({kind, handle, code, 0, 0});
  }
  std::shared_ptr<P2pCommands::State> state_;
};

}  // namespace

P2pCommands::P2pCommands(Print print) : print_(std::move(print)), state_(std::make_shared<State>()) {
  state_->print = print_;
  state_->worker = std::thread([state = state_] { state->Run(); });
}

P2pCommands::~P2pCommands() { Stop(); }

void P2pCommands::Stop() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->service = nullptr;
    state_->cv.notify_one();
  }
  if (state_->worker.joinable()) state_->worker.join();
}

std::vector<std::string> P2pCommands::Names() {
  return {"p2p", "send-file", "accept-file", "resume-file", "refuse-file", "cancel-file", "files"};
}

const char* P2pCommands::Usage(const std::string& name) {
  if (name == "p2p") return "p2p start";
  if (name == "send-file") return "send-file PEER PATH";
  if (name == "accept-file") return "accept-file HANDLE PATH [--overwrite]";
  if (name == "resume-file") return "resume-file HANDLE";
  if (name == "refuse-file") return "refuse-file HANDLE";
  if (name == "cancel-file") return "cancel-file HANDLE";
  return "files";
}

std::shared_ptr<P2pCommands> P2pCommands::Install(zem_cli::Shell* shell) {
  auto commands = std::make_shared<P2pCommands>([shell](const std::string& line) { shell->Print(line); });
  for (const std::string& name : Names()) {
    std::weak_ptr<P2pCommands> weak = commands;
    shell->AddCommand(name, Usage(name), [weak, name](const std::vector<std::string>& args) {
      if (auto c = weak.lock()) c->Run(name, args);
    });
  }
  return commands;
}

bool P2pCommands::Fail(const std::string& name, const std::string& text) {
  print_("error " + name + ": " + text);
  return false;
}

bool P2pCommands::Run(const std::string& name, const std::vector<std::string>& args) {
  if (name == "p2p") {
    if (args.size() != 1 || args[0] != "start") return Fail(name, Usage(name));
    return StartEngine();
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->service) return Fail(name, "the peer-to-peer engine is not started (p2p start)");
  }
  if (name == "send-file") return SendFile(args);
  if (name == "accept-file" || name == "resume-file") return AcceptFile(name, args);
  if (name == "refuse-file") return RefuseFile(args);
  if (name == "cancel-file") return CancelFile(args);
  if (name == "files") return ListFiles(args);
  return Fail(name, "unknown command");
}

bool P2pCommands::StartEngine() {
  IVela* vela = GetVela();
  if (!vela) return Fail("p2p", "not logged in");
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->service) return Fail("p2p", "started already");
  }
  if (!vela->GetService(kServicePpn)) vela->RegisterService(new PPNService());
  IPPNService* service = vela->GetService<IPPNService>();
  if (!service) return Fail("p2p", "service 10010 is taken by the file commands' printer (filecmd)");
  {
    // Set before Start: the registration's report may come at once.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->service = service;
  }
  if (!service->Start(new QueueingCallback(state_))) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->service = nullptr;
    return Fail("p2p", "the engine did not start (no usable gate address from the location service)");
  }
  print_("ok p2p start");
  return true;
}

bool P2pCommands::SendFile(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0].find('@') == std::string::npos) return Fail("send-file", Usage("send-file"));
  std::error_code ec;
  std::string path = std::filesystem::absolute(args[1], ec).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st = {};
  if (ec || stat(path.c_str(), &st) != 0) return Fail("send-file", "no such file or folder: " + args[1]);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Fail("send-file", "not a file or folder: " + args[1]);
  const std::string handle = NewHandle();
  IPPNService* service = GetService<IPPNService>();
  if (!service || !service->SendFile(args[0], handle, path, S_ISDIR(st.st_mode) ? 2 : 0))
    return Fail("send-file", "the offer could not be made");
  print_("ok send-file " + args[0] + " " + handle);
  return true;
}

bool P2pCommands::AcceptFile(const std::string& name, const std::vector<std::string>& args_in) {
  const bool resume = name == "resume-file";
  std::vector<std::string> args = args_in;
  bool overwrite = false;
  if (!resume && args.size() == 3 && args[2] == "--overwrite") {
    overwrite = true;
    args.pop_back();
  }
  if (args.size() != (resume ? 1u : 2u)) return Fail(name, Usage(name));
  IPPNService* service = GetService<IPPNService>();
  bool ok = false;
  std::string shown;
  if (service && resume) {
    ok = service->ResumeBrokenFile(args[0]);
  } else if (service) {
    std::string peer, offered;
    bool sender = false, folder = false;
    uint64_t total = 0, offset = 0;
    std::error_code ec;
    std::string target = std::filesystem::absolute(args[1], ec).string();
    if (!ec && !target.empty() &&
        service->GetTransferInfo(args[0], &peer, &sender, &offered, &total, &offset, &folder) && !sender) {
      // "folder/" or an existing folder: the offered name goes into it.
      struct stat st = {};
      const bool into = target.back() == '/' || (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
      while (target.size() > 1 && target.back() == '/') target.pop_back();
      if (into) target += "/" + OfferedName(offered);
      // An existing name is replaced (once the data is all there) only when
      // asked for; otherwise the data gets a free name of its own.
      if (!overwrite) target = FreeName(target, folder);
      shown = target;
      ok = service->RecvFile(args[0], target);
    }
  }
  if (!ok) return Fail(name, "no such offer, or the target cannot be written: " + args[0]);
  print_("ok " + name + " " + args[0] + (shown.empty() ? "" : " " + shown));
  return true;
}

bool P2pCommands::RefuseFile(const std::vector<std::string>& args) {
  if (args.size() != 1) return Fail("refuse-file", Usage("refuse-file"));
  IPPNService* service = GetService<IPPNService>();
  if (!service || !service->RefuseRecvFile(args[0])) return Fail("refuse-file", "no such offer: " + args[0]);
  state_->Forget(args[0]);
  print_("ok refuse-file " + args[0]);
  return true;
}

bool P2pCommands::CancelFile(const std::vector<std::string>& args) {
  if (args.size() != 1) return Fail("cancel-file", Usage("cancel-file"));
  IPPNService* service = GetService<IPPNService>();
  std::string peer, path;
  bool sender = false, folder = false;
  uint64_t total = 0, offset = 0;
  if (!service || !service->GetTransferInfo(args[0], &peer, &sender, &path, &total, &offset, &folder))
    return Fail("cancel-file", "no such transfer: " + args[0]);
  bool accepted = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    accepted = state_->accepted.count(args[0]) != 0;
  }
  // An offer nobody took yet is withdrawn; a running transfer is aborted.
  const bool ok = sender && !accepted ? service->CancelSendFile(args[0]) : service->AbortTransferFile(args[0]);
  if (!ok) return Fail("cancel-file", "no such transfer: " + args[0]);
  state_->Forget(args[0]);
  print_("ok cancel-file " + args[0]);
  return true;
}

bool P2pCommands::ListFiles(const std::vector<std::string>& args) {
  if (!args.empty()) return Fail("files", Usage("files"));
  IPPNService* service = GetService<IPPNService>();
  std::set<std::string> handles;
  std::map<std::string, uint64_t> done;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    handles = state_->handles;
    done = state_->done;
  }
  size_t n = 0;
  for (const std::string& handle : handles) {
    std::string peer, path;
    bool sender = false, folder = false;
    uint64_t total = 0, offset = 0;
    if (!service || !service->GetTransferInfo(handle, &peer, &sender, &path, &total, &offset, &folder)) continue;
    const auto moved = done.find(handle);
    print_("file " + handle + (sender ? " send " : " recv ") + peer + " " +
           std::to_string(moved != done.end() ? moved->second : offset) + " " +
           std::to_string(total) + " " + OneLine(path));
    ++n;
  }
  print_("ok files " + std::to_string(n));
  return true;
}
