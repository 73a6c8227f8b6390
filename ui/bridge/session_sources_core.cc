// The conversation view's sources read from the core object: the services'
// read operations, called directly on the GUI thread.
#include "ui/bridge/session_sources.h"

#include <string>

#include "biz/core/vela.h"
#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/team/team_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/core_session.h"
#include "ui/bridge/own_presence.h"
#include "ui/common/std_text.h"
#include "ui/models/message_tags.h"
#include "ui/common/std_text.h"

namespace {

using zem_text::Std;
using zem_text::Q;

// Looks up one service of the core object, or null when there is no core object or it holds no
// such service. Every read below turns that null into its empty answer, so no service call is ever
// made through null.
template <typename T>
T* Service() {
  IVela* vela = GetVela();
  return vela ? vela->GetService<T>() : nullptr;
}

// The default sources. Each read asks exactly one service, apart from myPresence, which asks the
// core session and the own presence.
class CoreSessionSources : public SessionSources {
 public:
  QString showName(const QString& user_id) override {
    auto* uinfo = Service<IUInfoService>();
    return uinfo ? Q(uinfo->GetShowName(Std(user_id))) : QString();
  }
  int portraitId(const QString& user_id) override {
    auto* uinfo = Service<IUInfoService>();
    return uinfo ? static_cast<int>(uinfo->GetPortraitId(Std(user_id))) : 0;
  }
  uint32_t presence(const QString& user_id) override {
    auto* pres = Service<IPresService>();
    return pres ? pres->GetUserPres(Std(user_id), false) : 0;
  }
  uint32_t clientKind(const QString& user_id) override {
    auto* pres = Service<IPresService>();
    return pres ? pres->GetUserClientKind(Std(user_id)) : 0;
  }
  QString signature(const QString& user_id) override {
    auto* sign = Service<IUSignService>();
    return sign ? Q(sign->GetCurrentSignature(Std(user_id))) : QString();
  }
  QString teamName(const QString& team_id) override {
    auto* team = Service<ITeamService>();
    return team ? Q(team->GetTeamName(Std(team_id))) : QString();
  }
  bool canUserSay(const QString& user_id, const QString& team_id) override {
    auto* team = Service<ITeamService>();
    // The short circuit makes a missing team service answer false, so the user counts as muted.
    // The service takes the team id first, the reverse of this method's order.
    return team && team->CanUserSay(Std(team_id), Std(user_id));
  }
  std::optional<uint32_t> myPresence() override {
    // Without a core object the answer is nullopt. With one but no own presence known yet, it is 0
    // (offline), so callers can tell "no core" apart from "offline".
    if (!CoreSession::current().hasCore()) return std::nullopt;
    return OwnPresence::current().state().value_or(0);
  }
};

// Copies the core item field by field into the Qt entry, in EmoticonEntry's order: id, text, tag,
// file.
EmoticonEntry Entry(const EmoticonItem& item) {
  return {Q(item.ID), Q(item.Text), Q(item.Tag), Q(item.File)};
}

class CoreEmoticonCatalog : public EmoticonCatalog {
 public:
  std::optional<EmoticonEntry> find(const QString& id) override {
    auto* emoticons = Service<IEmoticonService>();
    EmoticonItem item;
    // A missing service or a failed lookup both answer nullopt; the item is only used after a
    // successful find.
    if (!emoticons || !emoticons->FindEmoticon(Std(id), item)) return std::nullopt;
    return Entry(item);
  }
  std::optional<EmoticonEntry> findOnPage(const QString& id, const QString& page_id) override {
    auto* emoticons = Service<IEmoticonService>();
    EmoticonItem item;
    if (!emoticons || !emoticons->FindPageEmoticon(Std(id), Std(page_id), item))
      return std::nullopt;
    return Entry(item);
  }
  QString markup(const EmoticonEntry& entry) override {
    auto* emoticons = Service<IEmoticonService>();
    if (!emoticons) return QString();
    // The service builds markup from its own item type, so the entry is turned back into one.
    // Without the service the answer is a null QString, not an empty one.
    EmoticonItem item;
    item.ID = Std(entry.id);
    item.Text = Std(entry.text);
    item.Tag = Std(entry.tag);
    item.File = Std(entry.file);
    std::string text;
    emoticons->MakeEmoticonMarkup(item, text);
    return Q(text);
  }
};

// The installed overrides, not owned; while one is null, current() hands out the core default.
SessionSources* g_sources = nullptr;
EmoticonCatalog* g_catalog = nullptr;

}  // namespace

SessionSources& SessionSources::current() {
  // A function-local static, built on first use and kept until exit, so the reference stays valid.
  // setCurrent changes only what later calls return, not references already taken.
  static CoreSessionSources core;
  return g_sources ? *g_sources : core;
}
void SessionSources::setCurrent(SessionSources* sources) { g_sources = sources; }

EmoticonCatalog& EmoticonCatalog::current() {
  static CoreEmoticonCatalog core;
  return g_catalog ? *g_catalog : core;
}
void EmoticonCatalog::setCurrent(EmoticonCatalog* catalog) { g_catalog = catalog; }

