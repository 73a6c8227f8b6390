// VELAUtil's own user and presence (through the bridge's CoreSession and
// OwnPresence), the portraits shown for a presence, the unread counts of a
// conversation and the usage statistics.
#include "ui/util/vela_util.h"

#include "ui/bridge/core_session.h"
#include "ui/bridge/history_counters.h"
#include "ui/bridge/own_presence.h"
#include "ui/bridge/stat_counters.h"
#include "ui/util/app_images.h"

// ---------------------------------------------------- user and presence

QString VELAUtil::getCurrentUserId() { return OwnUserId(); }

// Forwards to StoreSignatureIfChanged; the tests show that a text equal to the current one apart
// from letter case sends nothing, and that without a core object nothing happens.
void VELAUtil::updateUserSignature(const QString& text, OwnEditDone done) {
  StoreSignatureIfChanged(text, std::move(done));
}

// When the session holds no password (an empty optional) the result is a null QString.
QString VELAUtil::getCurrentUserPassword() {
  const std::optional<std::string> password = CoreSession::current().password();
  return password ? QString::fromStdString(*password) : QString();
}

void VELAUtil::updateOnLineState(uint32_t state) { OwnPresence::current().updateState(state); }

// The rule lives in IsUserOnline; the tests show it differs for the own id and for others, e.g.
// state 2 counts as online for the own id only.
bool VELAUtil::isUserOnline(const QString& user_id, uint32_t pres_state) {
  return IsUserOnline(user_id, pres_state);
}

// ------------------------------------------------------------ portraits

QIcon VELAUtil::getImageFromPortrait(int portrait) {
  // A null user id makes getImageNameFromPortrait skip the online check, so the state 1 passed
  // here is never read.
  return AppImage(getImageNameFromPortrait(portrait, QString(), 1));
}

QIcon VELAUtil::getImageFromPortrait(int portrait, const QString& user_id,
                                     uint32_t online_state) {
  return AppImage(getImageNameFromPortrait(portrait, user_id, online_state));
}

QString VELAUtil::getImageNameFromPortrait(int portrait, const QString& user_id,
                                           uint32_t online_state) {
  // isNull, not isEmpty: an empty but non-null id still goes through the online check and may get
  // the offline portrait.
  if (!user_id.isNull() && !isUserOnline(user_id, online_state)) {
    return QStringLiteral("Portrait_Offline.png");
  }
  const QString name = QString::number(portrait);
  // The image is looked up by the bare number and returned with ".png"; a number with no shipped
  // image, such as 4711, falls back to "1.png".
  return HasAppImage(name) ? name + QStringLiteral(".png") : QStringLiteral("1.png");
}

QIcon VELAUtil::getTeamPortraitImage() { return AppImage(QStringLiteral("TeamIcon.png")); }

QIcon VELAUtil::getMultiSessionPortrait() {
  return AppImage(QStringLiteral("ContactList_MultiSessionIcon.png"));
}

// --------------------------------------------------------- unread counts

int VELAUtil::GetMsgTypeBySessionType(int session_type) {
  // Maps a conversation's session type to the message type kept in the history: 0 and 2 keep their
  // value, 1 becomes 3 and 9 becomes 4; any other type gives -1, which
  // calculateUnReadMessageCountBySessionID answers with 0.
  switch (session_type) {
    case 0:
      return 0;
    case 2:
      return 2;
    case 1:
      return 3;
    case 9:
      return 4;
    default:
      return -1;
  }
}

uint32_t VELAUtil::calculateUnReadMessageCountBySessionID(const QString& session_id,
                                                         int session_type) {
  const int msg_type = GetMsgTypeBySessionType(session_type);
  // Unknown session types never reach the history counters.
  if (msg_type < 0) return 0;
  return HistoryCounters::current().unreadCount(session_id.toStdString(),
                                                static_cast<uint32_t>(msg_type));
}

// ------------------------------------------------------------ statistics

void VELAUtil::sendStatData(uint32_t item) { StatHelper::addIncreaseStatItem(item); }

// sendStatData goes through here too, so every counted item reaches StatCounters by the same path;
// sendAllToServer then posts what was counted.
void StatHelper::addIncreaseStatItem(uint32_t item) { StatCounters::current().count(item); }

void StatHelper::sendAllToServer() { StatCounters::current().postReport(); }
