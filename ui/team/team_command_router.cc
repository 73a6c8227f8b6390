/*
 * Routes each team-command notification by looking its type up in a fixed table that says what the
 * team list must do and where the command goes next. routeCommand works out whether the command is
 * the logged-in user's, builds the notice text first (so member and team names are read before the
 * team can be cleared), then does the list's work, then posts either the whole userInfo to the
 * status bar or a notice carrying team id, text and the own-action flag. List re-reads are folded
 * into one deferred call per event-loop turn through reload_pending_. Board updates name no user,
 * so saves noted by noteOwnBoardEdit sit in one process-wide list until the first matching update
 * takes them.
 */
#include "ui/team/team_command_router.h"

#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/util/log.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/ui_prompts.h"
#include "ui/team/team_helper.h"
#include "ui/util/vela_util.h"

namespace {

using Stream = TeamCommandStream;
using Args = TeamNoticeArgs;
using Work = TeamListWork;

// Every member defaulted: stream kNowhere and a null key, so noticeText returns a null QString and
// routeCommand posts nothing.
constexpr TeamNoticeRule kNowhere{};
// A status-bar rule has no key; noticeText returns a null QString for it, and routeCommand
// forwards the command's userInfo unchanged instead.
constexpr TeamNoticeRule kStatusBar{Stream::kStatusBar, nullptr, Args::kNone};
constexpr TeamNoticeRule Notice(const char* key, Args args) {
  return TeamNoticeRule{Stream::kNotice, key, args};
}

// Indexed by command type.
const TeamCommandRoute kRoutes[] = {
    /* 0 refreshed */ {Work::kReread, kNowhere, kNowhere},
    /* 1 kicked */
    {Work::kClearIfOwn, kStatusBar, Notice("TEAM_OTHER_BE_KICKED", Args::kName)},
    /* 2 left */
    {Work::kLeave, kNowhere, Notice("TEAM_OTHER_LEAVE_TEAM", Args::kNameAndUser)},
    /* 3 dismissed */ {Work::kReread, kStatusBar, kStatusBar},
    /* 4 member information */ {Work::kNone, kNowhere, kNowhere},
    /* 5 join request */ {Work::kNone, kStatusBar, kStatusBar},
    /* 6 invitation */ {Work::kNone, kStatusBar, kStatusBar},
    /* 7 invitation accepted */
    {Work::kRereadIfOwn, kStatusBar, Notice("TEAM_OTHER_JOIN_TEAM", Args::kNameAndUser)},
    /* 8 request accepted */
    {Work::kRereadIfOwn, kStatusBar, Notice("TEAM_OTHER_JOIN_TEAM", Args::kNameAndUser)},
    /* 9 invitation refused */ {Work::kNone, kNowhere, kStatusBar},
    /* 10 request refused */ {Work::kNone, kStatusBar, kNowhere},
    /* 11 administrator added */
    {Work::kNone, Notice("TEAM_ADD_TEAM_ADMIN_ME", Args::kTeam),
     Notice("TEAM_ADD_TEAM_ADMIN_OTHER", Args::kName)},
    /* 12 administrator removed */
    {Work::kNone, Notice("TEAM_DELETE_TEAM_ADMIN_ME", Args::kNone),
     Notice("TEAM_DELETE_TEAM_ADMIN_OTHER", Args::kName)},
    /* 13 new owner */
    {Work::kNone, Notice("TEAM_ADD_TEAM_OWNER_ME", Args::kTeam),
     Notice("TEAM_ADD_TEAM_OWNER_OTHER", Args::kName)},
    /* 14 banned */
    {Work::kNone, Notice("TEAM_BAN_USER_ME", Args::kNone),
     Notice("TEAM_BAN_USER_OTHER", Args::kName)},
    /* 15 ban lifted */
    {Work::kNone, Notice("TEAM_UNBAN_USER_ME", Args::kNone),
     Notice("TEAM_UNBAN_USER_OTHER", Args::kName)},
    /* 16 board updated */
    {Work::kNone, Notice("TEAM_UPDATE_BROAD_NOTIFY", Args::kNone),
     Notice("TEAM_UPDATE_BROAD_NOTIFY", Args::kNone)},
};

// Returned for types outside kRoutes: no list work and kNowhere both ways, so for example type 17
// or -1 does nothing.
const TeamCommandRoute kNoRoute{};

// Must equal the index of the board row in kRoutes.
constexpr int64_t kBoardUpdated = 16;

// A board a user saved whose update has not come back yet.
struct OwnBoardEdit {
  QString user_id, team_id, board;
  // The defaulted comparison needs all three fields to match, so a note only answers an update for
  // the same user, team and board text.
  bool operator==(const OwnBoardEdit& other) const = default;
};

// Oldest first.
std::vector<OwnBoardEdit>& OwnBoardEdits() {
  // Function-local static shared by every router in the process; notes leave it only through
  // TakeOwnBoardEdit.
  static std::vector<OwnBoardEdit> edits;
  return edits;
}

// Whether the team's board is now one the logged-in user saved; the note
// goes.
bool TakeOwnBoardEdit(const QString& team_id, const QString& board) {
  auto& edits = OwnBoardEdits();
  // std::find returns the first equal note, which is the oldest, so two identical saves leave two
  // notes and need two updates to be used up.
  const auto it = std::find(edits.begin(), edits.end(),
                            OwnBoardEdit{VELAUtil::getCurrentUserId(), team_id, board});
  if (it == edits.end()) return false;
  edits.erase(it);
  return true;
}

QString TeamName(const QString& team_id) {
  const std::shared_ptr<TeamInfo> info = TeamHelper::getTeamInfoByIDFromDocument(team_id);
  return info ? info->teamName : team_id;
}

// The member's display name in the team; the user id when the services
// cannot say.
QString MemberName(const QString& user_id, const QString& team_id) {
  const std::shared_ptr<TeamMember> member = TeamHelper::getTeamMemberByID(user_id, team_id);
  // An empty nickname also falls back to the user id; a member found but unnamed shows as its id.
  return member && !member->nickname.isEmpty() ? member->nickname : user_id;
}

}  // namespace

const TeamCommandRoute& TeamCommandRouteOf(int64_t type) {
  // n is the table's element count, 17 here: type 16 gives kRoutes[16], type 17 gives kNoRoute.
  const int64_t n = static_cast<int64_t>(sizeof(kRoutes) / sizeof(kRoutes[0]));
  return type >= 0 && type < n ? kRoutes[type] : kNoRoute;
}

TeamCommandRouter::TeamCommandRouter(std::function<void()> reload_list, QObject* parent)
    : QObject(parent), reload_list_(std::move(reload_list)) {}

TeamCommandRouter::~TeamCommandRouter() {
  // Drops every observer registered with this as owner, so a command posted after destruction
  // cannot reach the lambda's dangling this.
  NotificationCenter::defaultCenter().removeObservers(this);
}

void TeamCommandRouter::startObserving() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Clearing first keeps a second startObserving call from registering twice, which would route
  // each command twice.
  center.removeObservers(this);
  center.addObserver(
      QLatin1String(zem_notify::vela_notification_team_command), nullptr,
      [this](const Notification& n) { routeCommand(n.user_info); }, this);
}

QString TeamCommandRouter::noticeText(int64_t type, bool own, const QString& team_id,
                                      const QString& user_id) {
  const TeamCommandRoute& route = TeamCommandRouteOf(type);
  const TeamNoticeRule& rule = own ? route.own : route.other;
  // Only notice rules with a key produce text; status-bar and nowhere rules yield a null QString.
  if (rule.stream != Stream::kNotice || !rule.key) return QString();
  QVariantList args;
  switch (rule.args) {
    case Args::kNone: break;
    case Args::kName: args << MemberName(user_id, team_id); break;
    case Args::kNameAndUser: args << MemberName(user_id, team_id) << user_id; break;
    case Args::kTeam: args << TeamName(team_id); break;
  }
  // FormatText fills every argument in one pass, so a name such as "Carol %@" is not filled again
  // and the user id still lands in the second place.
  return FormatText(LocalizedString(rule.key), args);
}

void TeamCommandRouter::noteOwnBoardEdit(const QString& team_id, const QString& board) {
  // A save with an empty team id, or of the board the team already has, leaves no note.
  if (team_id.isEmpty() || board == TeamHelper::getTeamBoard(team_id)) return;
  OwnBoardEdits().push_back({VELAUtil::getCurrentUserId(), team_id, board});
}

void TeamCommandRouter::requestReload() {
  // Further asks before the timer fires add nothing; six asks in one turn give one read.
  if (reload_pending_) return;
  reload_pending_ = true;
  // A zero-delay single shot runs on a later event-loop turn, and with this as context it is
  // dropped if the router is destroyed first.
  QTimer::singleShot(0, this, [this] {
    // Cleared before calling reload_list_, so an ask made during or after the read schedules a new
    // one.
    reload_pending_ = false;
    if (reload_list_) reload_list_();
  });
}

void TeamCommandRouter::doListWork(const TeamCommandRoute& route, bool own,
                                   const QString& team_id) {
  switch (route.list_work) {
    case Work::kNone: break;
    case Work::kReread: requestReload(); break;
    case Work::kRereadIfOwn:
      if (own) requestReload();
      break;
    case Work::kClearIfOwn:
      if (!own) break;
      // The store is cleared before the deferred read runs, so the read no longer finds the team.
      TeamHelper::clearOneTeam(team_id);
      requestReload();
      break;
    case Work::kLeave:
      if (own) {
        // The name is read while the team is still in the store.
        UiPrompts::current().showAlert(
            alert_parent_, FormatText(LocalizedString("TEAM_I_LEAVE_THE_TEAM"),
                                      {TeamName(team_id)}));
        TeamHelper::clearOneTeam(team_id);
      }
      // Another member's leave still re-reads the list; only the own leave alerts and clears.
      requestReload();
      break;
  }
}

void TeamCommandRouter::routeCommand(const QVariantMap& info) {
  // Missing keys give type 0 and empty ids; type 0 then only re-reads the list.
  const int64_t type = info.value(QLatin1String(zem_notify::team_command_type)).toLongLong();
  const QString team_id = info.value(QLatin1String(zem_notify::team_command_team_id)).toString();
  const QString user_id = info.value(QLatin1String(zem_notify::team_command_user_id)).toString();
  const QString me = VELAUtil::getCurrentUserId();
  // The board update names nobody: it is the user's when it brings a board
  // she saved.
  const bool own_action =
      type == kBoardUpdated && TakeOwnBoardEdit(team_id, TeamHelper::getTeamBoard(team_id));
  // With no logged-in user, an empty command user id would otherwise match and count as own.
  const bool own = own_action || (!me.isEmpty() && user_id == me);
  const TeamCommandRoute& route = TeamCommandRouteOf(type);

  // The notice's names are read before the list's work may clear the team.
  const QString notice = noticeText(type, own, team_id, user_id);
  // Must come after noticeText: kClearIfOwn and kLeave clear the team, after which TeamName would
  // fall back to the id.
  doListWork(route, own, team_id);

  const TeamNoticeRule& rule = own ? route.own : route.other;
  ZLOG(qbase::kLogNormal, "team command %d of %s (%s): %s", static_cast<int>(type),
       team_id.toUtf8().constData(), own ? "own" : "other",
       rule.stream == Stream::kStatusBar ? "system entry"
       : rule.stream == Stream::kNotice  ? "notice"
                                         : "nowhere");
  NotificationCenter& center = NotificationCenter::defaultCenter();
  if (rule.stream == Stream::kStatusBar) {
    // The whole userInfo goes on, team name and extra data included.
    center.postNotification(QLatin1String(zem_notify::vela_notification_team_status_bar), nullptr,
                            info);
  } else if (rule.stream == Stream::kNotice) {
    // own_action is true only for a board update that matched a note, never merely because the
    // user id matched.
    center.postNotification(QLatin1String(zem_notify::vela_notification_team_notice), nullptr,
                            {{QLatin1String(zem_notify::team_notice_team_id), team_id},
                             {QLatin1String(zem_notify::team_notice_content), notice},
                             {QLatin1String(zem_notify::team_notice_own_action), own_action}});
  }
}
