// The status item's pop-up: a keyboard-navigable list built from the unread
// manager's lists, with a row to open the main window, a row for team
// events, a row per unread notice, contact or team, separators and an
// ignore-all row (or, with nothing unread, the open row, a separator and a
// "nothing unread" row). Arrow keys move between the selectable rows,
// Return or a click chooses one, Escape closes the pop-up.
//
// The rows are rebuilt by initUnreadMessage each time the pop-up opens;
// calculateTableViewHeight gives the height it wants (the owner caps it).
//
// Ownership: the status item owns the pop-up; the manager is shared.
// Threads: GUI thread only.
#ifndef UI_UNREAD_STATUS_POPUP_VIEW_CONTROLLER_H_
#define UI_UNREAD_STATUS_POPUP_VIEW_CONTROLLER_H_

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QLabel;
class QListWidget;
class UnreadMsgManager;
struct UnreadMsgObj;

// A row's kind (its tag).
enum StatusPopupRowTag : int64_t {
  kPopupRowOpenZEM = 0,
  kPopupRowIgnoreAll = 1,
  kPopupRowBroadcast = 2,
  kPopupRowContact = 3,
  kPopupRowTeam = 4,
  kPopupRowSeparator = 5,
  kPopupRowTeamSystem = 6,
  kPopupRowNoUnread = 7,
};

// The model of one row.
struct SessionPopupCellViewObj {
  SessionPopupCellViewObj(int64_t row_tag, const QString& session_id, const QString& row_title,
                          const QString& image_name, int64_t count)
      : tag(row_tag),
        title(row_title),
        imageName(image_name),
        sessionID(session_id),
        unreadCount(count) {}
  int64_t tag = kPopupRowOpenZEM;
  QString title;
  QString imageName;
  QString sessionID;
  int64_t unreadCount = 0;
};

class StatusPopupViewController : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 260;

  // |manager| is not owned and must outlive the pop-up.
  explicit StatusPopupViewController(UnreadMsgManager* manager, QWidget* parent = nullptr);
  ~StatusPopupViewController() override;

  // Rebuilds the rows from the manager and reloads the list.
  void initUnreadMessage();
  // The height the rows want.
  double calculateTableViewHeight() const;

  const std::vector<SessionPopupCellViewObj>& unreadMsgArray() const { return rows_; }
  int numberOfRows() const { return static_cast<int>(rows_.size()); }
  int heightOfRow(int row) const;
  bool shouldSelectRow(int row) const;
  // Choosing a row (a click, Return): its action, then the manager's
  // notifyUpdateUI (not for a separator).
  void selectRow(int row);
  QListWidget* statusTableView() const { return table_; }

  // Row builders.
  void addOpenZEMObj();
  void addSeparatorObj();
  void addNoUneadMsgObj();
  void addIngoreAllObj();
  bool addTeamSystemObj();
  bool addUnreadObjFromArray(const std::vector<UnreadMsgObj>& list);
  void addContactMsgObj(const UnreadMsgObj& entry);
  void addTeamMsgObj(const UnreadMsgObj& entry);
  void addBroadcastObj(const UnreadMsgObj& entry);

  // Actions.
  void openZEM();
  void readMessageByOpenZEM();
  void ignoreAll();
  void teamCellClick();
  void sessionClick(const QString& session_id, int64_t session_type);

  // Lays out an unread badge at |left|: the background (|background|) and
  // the number (|count_field|, white): "99+" on the 36-wide background
  // above 99, the count on the 30-wide one from 10, on the 22-wide one
  // below. The background's "imageName" property names its image.
  static void caluateUnreadButtonPosition(int64_t count, QLabel* background, QLabel* count_field,
                                          double left);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeCell(const SessionPopupCellViewObj& row);
  void reloadData();

  QPointer<UnreadMsgManager> unread_msg_manager_;
  std::vector<SessionPopupCellViewObj> rows_;
  QListWidget* table_ = nullptr;
};

#endif  // UI_UNREAD_STATUS_POPUP_VIEW_CONTROLLER_H_
