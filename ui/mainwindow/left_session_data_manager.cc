#include "ui/mainwindow/left_session_data_manager.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "ui/bridge/core_access.h"
#include "ui/login/encrypted_archive_file.h"

namespace {

constexpr char kLogName[] = "recent sessions";

QString PassPhrase() { return QString::fromLatin1(kSessionDataPassPhrase); }

LeftSessionCellModel* FindIn(const LeftSessionDataManager::Rows& rows, const QString& id,
                             int64_t tag) {
  for (const auto& row : rows)
    if (row->sessionID == id && row->sessionTag == tag) return row.get();
  return nullptr;
}

}  // namespace

LeftClassifyCellModel::LeftClassifyCellModel(QString title, QString image_name,
                                             QString selected_image, int64_t classify_tag)
    : classifyImageName(std::move(image_name)), selectedImageName(std::move(selected_image)) {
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
  tag = coder.decodeInteger(QStringLiteral("left_session_cell_model_tag"));
  title = coder.decodeString(QStringLiteral("left_session_cell_model_title"));
  classifyImageName = coder.decodeString(QStringLiteral("left_session_cell_model_image_name"));
  sessionID = coder.decodeString(QStringLiteral("left_session_cell_model_session_id"));
  sessionTag = coder.decodeInteger(QStringLiteral("left_session_cell_model_session_tag"));
  isCurrent = false;
  unreadMessageCount = 0;
  lastMessageNumber = 0;
  needSaveAsHistory = false;
  return !coder.failed();
}

LeftSessionCellModel& LeftSessionCellModel::clone(const LeftSessionCellModel& other) {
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

LeftSessionDataManager::~LeftSessionDataManager() { saveToFile(); }

int64_t LeftSessionDataManager::getLeftSessionTagFromSessionType(int64_t session_type) {
  switch (session_type) {
    case 1: return kLeftSessionTeam;
    case 2: return kLeftSessionMultiUser;
    case 9: return kLeftSessionBroadcast;
    default: return kLeftSessionPerson;
  }
}

int64_t LeftSessionDataManager::getSessionTypeFromLeftSessionTag(int64_t session_tag) {
  switch (session_tag) {
    case kLeftSessionTeam: return 1;
    case kLeftSessionMultiUser: return 2;
    case kLeftSessionBroadcast: return 9;
    default: return 0;
  }
}

void LeftSessionDataManager::readInfo() {
  const std::optional<std::string> dir = core_access::DataDir();
  if (!dir || dir->empty()) return;
  QString path = QString::fromStdString(*dir);
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  readInfoFromFile(path + QLatin1String(kSessionDataFileName));
}

void LeftSessionDataManager::readInfoFromFile(const QString& path) {
  filePath_ = path;
  history_ = encrypted_archive::ReadArray<LeftSessionCellModel>(filePath_, PassPhrase(), kLogName);
}

bool LeftSessionDataManager::saveToFile() const {
  if (filePath_.isEmpty()) return false;
  // Current rows with a message of this run, newest message first (a stable
  // insertion: among equal numbers the earlier row stays first).
  std::vector<const LeftSessionCellModel*> sorted;
  for (const auto& row : current_) {
    if (!row->needSaveAsHistory || row->sessionTag == kLeftSessionBroadcast) continue;
    auto at = std::find_if(sorted.begin(), sorted.end(), [&](const LeftSessionCellModel* other) {
      return other->lastMessageNumber < row->lastMessageNumber;
    });
    sorted.insert(at, row.get());
  }
  std::vector<const Archivable*> items(sorted.begin(), sorted.end());
  for (const auto& row : history_) {
    if (row->sessionTag == kLeftSessionBroadcast) continue;
    items.push_back(row.get());
  }
  return encrypted_archive::WriteArray(filePath_, items, PassPhrase(), kLogName);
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
