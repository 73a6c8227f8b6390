/*
 * Gives the windows the core object's account facts by asking the core object, or the
 * user-information and enterprise services, on each call, and keeps no state of its own. current()
 * hands out the object installed with setCurrent, else one function-local instance, and OwnUserId
 * reads the user through current(), so an installed session decides what every window compares ids
 * with.
 */
#include "ui/bridge/core_session.h"

#include "biz/core/vela.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/lbs/lbs_service.h"
#include "biz/service/update/update_service.h"
#include "biz/service/userinfo/userinfo_service.h"

namespace {

class CoreCoreSession : public CoreSession {
 public:
  bool hasCore() override { return GetVela() != nullptr; }

  bool isLoggedIn() override {
    IVela* vela = GetVela();
    return vela && vela->IsLoggedIn();
  }

  std::optional<std::string> user() override {
    IVela* vela = GetVela();
    if (!vela) return std::nullopt;
    return std::string(vela->GetUser());
  }

  std::optional<std::string> password() override {
    IVela* vela = GetVela();
    if (!vela) return std::nullopt;
    return std::string(vela->GetPassword());
  }

  std::optional<std::string> dataDir() override {
    IVela* vela = GetVela();
    if (!vela) return std::nullopt;
    const char* dir = vela->GetDataDir();
    // A null data folder from the core object gives "", so nullopt means only that there is no
    // core object.
    return std::string(dir ? dir : "");
  }

  void saveDocument() override {
    if (IVela* vela = GetVela()) vela->SaveDoc();
  }

  uint32_t clientBuildNumber() override { return kDesktopBuildNumber; }

  std::string defaultLocationHost() override { return LbsSettings().location_host; }

  std::optional<NameAndPortrait> nameAndPortrait(const std::string& user) override {
    auto* info = GetService<IUInfoService>();
    auto* enterprise = GetService<IEnterpriseService>();
    if (!info || !enterprise) return std::nullopt;
    return NameAndPortrait{enterprise->GetEmployeeName(user), info->GetPortraitId(user)};
  }
};

// Not owned; whoever installs a session must reset this to null before the session is destroyed,
// or current() returns a dangling reference.
CoreSession* g_installed = nullptr;

}  // namespace

CoreSession& CoreSession::current() {
  static CoreCoreSession core;
  return g_installed ? *g_installed : core;
}

void CoreSession::setCurrent(CoreSession* session) { g_installed = session; }

// Without a core object this gives a null QString, while a core object holding "" gives an empty
// but non-null one, so the two cases can still be told apart.
QString OwnUserId() {
  const std::optional<std::string> user = CoreSession::current().user();
  return user ? QString::fromStdString(*user) : QString();
}
