// The data behind the main window's list of recent sessions: the row models,
// the conversations of this run (current) and those remembered from earlier
// runs (history), and the per-user file "session_data" in which the history
// survives between runs.
//
// "session_data" sits in the user's data folder: a keyed archive whose root
// is an array of "LeftSessionCellModel" records (keys below; both integers
// 32-bit), encrypted with the fixed pass phrase "room_cache_lock_words"
// (see ui/login/encrypted_archive_file.h). The phrase only hides the file:
// it is kept because other installs read and write the same format. The file
// holds titles, image names and ids only, never message text.
//
// Saving writes first the current rows that received a message this run,
// newest message first, then the history in its order; broadcast rows are
// never written. Reading makes every record a history row. A file that does
// not decrypt or unarchive is kept aside ("session_data.damaged") and the
// history starts empty.
//
// Titles, portraits, counts and the history's read marks come through
// ModelSources::current().
//
// Owned by the recent-session list. Threads: GUI thread only (a background
// save runs its write on a thread of its own, see saveToFileInBackground).
#ifndef UI_MAINWINDOW_LEFT_SESSION_DATA_MANAGER_H_
#define UI_MAINWINDOW_LEFT_SESSION_DATA_MANAGER_H_

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "ui/util/keyed_archive.h"

inline constexpr char kSessionDataFileName[] = "session_data";
inline constexpr char kSessionDataPassPhrase[] = "room_cache_lock_words";

// Row kinds of the list (LeftCellBaseModel::tag).
enum LeftCellKind : int64_t {
  kLeftCellEnterprise = 0,
  kLeftCellContacts = 1,
  kLeftCellTeams = 2,
  kLeftCellSeparator = 3,
  kLeftCellCurrentHeader = 4,
  kLeftCellHistoryHeader = 5,
  kLeftCellSession = 6,
};

// The list's own codes of the session types (LeftSessionCellModel::sessionTag).
enum LeftSessionTag : int64_t {
  kLeftSessionPerson = 1,
  kLeftSessionTeam = 2,
  kLeftSessionMultiUser = 3,
  kLeftSessionBroadcast = 4,
};

class LeftCellBaseModel {
 public:
  virtual ~LeftCellBaseModel() = default;
  int64_t tag = 0;
  QString title;
};

// The fixed rows and the headers.
class LeftClassifyCellModel : public LeftCellBaseModel {
 public:
  LeftClassifyCellModel() = default;
  LeftClassifyCellModel(QString title, QString image_name, QString selected_image,
                        int64_t classify_tag);
  QString classifyImageName;
  QString selectedImageName;  // null: the same image when selected
};

// One conversation.
class LeftSessionCellModel : public LeftCellBaseModel, public Archivable {
 public:
  LeftSessionCellModel() = default;
  LeftSessionCellModel(QString title, QString image_name, QString session_id,
                       int64_t session_tag, bool is_current, int64_t unread_message_count,
                       int64_t classify_tag);

  static QString archiveClassName() { return QStringLiteral("LeftSessionCellModel"); }
  QStringList archiveClassChain() const override;
  // "left_session_cell_model_tag", "_title", "_image_name", "_session_id",
  // "_session_tag"; the other fields are not stored.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  // The read record is a history row: not current, nothing unread, no
  // message number, not to be saved as history until a message comes.
  bool initWithCoder(KeyedUnarchiver& coder);

  // Copies all fields of |other| into this one.
  LeftSessionCellModel& clone(const LeftSessionCellModel& other);

  QString classifyImageName;
  QString sessionID;
  int64_t sessionTag = kLeftSessionPerson;
  bool isCurrent = false;
  int64_t unreadMessageCount = 0;
  // Arrival number of this run's newest message; 0 when none.
  int64_t lastMessageNumber = 0;
  // Set once a message with an arrival number was recorded; only such
  // current rows are written to the file.
  bool needSaveAsHistory = false;
};

class LeftSessionDataManager {
 public:
  using Rows = std::vector<std::unique_ptr<LeftSessionCellModel>>;

  LeftSessionDataManager();
  // Saves (see saveToFile).
  ~LeftSessionDataManager();
  LeftSessionDataManager(const LeftSessionDataManager&) = delete;
  LeftSessionDataManager& operator=(const LeftSessionDataManager&) = delete;

  // Session type (0 person, 1 team, 2 multi-user, 9 broadcast) <-> tag;
  // anything unknown maps to the person.
  static int64_t getLeftSessionTagFromSessionType(int64_t session_type);
  static int64_t getSessionTypeFromLeftSessionTag(int64_t session_tag);

  // Sets filePath to "session_data" in the core's user folder and reads it
  // into the history. Without a core object nothing happens.
  void readInfo();
  // The same for a file of the caller's choosing.
  void readInfoFromFile(const QString& path);
  // Writes the file (order above), atomically, 0600. False when there is no
  // file path or it could not be written (logged); the old file stays.
  bool saveToFile() const;
  // The same write on a thread of its own, from copies of the rows: the
  // calling thread only copies them. A write still running is waited for
  // first (also by saveToFile and the destructor), so writes never overlap.
  void saveToFileInBackground();
  void waitForSave() const;
  const QString& filePath() const { return filePath_; }

  // Display order, front = top.
  Rows& currentMutableArray() { return current_; }
  Rows& historyMutableArray() { return history_; }

  // The first row with exactly this id and tag, or null.
  LeftSessionCellModel* findInCurrentArrayBySessionID(const QString& id, int64_t tag) const;
  LeftSessionCellModel* findInHistoryArrayBySessionID(const QString& id, int64_t tag) const;
  // Removes the first history row with this id, whatever its tag.
  bool removeHistoryData(const QString& id);

  // The rules by which a message or an opened conversation changes the
  // rows. |number| is the message's arrival number, -1 for none (an opened
  // conversation). A current row keeps its place and gets its unread count
  // (and the number); otherwise, with |remove| (or when the history does not
  // hold the session), a new row goes to the top of the current rows and a
  // history row of the id is removed; a session only in the history that is
  // merely opened changes nothing. True when the arrays changed.
  bool updateSessionDataByReceiveMsg(const QString& id, int64_t session_type, bool remove,
                                     int64_t number);
  // Builds a current row (person, team or broadcast; any other type, or no
  // core data, adds nothing) at the top or at the end.
  void addCurrentDataBySessionID(const QString& id, int64_t session_type, int64_t number,
                                 bool front);
  // Refreshes and sums the unread counts of the current rows (a broadcast
  // counts 1 until its notice is read).
  int64_t getUnreadMessageCount();
  // Reads one row's count again (as above); nothing without the core.
  static void refreshUnreadMessageCount(LeftSessionCellModel& row);
  // The current rows' counts as they stand, summed.
  int64_t sumOfUnreadMessageCounts() const;
  // Marks the session's messages read in the history (nothing for a
  // multi-user session).
  static void setAllMessageReaded(const QString& id, int64_t session_tag);
  // Every current session read, every current count 0.
  void ignoreAllUnreadMsg();
  // Marks read and removes the first row with this id and tag.
  void removeSessionDataByID(const QString& id, int64_t session_tag, bool is_current);

 private:
  std::vector<const LeftSessionCellModel*> RowsToSave() const;

  QString filePath_;
  mutable std::thread saver_;
  Rows current_;
  Rows history_;
};

#endif  // UI_MAINWINDOW_LEFT_SESSION_DATA_MANAGER_H_
