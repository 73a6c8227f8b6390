// The sends handed to the core's session, team and transfer-misc services.
#include "ui/bridge/chat_sender.h"

#include <list>

#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/session/session_records.h"
#include "biz/service/session/session_service.h"
#include "biz/service/team/team_records.h"
#include "biz/service/team/team_service.h"
#include "biz/service/transmisc/transmisc_service.h"
#include "biz/service/userinfo/userinfo_service.h"

namespace {

// Type value written under kMsgTagType for a plain text message; a sayFields message carries only
// the tags its caller puts in the fields.
constexpr int32_t kTextMessage = 1;

// Builds the four-tag message shared by the one-to-one and multi-user text sends, set in type,
// text, time, font order.
Property SessionText(const ChatText& text) {
  Property message;
  message.SetInt32(kMsgTagType, kTextMessage);
  message.SetString(kMsgTagText, text.body);
  message.SetString(kMsgTagTime, text.time_text);
  message.SetString(kMsgTagFont, text.font);
  return message;
}

// Answers false without posting when the session service is missing; otherwise it gives SayMsg's
// own answer, so a message the service refuses also gives false.
bool Say(const std::string& peer, const std::string& session_id, const Property& message) {
  auto* session = GetService<ISessionService>();
  return session && session->SayMsg(peer, session_id, message);
}

class CoreChatSender : public ChatSender {
 public:
  bool sayToUser(const std::string& peer, const ChatText& text) override {
    return Say(peer, "", SessionText(text));
  }

  // An empty session id is refused here before Say, since Say with an empty session id means a
  // one-to-one send.
  bool sayToSession(const std::string& session_id, const ChatText& text) override {
    return !session_id.empty() && Say("", session_id, SessionText(text));
  }

  // Each field is set as a string and the map iterates in ascending tag order, so a tag given "9"
  // goes out as the text "9".
  bool sayFields(const std::string& peer, const std::string& session_id,
                 const std::map<uint32_t, std::string>& fields) override {
    Property message;
    for (const auto& [tag, value] : fields) message.SetString(tag, value);
    return Say(peer, session_id, message);
  }

  // The serial is taken before TeamSay, so a refused send still uses it up: a send gets 1, a
  // refused one takes 2, and the next gets 3. The vela supplies the own user id sent with the
  // message.
  uint32_t sayToTeam(const std::string& team_id, const ChatText& text) override {
    IVela* vela = GetVela();
    auto* team = GetService<ITeamService>();
    if (!vela || !team) return 0;
    const uint32_t serial = team->GetNextMsgSerial();
    Property message;
    message.SetInt32(kTeamMsgSerial, static_cast<int32_t>(serial));
    message.SetInt32(kTeamMsgType, static_cast<int32_t>(kTeamMsgTypeText));
    message.SetString(kTeamMsgBody, text.body);
    message.SetString(kTeamMsgTime, text.time_text);
    message.SetString(kTeamMsgFont, text.font);
    return team->TeamSay(team_id, vela->GetUser(), message) ? serial : 0;
  }

  // Without the team service the list stays empty; otherwise the service's list is copied in its
  // own order, with 0 passed as the last argument.
  std::vector<std::string> teamMembers(const std::string& team_id) override {
    auto* team = GetService<ITeamService>();
    std::list<std::string> members;
    if (team) team->GetTeamMembers(team_id, members, 0);
    return {members.begin(), members.end()};
  }

  // The history service is only checked, not used. An empty team_id picks the user's show name.
  std::optional<std::string> authorName(const std::string& uid,
                                        const std::string& team_id) override {
    auto* uinfo = GetService<IUInfoService>();
    auto* team = GetService<ITeamService>();
    if (!uinfo || !team || !GetService<IMsgLogService>()) return std::nullopt;
    return team_id.empty() ? uinfo->GetShowName(uid) : team->GetMemberDisplayName(uid, team_id);
  }

  // Answers true as soon as the request is handed over; only a missing transfer-misc service gives
  // false.
  bool sendImage(uint32_t kind, const std::string& target_id, uint32_t image_type,
                 const std::string& path, const std::string& md5, int64_t serial,
                 const std::vector<std::string>& recipients) override {
    auto* misc = GetService<ITransMiscService>();
    if (!misc) return false;
    TransMiscTarget target;
    target.type = static_cast<int32_t>(kind);
    target.text = target_id;
    ImageFileRecord image;
    image.path = path;
    image.md5 = md5;
    image.serial = serial;
    misc->SendImage(target, static_cast<int32_t>(image_type), image,
                    std::list<std::string>(recipients.begin(), recipients.end()));
    return true;
  }

  // The record's path carries the destination folder here, not a file path.
  bool receiveImage(const std::string& folder, const std::string& md5, int64_t serial) override {
    auto* misc = GetService<ITransMiscService>();
    if (!misc) return false;
    ImageFileRecord image;
    image.path = folder;
    image.md5 = md5;
    image.serial = serial;
    misc->ReceiveImage(image);
    return true;
  }
};

// Set by setCurrent and not owned; plain global, read and written without a lock.
ChatSender* g_installed = nullptr;

}  // namespace

// The core sender is a function-local static, built on the first call and used whenever nothing is
// installed.
ChatSender& ChatSender::current() {
  static CoreChatSender core;
  return g_installed ? *g_installed : core;
}

// Passing null returns to the core sender; the caller must keep an installed sender alive until it
// is replaced.
void ChatSender::setCurrent(ChatSender* sender) { g_installed = sender; }
