/*
 * Keeps the recent-session list's two row arrays, current_ for this run and history_ loaded from
 * an encrypted archive file, and the data behind their cells. Incoming messages enter through
 * updateSessionDataByReceiveMsg, which refreshes an existing current row or builds a new one from
 * ModelSources, and may drop the matching history row. Unread counts and read marks go through
 * ModelSources, with a message type derived from each row's tag. Saving writes this run's rows
 * that received a message, newest first, followed by the history rows, either on the caller's
 * thread or on one background thread that is always joined before the next save.
 */
#include "ui/mainwindow/left_session_data_manager.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "ui/bridge/core_session.h"
#include "ui/login/encrypted_archive_file.h"
#include "ui/models/model_sources.h"
#include "ui/util/vela_util.h"

namespace {

constexpr char kLogName[] = "recent sessions";

// The same phrase is used both to read and to write the archive.
QString PassPhrase() { return QString::fromLatin1(kSessionDataPassPhrase); }

LeftSessionCellModel* FindIn(const LeftSessionDataManager::Rows& rows, const QString& id,
                             int64_t tag) {
  // A linear search that returns the first row matching both ID and tag, or null when none
  // matches. The caller does not own the returned row.
  for (const auto& row : rows)
    if (row->sessionID == id && row->sessionTag == tag) return row.get();
  return nullptr;
}

int64_t UnreadCount(const QString& id, int64_t session_type) {
  // A session type with no message type (a negative result) counts as 0 unread, without asking
  // ModelSources.
  const int msg_type = VELAUtil::GetMsgTypeBySessionType(static_cast<int>(session_type));
  if (msg_type < 0) return 0;
  return ModelSources::current().unreadCount(id, static_cast<uint32_t>(msg_type));
}

// History message types of the read marks.
constexpr uint32_t kPersonMsgType = 1;
constexpr uint32_t kTeamMsgType = 3;

}  // namespace

LeftClassifyCellModel::LeftClassifyCellModel(QString title, QString image_name,
                                             QString selected_image, int64_t classify_tag)
    : classifyImageName(std::move(image_name)), selectedImageName(std::move(selected_image)) {
  // title and tag belong to the base model, so they are set in the body and not in the initializer
  // list.
  this->title = std::move(title);
  tag = classify_tag;
}

LeftSessionCellModel::LeftSessionCellModel(QString title, QString image_name, QString session_id,
                                           int64_t session_tag, bool is_current,
                                           int64_t unread_message_count, int64_t classify_tag)
    : classifyImageName(std::move(image_name)),
      sessionID(std::move(session_id)),
      sessionTag(session_tag),
      isCurrent(is_current),
      unreadMessageCount(unread_message_count) {
  this->title = std::move(title);
  tag = classify_tag;
}

QStringList LeftSessionCellModel::archiveClassChain() const {
  // The class names stored with each archived row: this class's archive name first, then its bases
  // in order.
  return {archiveClassName(), QStringLiteral("LeftCellBaseModel"), QStringLiteral("NSObject")};
}

void LeftSessionCellModel::encodeWithCoder(KeyedArchiver& coder) const {
  // Both integers are 32-bit in the file; tags and kinds are small.
  coder.encodeInt(static_cast<int32_t>(tag), QStringLiteral("left_session_cell_model_tag"));
  coder.encodeString(title, QStringLiteral("left_session_cell_model_title"));
  coder.encodeString(classifyImageName, QStringLiteral("left_session_cell_model_image_name"));
  coder.encodeString(sessionID, QStringLiteral("left_session_cell_model_session_id"));
  coder.encodeInt(static_cast<int32_t>(sessionTag),
                  QStringLiteral("left_session_cell_model_session_tag"));
}

bool LeftSessionCellModel::initWithCoder(KeyedUnarchiver& coder) {
  // Only the five encoded fields are read back. The runtime fields below are reset because the
  // file never holds them.
  tag = coder.decodeInteger(QStringLiteral("left_session_cell_model_tag"));
  title = coder.decodeString(QStringLiteral("left_session_cell_model_title"));
  classifyImageName = coder.decodeString(QStringLiteral("left_session_cell_model_image_name"));
  sessionID = coder.decodeString(QStringLiteral("left_session_cell_model_session_id"));
  sessionTag = coder.decodeInteger(QStringLiteral("left_session_cell_model_session_tag"));
  isCurrent = false;
  unreadMessageCount = 0;
  lastMessageNumber = 0;
  needSaveAsHistory = false;
  // The row is accepted only if the decoder reported no failure while reading any of the fields.
  return !coder.failed();
}

LeftSessionCellModel& LeftSessionCellModel::clone(const LeftSessionCellModel& other) {
  // Unlike the archive, clone copies the runtime fields as well: current flag, unread count, last
  // message number and save mark.
  tag = other.tag;
  title = other.title;
  classifyImageName = other.classifyImageName;
  sessionID = other.sessionID;
  sessionTag = other.sessionTag;
  isCurrent = other.isCurrent;
  unreadMessageCount = other.unreadMessageCount;
  lastMessageNumber = other.lastMessageNumber;
  needSaveAsHistory = other.needSaveAsHistory;
  return *this;
}

LeftSessionDataManager::LeftSessionDataManager() = default;

// Saving on destruction also joins any background save still running, since saveToFile waits for
// it first.
LeftSessionDataManager::~LeftSessionDataManager() { saveToFile(); }

void LeftSessionDataManager::waitForSave() const {
  // Joining here comes before the next save starts. This keeps two writes of the same file from
  // overlapping, and it is required because assigning a new thread to a still joinable std::thread
  // calls std::terminate.
  if (saver_.joinable()) saver_.join();
}

int64_t LeftSessionDataManager::getLeftSessionTagFromSessionType(int64_t session_type) {
  // Type 1 is a team, 2 multi-user and 9 a broadcast. Any other type, including 0, becomes a
  // person row.
  switch (session_type) {
    case 1: return kLeftSessionTeam;
    case 2: return kLeftSessionMultiUser;
    case 9: return kLeftSessionBroadcast;
    default: return kLeftSessionPerson;
  }
}

int64_t LeftSessionDataManager::getSessionTypeFromLeftSessionTag(int64_t session_tag) {
  // The reverse mapping sends a person or any unknown tag to type 0, so a session of type 5 comes
  // back as 0 after a round trip.
  switch (session_tag) {
    case kLeftSessionTeam: return 1;
    case kLeftSessionMultiUser: return 2;
    case kLeftSessionBroadcast: return 9;
    default: return 0;
  }
}

void LeftSessionDataManager::readInfo() {
  const std::optional<std::string> dir = CoreSession::current().dataDir();
  // Without a data directory no file path is set, so later saves return false and write nothing.
  if (!dir || dir->empty()) return;
  QString path = QString::fromStdString(*dir);
  // The trailing slash is added only when it is missing, so "/data" and "/data/" lead to the same
  // file.
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  readInfoFromFile(path + QLatin1String(kSessionDataFileName));
}

void LeftSessionDataManager::readInfoFromFile(const QString& path) {
  filePath_ = path;
  // The path is kept even if reading fails, so the next save writes to it.
  history_ = encrypted_archive::ReadArray<LeftSessionCellModel>(filePath_, PassPhrase(), kLogName);
}

std::vector<const LeftSessionCellModel*> LeftSessionDataManager::RowsToSave() const {
  // Current rows with a message of this run, newest message first (a stable
  // insertion: among equal numbers the earlier row stays first).
  std::vector<const LeftSessionCellModel*> sorted;
  for (const auto& row : current_) {
    // Current rows are saved only if they got a message this run. Broadcast rows are never saved
    // from either array.
    if (!row->needSaveAsHistory || row->sessionTag == kLeftSessionBroadcast) continue;
    // This is a stable descending insertion: each row goes before the first one with a smaller
    // number. For numbers 5, 8, 5 the order built is [5], then [8, 5], then [8, 5, 5], with the
    // second 5 placed after the first.
    auto at = std::find_if(sorted.begin(), sorted.end(), [&](const LeftSessionCellModel* other) {
      return other->lastMessageNumber < row->lastMessageNumber;
    });
    sorted.insert(at, row.get());
  }
  // History rows follow, in their stored order, after all current rows.
  for (const auto& row : history_) {
    if (row->sessionTag == kLeftSessionBroadcast) continue;
    sorted.push_back(row.get());
  }
  return sorted;
}

bool LeftSessionDataManager::saveToFile() const {
  waitForSave();
  if (filePath_.isEmpty()) return false;
  const std::vector<const LeftSessionCellModel*> rows = RowsToSave();
  std::vector<const Archivable*> items(rows.begin(), rows.end());
  return encrypted_archive::WriteArray(filePath_, items, PassPhrase(), kLogName);
}

void LeftSessionDataManager::saveToFileInBackground() {
  waitForSave();
  if (filePath_.isEmpty()) return;
  // The thread gets copies of the stored fields only.
  auto copies = std::make_shared<std::vector<LeftSessionCellModel>>();
  const std::vector<const LeftSessionCellModel*> rows = RowsToSave();
  copies->reserve(rows.size());
  for (const LeftSessionCellModel* row : rows) {
    // The copy keeps only the fields the archive encodes. The current flag and unread count are
    // given default values because they are not written.
    copies->emplace_back(row->title, row->classifyImageName, row->sessionID, row->sessionTag,
                         false, 0, row->tag);
  }
  saver_ = std::thread([path = filePath_, copies, phrase = PassPhrase()] {
    std::vector<const Archivable*> items;
    items.reserve(copies->size());
    for (const LeftSessionCellModel& row : *copies) items.push_back(&row);
    encrypted_archive::WriteArray(path, items, phrase, kLogName);
  });
}

LeftSessionCellModel* LeftSessionDataManager::findInCurrentArrayBySessionID(const QString& id,
                                                                            int64_t tag) const {
  return FindIn(current_, id, tag);
}

LeftSessionCellModel* LeftSessionDataManager::findInHistoryArrayBySessionID(const QString& id,
                                                                            int64_t tag) const {
  return FindIn(history_, id, tag);
}

bool LeftSessionDataManager::removeHistoryData(const QString& id) {
  auto it = std::find_if(history_.begin(), history_.end(),
                         [&](const auto& row) { return row->sessionID == id; });
  if (it == history_.end()) return false;
  history_.erase(it);
  return true;
}

bool LeftSessionDataManager::updateSessionDataByReceiveMsg(const QString& id,
                                                           int64_t session_type, bool remove,
                                                           int64_t number) {
  // A row is matched by ID and by the tag derived from the session type, so a person and a team
  // with the same ID stay separate rows.
  const int64_t tag = getLeftSessionTagFromSessionType(session_type);
  // "Changed" is whether a row was added or removed: a session that gets no
  // row (multi-user, or nothing known of it) changes nothing.
  bool changed = false;
  if (LeftSessionCellModel* row = findInCurrentArrayBySessionID(id, tag)) {
    row->unreadMessageCount = UnreadCount(id, session_type);
    // A number of −1 means there is no message number. The unread count is refreshed either way,
    // but the row is then not marked for saving.
    if (number != -1) {
      row->lastMessageNumber = number;
      row->needSaveAsHistory = true;
    }
  } else if (remove || !findInHistoryArrayBySessionID(id, tag)) {
    const size_t before = current_.size();
    addCurrentDataBySessionID(id, session_type, number, true);
    changed = current_.size() != before;
  }
  if (!remove) return changed;
  // When removing, the first history row with this ID is dropped whatever its tag. For example, a
  // session found only in history with remove true is moved to the front of current_, and the call
  // returns true.
  return removeHistoryData(id) || changed;
}

void LeftSessionDataManager::addCurrentDataBySessionID(const QString& id, int64_t session_type,
                                                       int64_t number, bool front) {
  ModelSources& sources = ModelSources::current();
  std::unique_ptr<LeftSessionCellModel> row;
  switch (session_type) {
    case 9: {
      bool ok = false;
      // A broadcast's ID must parse as an integer serial. A non-numeric ID or an unknown notice
      // adds no row.
      const int64_t serial = id.toLongLong(&ok);
      std::optional<ModelSources::BroadcastNotice> notice;
      if (ok) notice = sources.broadcastNotice(serial);
      if (!notice) return;
      // Never saved: needSaveAsHistory stays false whatever the number.
      row = std::make_unique<LeftSessionCellModel>(notice->title,
                                                   QStringLiteral("boradcastSmall.png"), id,
                                                   kLeftSessionBroadcast, true, 1,
                                                   kLeftCellSession);
      break;
    }
    case 1:
      // A team row needs the team service, and a person row needs the recent services. Without
      // them nothing is added.
      if (!sources.hasTeamService()) return;
      row = std::make_unique<LeftSessionCellModel>(
          sources.teamName(id), QStringLiteral("TeamIconSmall.png"), id, kLeftSessionTeam, true,
          UnreadCount(id, 1), kLeftCellSession);
      break;
    case 0: {
      if (!sources.hasRecentServices()) return;
      const QString image = VELAUtil::getImageNameFromPortrait(
          static_cast<int>(sources.portrait(id)), id, sources.presence(id));
      row = std::make_unique<LeftSessionCellModel>(sources.showName(id), image, id,
                                                   kLeftSessionPerson, true, UnreadCount(id, 0),
                                                   kLeftCellSession);
      break;
    }
    default:
      return;  // multi-user sessions are not listed
  }
  // Only non-broadcast rows with a real message number record that number and are marked for
  // saving.
  if (session_type != 9 && number != -1) {
    row->lastMessageNumber = number;
    row->needSaveAsHistory = true;
  }
  // front puts the row at the top of the list, as for a newly received message. Otherwise the row
  // goes to the end.
  if (front) {
    current_.insert(current_.begin(), std::move(row));
  } else {
    current_.push_back(std::move(row));
  }
}

int64_t LeftSessionDataManager::getUnreadMessageCount() {
  // Without the recent services the total is 0, and the rows' stored counts are left unchanged.
  if (!ModelSources::current().hasRecentServices()) return 0;
  for (const auto& row : current_) refreshUnreadMessageCount(*row);
  return sumOfUnreadMessageCounts();
}

void LeftSessionDataManager::refreshUnreadMessageCount(LeftSessionCellModel& row) {
  ModelSources& sources = ModelSources::current();
  if (!sources.hasRecentServices()) return;
  if (row.sessionTag == kLeftSessionBroadcast) {
    bool ok = false;
    const int64_t serial = row.sessionID.toLongLong(&ok);
    std::optional<ModelSources::BroadcastNotice> notice;
    if (ok) notice = sources.broadcastNotice(serial);
    // A broadcast counts as 1 while its notice exists and is unread. It counts as 0 once read, or
    // when the ID is not a number or the notice is gone.
    row.unreadMessageCount = (notice && !notice->read) ? 1 : 0;
  } else {
    row.unreadMessageCount =
        UnreadCount(row.sessionID, getSessionTypeFromLeftSessionTag(row.sessionTag));
  }
}

int64_t LeftSessionDataManager::sumOfUnreadMessageCounts() const {
  int64_t total = 0;
  // The sum uses the stored counts, so it is only as fresh as the last refresh.
  for (const auto& row : current_) total += row->unreadMessageCount;
  return total;
}

void LeftSessionDataManager::setAllMessageReaded(const QString& id, int64_t session_tag) {
  ModelSources& sources = ModelSources::current();
  switch (session_tag) {
    case kLeftSessionBroadcast: {
      bool ok = false;
      const int64_t serial = id.toLongLong(&ok);
      // A broadcast is marked read by its integer serial. A non-numeric ID marks nothing.
      if (ok) sources.markRecordRead(serial);
      break;
    }
    case kLeftSessionTeam:
      sources.markAllRead(id, kTeamMsgType);
      break;
    // Multi-user sessions have no read mark to set.
    case kLeftSessionMultiUser:
      break;
    // Person rows and any unknown tag are marked read as person messages.
    default:
      sources.markAllRead(id, kPersonMsgType);
      break;
  }
}

void LeftSessionDataManager::ignoreAllUnreadMsg() {
  for (const auto& row : current_) {
    // Each row is marked read in the source, and its local count is zeroed so the badge drops
    // without waiting for a refresh.
    setAllMessageReaded(row->sessionID, row->sessionTag);
    row->unreadMessageCount = 0;
  }
}

void LeftSessionDataManager::removeSessionDataByID(const QString& id, int64_t session_tag,
                                                   bool is_current) {
  // is_current chooses which array is searched. A row is removed only when both its ID and tag
  // match.
  Rows& rows = is_current ? current_ : history_;
  auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) {
    return row->sessionID == id && row->sessionTag == session_tag;
  });
  // If no row matches, the session is not marked read either.
  if (it == rows.end()) return;
  // Messages are marked read before the row is erased, so a removed session leaves no unread count
  // behind.
  setAllMessageReaded(id, session_tag);
  rows.erase(it);
}
