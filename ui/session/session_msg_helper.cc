/*
 * Sends what the user composed through ChatSender, to one peer or to a team, then stores a history
 * record whose param is the picture status list. Only when the send went does it upload each
 * distinct picture and set the conversation's recent time. The view is then shown the record, with
 * a tip on failure or when it was not stored. Every call that gets past the early checks ends with
 * the list notification, even for session types that send nothing. The other helpers turn times
 * into 32-bit seconds for the recent list, map content types to history subtypes and post the list
 * notifications.
 */
#include "ui/session/session_msg_helper.h"

#include <QSet>

#include <limits>
#include <string>

#include "base/util/log.h"
#include "base/util/time.h"
#include "ui/bridge/chat_sender.h"
#include "ui/bridge/core_session.h"
#include "ui/bridge/file_service_cache.h"
#include "ui/bridge/history_counters.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/std_text.h"
#include "ui/session/conversation_view.h"
#include "ui/session/image_transfer_manager.h"
#include "ui/session/message_font.h"
#include "ui/util/vela_util.h"

namespace {

using namespace zem_notify;

// The content type of a plain text message; getMessageSubType maps it to subtype 0.
constexpr int kContentText = 1;
// -1 cast to unsigned, that is 0xFFFFFFFF: the answer for an unknown content or session type.
constexpr uint32_t kNoSubtype = static_cast<uint32_t>(-1);

using zem_text::Std;

// Stamps each outgoing text with the local time text taken now, not the time stored in the record.
ChatText Text(const QString& body, const QString& font) {
  return {Std(body), Std(VELAUtil::getMsgTimeFullString()), Std(font)};
}

// The same MD5 twice is one picture (the first path kept).
ComposedPictures Unique(const ComposedPictures& pictures) {
  // Keeps the order and the first path of each MD5 and drops empty MD5s, e.g.
  // {aaaa,a.png},{bbbb,b.png},{aaaa,a2.png} becomes {aaaa,a.png},{bbbb,b.png}.
  ComposedPictures out;
  QSet<QString> seen;
  for (const auto& picture : pictures) {
    if (picture.first.isEmpty() || seen.contains(picture.first)) continue;
    seen.insert(picture.first);
    out.push_back(picture);
  }
  return out;
}

}  // namespace

SessionMsgHelper::SendResult SessionMsgHelper::sendComposedMessage(
    const QString& text, const ComposedPictures& pictures, const QString& session_id,
    int session_type, const QString& editor_font, ConversationView* view) {
  SendResult result;
  // Only the whole text matches the command, in any case; " //mifdtxfms" or "//mifdtxfms!" is sent
  // as usual. This return also skips the list notification.
  if (text.isEmpty() || text.compare(QLatin1String(kSilentCommand), Qt::CaseInsensitive) == 0 ||
      !CoreSession::current().hasCore())
    return result;
  // The own id is empty when the core knows no user.
  const QString own = QString::fromStdString(CoreSession::current().user().value_or(""));
  const QString font = editor_font.isEmpty() ? MessageFont::sendMessageFont() : editor_font;

  // Any other session type sends, stores and shows nothing, but still reaches the notification at
  // the end.
  if (session_type == kSessionPerson || session_type == kSessionTeam) {
    const bool team = session_type == kSessionTeam;
    // sendTeamMsg returns the team serial it used, and 0 means nothing went.
    result.sent = team ? sendTeamMsg(text, session_id, font) != 0
                       : sendTextMsg(text, session_id, font);
    // The row is stored with each picture already "being sent", the list
    // the announcements below would write one picture at a time (each one
    // a history write on this thread); they then find it written. A
    // message the service refused keeps its words in the history, its
    // pictures marked failed: none of them goes.
    const int status = result.sent ? picture_status::kLoading : picture_status::kFailed;
    QString sending;
    // Only MD5s that isPictureMd5 accepts enter the status list. The uploads below use every
    // non-empty distinct MD5.
    for (const auto& picture : Unique(pictures)) {
      if (picture_status::isPictureMd5(picture.first))
        sending = picture_status::updated(sending, picture.first, status, true);
    }
    // The time text is taken again here, so it is the send time in the history's own format.
    result.record = saveTextMessageLog(session_id, team ? kHistoryTypeTeam : kHistoryTypeChat,
                                       kContentText, own, text, font,
                                       VELAUtil::getMsgTimeFullString(), session_type, sending);
    if (result.sent) {
      // A record the history could not keep still has its message shown
      // and its pictures sent: the text is already on its way to the peer.
      result.pictures = sendImageMsg(result.record.serial, pictures, session_id, session_type);
      // A record with no serial has no row to date, so the recent time is left alone.
      if (result.record.serial != 0) updateRecentContact(result.record);
    } else {
      ZLOG(qbase::kLogError, "send: the %s service refused a message to %s",
           team ? "team" : "session", Std(session_id).c_str());
    }
    if (view) {
      view->receiveSessionMsg(result.record);
      if (!result.sent) {
        // The failure tip wins: a refused message that was also not stored shows only this tip.
        view->showSendFailedTip();
      } else if (result.record.serial == 0) {
        view->showNotStoredTip();
      }
    }
  }
  notifyUpdateLeftBySessionID(session_id, session_type, true, true);
  return result;
}

bool SessionMsgHelper::updateRecent(const QString& id, const QString& time_text) {
  return updateRecentTime(id, VELAUtil::convertStringToTime(Std(time_text)).ToInternalValue());
}

bool SessionMsgHelper::updateRecentContact(const HistoryRecord& record) {
  return updateRecentTime(QString::fromStdString(record.id), record.msg_time);
}

bool SessionMsgHelper::updateRecentTime(const QString& id, int64_t time) {
  // The local service keeps seconds since 1970 in 32 bits; a time outside
  // that range is not written.
  const int64_t seconds = (time - qbase::Time::kTimeTToMicrosecondsOffset) / 1000000;
  // Seconds are checked against 0 and UINT32_MAX so the cast below cannot wrap.
  if (id.isEmpty() || !CoreSession::current().hasCore() || seconds < 0 ||
      seconds > std::numeric_limits<uint32_t>::max())
    return false;
  return HistoryCounters::current().setRecentTime(Std(id), static_cast<uint32_t>(seconds));
}

bool SessionMsgHelper::sendTextMsg(const QString& text, const QString& peer,
                                   const QString& font) {
  if (!CoreSession::current().hasCore()) return false;
  return ChatSender::current().sayToUser(Std(peer), Text(text, font));
}

uint32_t SessionMsgHelper::sendTeamMsg(const QString& text, const QString& team_id,
                                       const QString& font) {
  if (!CoreSession::current().hasCore()) return 0;
  return ChatSender::current().sayToTeam(Std(team_id), Text(text, font));
}

HistoryRecord SessionMsgHelper::saveTextMessageLog(const QString& to, uint32_t message_type,
                                                   int content_type, const QString& from,
                                                   const QString& body, const QString& font,
                                                   const QString& time_text, int session_type,
                                                   const QString& param) {
  HistoryRecord record;
  ChatHistory& history = ChatHistory::current();
  // The default record has serial 0, which callers read as not stored.
  if (!CoreSession::current().hasCore() || !history.available()) return {};
  // A team record's author name is looked up within the team, a person record's with an empty team
  // id. No name means nothing is stored.
  const std::optional<std::string> author = ChatSender::current().authorName(
      Std(from), session_type == kSessionTeam ? Std(to) : std::string());
  if (!author) return {};
  record.id = Std(to);
  record.msg_type = message_type;
  record.msg_subtype = getMessageSubType(content_type, session_type);
  record.msg_from_uid = Std(from);
  record.msg_from = *author;
  record.msg_body = Std(body);
  record.msg_font = Std(font);
  record.msg_param = Std(param);
  // msg_time comes from the text passed in, in the same unit updateRecentTime expects.
  record.msg_time = VELAUtil::convertStringToTime(Std(time_text)).ToInternalValue();
  record.read = true;
  // The serial is whatever insert returns; the record is returned either way, with its fields
  // filled.
  record.serial = history.insert(record);
  return record;
}

uint32_t SessionMsgHelper::getMessageSubType(int content_type, int session_type) {
  // The session type is checked first, so even content type 1 has no subtype outside person and
  // team sessions.
  if (session_type != kSessionPerson && session_type != kSessionTeam) {
    ZLOG(qbase::kLogError, "getMessageSubType sessionType is not defined \n");
    return kNoSubtype;
  }
  switch (content_type) {
    case 1:
    case 5:
    case 6:
      return 0;
    case 3:
      return 3;
    case 4:
      return 4;
    case 7:
      return 6;
    case 8:
    case 9:
      return 2;
    default:
      return kNoSubtype;
  }
}

int SessionMsgHelper::sendImageMsg(int64_t serial, const ComposedPictures& pictures,
                                   const QString& session_id, int session_type) {
  int sent = 0;
  for (const auto& [md5, path] : Unique(pictures)) {
    // Each picture is announced as loading and being sent just before its upload, with the same
    // serial as the record.
    NotificationCenter::defaultCenter().postNotification(
        vela_notification_update_msg_param, nullptr,
        {{message_serial_id, QVariant::fromValue<qlonglong>(serial)},
         {dfs_file_md5, md5},
         {image_trans_result, picture_status::kLoading},
         {image_is_send, true}});
    // Counts only the uploads sendImage reports as started; an announced picture whose upload
    // fails is not counted.
    if (sendImage(md5, path, serial, session_id, session_type)) ++sent;
  }
  return sent;
}

bool SessionMsgHelper::sendImage(const QString& md5, const QString& path, int64_t serial,
                                 const QString& session_id, int session_type) {
  if (!CoreSession::current().hasCore()) return false;
  FileServiceCache& cache = FileServiceCache::current();
  // The cache learns the path only for an MD5 it does not know, so a known MD5 keeps its cached
  // path. The manager is told only when the save succeeded.
  if (!cache.fileByMd5(Std(md5)) && cache.saveMd5File(Std(md5), Std(path)))
    ImageTransferManager::noteEarlyCacheEntry(md5, path);
  ChatSender& sender = ChatSender::current();
  std::string target;
  std::vector<std::string> recipients;
  // A peer gets an empty target and itself as the only recipient; a team gets its id as target and
  // its members as recipients.
  if (session_type == kSessionPerson) {
    recipients.push_back(Std(session_id));
  } else if (session_type == kSessionTeam) {
    target = Std(session_id);
    recipients = sender.teamMembers(target);
  } else {
    return false;
  }
  // A team with no known members uploads nothing and returns false.
  if (recipients.empty()) return false;
  return sender.sendImage(kPictureToChat, target, kPictureTypeChat, Std(path), Std(md5), serial,
                          recipients);
}

void SessionMsgHelper::notifyUpdateLeftBySessionID(const QString& id, int type,
                                                   bool need_selected,
                                                   bool remove_history) {
  // The session type is boxed as qint64 in these notifications.
  NotificationCenter::defaultCenter().postNotification(
      vela_notification_update_by_session_msg, nullptr,
      {{session_view_controller_session_id, id},
       {session_view_controller_session_type, QVariant::fromValue<qint64>(type)},
       {left_need_selected_cell, need_selected},
       {need_remove_history, remove_history}});
}

void SessionMsgHelper::notifyUpdateLeftByReadMsg(const QString& id, int type,
                                                 bool need_selected) {
  NotificationCenter::defaultCenter().postNotification(
      vela_notification_update_by_reload_data, nullptr,
      {{session_view_controller_session_id, id},
       {session_view_controller_session_type, QVariant::fromValue<qint64>(type)},
       {left_need_selected_cell, need_selected}});
}

void SessionMsgHelper::notifyUpdateStatusByMsg(const QString& id, int type) {
  NotificationCenter::defaultCenter().postNotification(
      vela_notification_update_unread_msg, nullptr,
      {{session_view_controller_session_id, id},
       {session_view_controller_session_type, QVariant::fromValue<qint64>(type)}});
}
