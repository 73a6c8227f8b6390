/*
 * Drives the core object through a login. beginLogin makes the core, points the location and
 * update services at the configured servers and starts an update check; login and relogin ask the
 * auth service; finishLogin sets up what a logged-in session needs; destroyCore stops the core on
 * a thread of its own. The callbacks at the top only unpack core results and hand them to the Post
 * functions. The server list, the running releases and their threads, and a ticket numbering the
 * begins are shared under one mutex. So a begin made during a release waits on a helper thread,
 * and it is dropped when a cancel or a later begin came first.
 */
#include "ui/bridge/login_core.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/network/proxy_info.h"
#include "base/util/log.h"
#include "biz/core/callback_param.h"
#include "biz/core/doc_observer.h"
#include "biz/core/link_service_interface.h"
#include "biz/core/vela.h"
#include "biz/service/auth/auth_service.h"
#include "biz/service/dfs/dfs_service.h"
#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/lbs/lbs_service.h"
#include "biz/service/link/link_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/service_sets.h"
#include "biz/service/update/update_service.h"
#include "biz/service/userface/userface_service.h"
#include "ui/bridge/broadcast_bridge.h"
#include "ui/bridge/file_callbacks.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/worker_reads.h"
#include "ui/common/shipped_files.h"

// Only a login result is forwarded; a param of any other type fails the dynamic_cast and is
// ignored.
void OnLoginResult(IAsynCallbackParam* param) {
  if (auto* result = dynamic_cast<LoginResultParam*>(param))
    PostLoginResult(result->step_, result->code_, result->relogin_);
}

void UpdateResultCallback(IAsynCallbackParam* param) {
  if (auto* result = dynamic_cast<UpdateCheckParam*>(param)) {
    PostUpdateResult(result->result_, result->has_update_ != 0, result->update_url_,
                     result->software_version_);
  }
}

void OnAuthKickout(const std::string& dataset, const std::string& key, const std::set<uint32_t>&,
                   int32_t) {
  IVela* vela = GetVela();
  if (!vela) return;
  uint32_t reason = 0;
  vela->GetDocUInt(dataset, key, kAuthKickoutTag, reason);
  ZLOG(qbase::kLogNormal, "kicked by others in callback");
  PostAuthKickout(static_cast<int32_t>(reason));
}

void OnNetChanged(const std::string&, const std::string&, const std::set<uint32_t>&, int32_t) {
  auto* link = GetService<ILinkService>();
  // Without a link service the state posted is 0, the same value linkState() answers then.
  PostNetChanged(link ? link->LoadLinkState() : 0);
}

namespace {

void OnGetEnterpriseInfo(IAsynCallbackParam*) {}  // the result is not used

// Failure code of a login whose core object could not be made (the same as
// a link that cannot be set up).
constexpr int32_t kNoCoreCode = 415;

std::mutex g_mutex;  // guards what follows (the condition variable aside)
LoginServers g_servers;
// Release threads, and the waits of logins begun while a release ran.
std::vector<std::thread> g_releasing;
// Release threads not yet finished. beginLogin defers while this is above 0, and waiters sleep on
// g_releases_done until it reaches 0.
int g_releases_running = 0;
std::condition_variable g_releases_done;
// Numbers the begins: a cancel or a later begin makes a waiting one stale.
uint64_t g_begin_ticket = 0;

class CoreLogin : public LoginCore {
 public:
  bool beginLogin(const std::string& user, const std::optional<LoginProxy>& proxy,
                  const std::string& config_path) override {
    uint64_t ticket;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      // Every begin takes a new ticket, even one that runs at once, so it makes any waiting begin
      // stale: with begin A waiting on ticket 3, begin B takes 4, and A's posted task sees 3 ≠ 4
      // and returns.
      ticket = ++g_begin_ticket;
      if (g_releases_running > 0) {
        // The last core object is still going (a look-up or request in
        // flight holds its thread): wait for it off the GUI thread, then
        // begin there, unless a cancel came first. The update result or a
        // failure then arrives as usual.
        g_releasing.emplace_back([this, ticket, user, proxy, config_path] {
          {
            std::unique_lock<std::mutex> wait_lock(g_mutex);
            // The predicate is checked under the lock before sleeping, so a release that ended
            // before this wait began is not missed.
            g_releases_done.wait(wait_lock, [] { return g_releases_running == 0; });
          }
          // The begin itself is handed back to the GUI thread, where beginNow makes the core
          // object; this thread only waits.
          MainThreadHop::instance().Post([this, ticket, user, proxy, config_path] {
            {
              std::lock_guard<std::mutex> stale_lock(g_mutex);
              if (ticket != g_begin_ticket) return;
            }
            // A begin that fails after waiting has no caller left to answer false to, so the
            // failure is posted as a login result with kNoCoreCode instead.
            if (!beginNow(user, proxy, config_path)) PostLoginResult(10, kNoCoreCode, false);
          });
        });
        return true;
      }
    }
    return beginNow(user, proxy, config_path);
  }

  bool beginNow(const std::string& user, const std::optional<LoginProxy>& proxy,
                const std::string& config_path) {
    // Joins the release threads gathered so far before a new core object is made.
    LoginCore::waitForReleasedCores();  // threads that have finished
    if (!CreateVela()) return false;
    IVela* vela = GetVela();
    vela->SetUser(user.c_str());
    // A proxy of type 0 counts as none, and the core's proxy is left unset.
    if (proxy && proxy->type != 0) {
      ProxyInfo info;
      info.type_ = static_cast<uint32_t>(proxy->type);
      info.host_ = proxy->host;
      info.port_ = static_cast<uint16_t>(proxy->port);
      info.user_ = proxy->user;
      info.password_ = proxy->password;
      vela->SetProxy(&info);
    }
    RegisterPreLoginServices();
    LoginServers servers;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      servers = g_servers;
    }
    if (auto* lbs = vela->GetService<LbsService>()) {
      // An empty host leaves the location settings as they are, but the config path below is set
      // either way. A port of 0 keeps the configured ports; any other value replaces them with
      // that one port.
      if (!servers.lbs_host.empty()) {
        LbsSettings settings = lbs->GetSettings();
        settings.location_host = servers.lbs_host;
        settings.letter_host = servers.lbs_host;
        settings.default_link_host = servers.lbs_host;
        if (servers.lbs_port) settings.location_ports = {static_cast<uint16_t>(servers.lbs_port)};
        lbs->SetSettings(settings);
      }
      lbs->SetConfigPath(config_path);
    }
    auto* auth = vela->GetService<IAuthService>();
    auto* update = vela->GetService<UpdateService>();
    // Without the auth or the update service the begin fails, after the core object was made and
    // the pre-login services registered.
    if (!auth || !update) return false;
    if (!servers.update_host.empty()) {
      UpdateSettings settings = update->GetSettings();
      settings.host = servers.update_host;
      update->SetSettings(settings);
    }
    update->SelectPlatform(kUpdatePlatformDesktop);
    // A begin that returns true answers later through this check's result, posted by
    // UpdateResultCallback.
    update->CheckUpdate(qbase::Bind(&UpdateResultCallback));
    return true;
  }

  bool login(const std::string& uid, const std::string& md5_password, bool hidden) override {
    auto* auth = GetService<IAuthService>();
    if (!auth) return false;
    auth->Login(uid, md5_password, hidden, 0, qbase::Bind(&OnLoginResult));
    return true;
  }

  void finishLogin(const std::string& data_dir) override {
    IVela* vela = GetVela();
    if (!vela) return;
    vela->SetDataDir(data_dir.c_str());
    vela->SetLoggedIn(true);
    RegisterPostLoginServices();
    LoginServers servers;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      servers = g_servers;
    }
    if (auto* files = vela->GetService<IDfsService>()) {
      // Upload host, port and download host are each overridden only when set, so a partial server
      // list keeps the service's own values for the rest.
      DfsServerSettings settings = files->GetServerSettings();
      if (!servers.dfs_host.empty()) settings.upload_host = servers.dfs_host;
      if (servers.dfs_port) settings.port = static_cast<uint16_t>(servers.dfs_port);
      if (!servers.dfs_download_host.empty()) settings.download_host = servers.dfs_download_host;
      files->SetServerSettings(settings);
    }
    std::string error;
    if (auto* emoticons = vela->GetService<IEmoticonService>()) {
      if (!emoticons->LoadEmoticons(EmoticonCatalogueFile(), &error))
        ZLOG(qbase::kLogWarning, "the emoticon catalogue does not load: %s", error.c_str());
    }
    if (auto* faces = vela->GetService<IUserFaceService>()) {
      if (!faces->LoadFaces(FaceCatalogueFile(), &error))
        ZLOG(qbase::kLogWarning, "the portrait catalogue does not load: %s", error.c_str());
    }
    // The peer-to-peer engine starts with the front end's callback; the
    // file-transfer window joins when it exists.
    InitPPN();
    // The enterprise request and the broadcast callback are set up only when the enterprise
    // service was registered.
    if (vela->GetService<IEnterpriseService>()) {
      requestEnterpriseInfo();
      RegisterBroadcastCallback();
    }
  }

  void requestEnterpriseInfo() override {
    IVela* vela = GetVela();
    auto* enterprise = GetService<IEnterpriseService>();
    if (!vela || !enterprise) return;
    const std::string user = vela->GetUser();
    // The domain is the text after the first '@': for "a@b" it is "b". A user without '@' sends no
    // request.
    const size_t at = user.find('@');
    if (at != std::string::npos)
      enterprise->GetEnterpriseInfo(user.substr(at + 1), qbase::Bind(&OnGetEnterpriseInfo));
  }

  bool relogin(bool hidden) override {
    auto* auth = GetService<IAuthService>();
    if (!auth) return false;
    auth->ReLogin(hidden, qbase::Bind(&OnLoginResult));
    return true;
  }

  void setLoggedIn(bool logged_in) override {
    if (IVela* vela = GetVela()) vela->SetLoggedIn(logged_in);
  }

  bool setAllPresOffline() override {
    auto* presence = GetService<IPresService>();
    if (!presence) return false;
    presence->SetAllPresOffline();
    return true;
  }

  uint32_t linkState() override {
    auto* link = GetService<ILinkService>();
    return link ? link->LoadLinkState() : 0;
  }

  void setLinkState(uint32_t state) override {
    if (auto* link = GetService<ILinkService>()) link->SetLinkState(state);
  }

  bool addConnectionObservers(void* owner) override {
    IVela* vela = GetVela();
    if (!vela) return false;
    vela->AddDocObserver(owner, &OnAuthKickout, kAuthDataset, kDocKeyAll, kDocTagAll);
    vela->AddDocObserver(owner, &OnNetChanged, kLinkDataset, kDocKeyAll, kDocTagAll);
    return true;
  }

  void destroyCore() override {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The ticket moves before the core check, so a cancel with no core object still stops a
    // waiting begin.
    ++g_begin_ticket;  // a login still waiting to begin never does
    if (!GetVela()) return;
    // The core's thread (maybe inside a look-up or a request) is stopped and
    // joined away from the GUI thread; a new login waits for it first, on a
    // thread of its own.
    ++g_releases_running;
    // The count is raised under the lock before the thread exists, so a begin that follows at once
    // already sees a release running and waits.
    g_releasing.emplace_back([] {
      {
        // Worker threads' reads still running finish first; later ones
        // answer empty.
        WorkerReads::ReleaseHold hold;
        // DestroyVela runs while the hold is alive. The hold ends before the count drops, so
        // waiters resume only after it is released.
        DestroyVela();
      }
      {
        std::lock_guard<std::mutex> done_lock(g_mutex);
        --g_releases_running;
      }
      // Notified after the lock is dropped; every waiting begin wakes and rechecks the count.
      g_releases_done.notify_all();
    });
  }
};

LoginCore* g_installed = nullptr;

}  // namespace

std::string LoginCore::HashPassword(const std::string& utf8_password) {
  return MakeLoginCredential(utf8_password);
}

LoginCore& LoginCore::current() {
  static CoreLogin core;
  return g_installed ? *g_installed : core;
}

void LoginCore::setCurrent(LoginCore* core) { g_installed = core; }

// Takes effect at the next beginNow or finishLogin, each of which copies the servers under the
// same lock.
void LoginCore::setServers(const LoginServers& servers) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_servers = servers;
}

void LoginCore::waitForReleasedCores() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The list is swapped out under the lock and joined after the lock is released. Release and
    // waiter threads lock the same mutex before they end, so joining while holding it would block
    // on them.
    threads.swap(g_releasing);
  }
  for (std::thread& t : threads) t.join();
}
