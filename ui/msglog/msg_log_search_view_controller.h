// The history window's search page and the window's part in a search.
//
// MsgLogSearchViewController: the time-limit pop-up, the result list (header
// rows, one row per person and team with its number of hits, the people
// in two sections, personal contacts and others; headers are
// never selected, the arrow keys step over them), the result label, its own
// content view (the conversation of the selected entry, opened on the newest
// hit's page with the word highlighted) and the two locate buttons that walk
// from hit to hit across pages, wrapping at both ends. Changing the time
// limit posts "ui_notification_for_research"; every reload and selection
// change posts "ui_notification_selected_item_changed".
//
// The content view is what the browse page shows too
// (MsgLogContentViewController); the page reaches it through
// MsgLogSearchContent (MakeMsgLogSearchContent; tests give their own).
//
// MsgLogWindowSearch: the history window's doSearch and onSearchCompleted:
// a new event id and progress sheet per search (the previous sheet goes
// first and stops listening), the search page emptied, the search started on
// its worker; each page of hits of that search is added to the page's list
// as it comes (the page is shown with the first one), and on completion the
// page is shown (a completion that carries a whole result loads it in place
// of the rows). The window owns one and calls it for Return in its search
// field and for "ui_notification_for_research".
//
// Threads: GUI thread only.
#ifndef UI_MSGLOG_MSG_LOG_SEARCH_VIEW_CONTROLLER_H_
#define UI_MSGLOG_MSG_LOG_SEARCH_VIEW_CONTROLLER_H_

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/msglog/msg_log_search.h"
#include "ui/widgets/header_rows.h"

class QComboBox;
class QLabel;
class QToolButton;
class MsgLogSearchProgressWindowController;

// What the search page asks of its content view (the history's page view:
// pages of 20 messages, oldest page 0, the searched word highlighted).
class MsgLogSearchContent {
 public:
  virtual ~MsgLogSearchContent() = default;
  virtual QWidget* view() = 0;
  // Nothing shown.
  virtual void restoreDefaultUI() = 0;
  virtual void setHighLightedWord(const QString& word) = 0;
  // Opens a person's or a team's conversation on its newest page.
  virtual void showMsgLogOfUser(const QString& user_id) = 0;
  virtual void showMsgLogOfTeam(const QString& team_id) = 0;
  // Shows the page of the conversation's message |serial|; mode 1 makes
  // the page's first highlighted range current, 2 its last, 0 none. At once
  // when the conversation's (serial, time) list is there, else as soon as
  // the page is known without it (the messages newer than |serial| are
  // counted off the GUI thread) or the list comes. A later call, another
  // conversation or the empty state drops one still waiting.
  virtual void showPageOfSerial(int64_t serial, int mode) = 0;
  // Opens a person's (|team| false) or a team's conversation and shows the
  // page of its message |serial| as showPageOfSerial does.
  virtual void showMsgLogAtSerial(bool team, const QString& id, int64_t serial, int mode) {
    if (team)
      showMsgLogOfTeam(id);
    else
      showMsgLogOfUser(id);
    showPageOfSerial(serial, mode);
  }
  // Moves to the next / previous highlighted range of the page; false when
  // there is none.
  virtual bool jumpToNextKey() = 0;
  virtual bool jumpToPreviosKey() = 0;
  // The serials of the oldest and newest message of the page shown.
  virtual int64_t minSerial() = 0;
  virtual int64_t maxSerial() = 0;
};

// Locating hits of the selected entry (|hits| oldest first, not empty):
// first within the page, then the page of the hit before the page's oldest
// message (previous) or after its newest (next), wrapping around.
void LocatePreviousHit(const MsgLogHits& hits, MsgLogSearchContent& content);
void LocateNextHit(const MsgLogHits& hits, MsgLogSearchContent& content);

// The result rows: headers and entries, with names, icons and counts.
class MsgLogSearchResultModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kNameColumn = 0, kCountColumn = 1, kColumns = 2 };

  explicit MsgLogSearchResultModel(QObject* parent = nullptr);

  void setResults(MsgLogSearchResult results);
  // Adds a page of a search's hits (entries as GroupSearchHits makes them,
  // each entry's hits newer than those shown): an entry's hits go after its
  // earlier ones in place, a new entry goes in id order under its header
  // (added when it is the first of its kind, in the sections' order:
  // contacts, other people, teams). The rows shown so far stay (no reset),
  // so the selection and the scroll position stay too.
  void appendResults(const MsgLogSearchResult& page);
  const MsgLogSearchResult& results() const { return results_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The name shown for an entry: a person's nickname, a team's name (the
  // id when either is unknown).
  static QString nameOf(const MsgLogSearchItem& item);

 private:
  // The sections: contacts, other people, teams.
  static constexpr int kSections = 3;
  // The first row past each section's header and entries and every
  // section before it (the previous end when the section is absent).
  std::array<int, kSections> sectionEnds() const;

  MsgLogSearchResult results_;
  std::vector<QString> names_;  // per row, read once per reload
  std::vector<std::string> ids_;  // per row: the entry's id, "" for a header
  // The hits of the entries that appendResults grows, by row; null for the
  // rows it did not make (they are copied here before they grow).
  std::vector<std::shared_ptr<MsgLogHits>> growing_;
};

// The result list: the cursor keys skip the header rows; an entry shows its
// name and, at the right, its count. Rows are laid out in batches between
// the event loop's other work (BatchedHeaderRowsList).
class MsgLogSearchResultTableView : public BatchedHeaderRowsList {
  Q_OBJECT

 public:
  explicit MsgLogSearchResultTableView(QWidget* parent = nullptr);

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  // A click on a header changes nothing.
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;
};

class MsgLogSearchViewController : public QWidget {
  Q_OBJECT

 public:
  using ContentMaker = std::function<std::unique_ptr<MsgLogSearchContent>(QWidget* parent)>;

  explicit MsgLogSearchViewController(QWidget* parent = nullptr);
  ~MsgLogSearchViewController() override;

  // The history window's search page (MsgLogWindowController's maker).
  static void install();

  // Puts another content view in (tests), before the page is used.
  void setContent(std::unique_ptr<MsgLogSearchContent> content);
  MsgLogSearchContent* msgLogContentViewController() const { return content_.get(); }

  // Before a search: the time limit back to 7 days when the page is hidden
  // (a search from the browse page), the content view emptied, no entry
  // selected.
  void resetControllersForSearch(bool page_hidden);
  // The begin time of the selected time limit, from the clock's now.
  int64_t getBeginSearchTime() const;
  // Shows a search's result for |key|.
  void loadSearchResult(const MsgLogSearchResult& result, const QString& key);
  // Adds a page of the running search's hits to the result shown
  // (MsgLogSearchResultModel::appendResults) and counts them in the label.
  void appendSearchResult(const MsgLogSearchResult& page);
  void reloadData();
  // The selected entry; nullptr when none (or a header).
  const MsgLogSearchItem* getSelectedItem() const;
  // After a confirmed delete: removes the entry of |id| and a header left
  // without entries.
  void deleteItem(const QString& id);
  // The search side of the window's delete button: for a selected entry the
  // confirmation sheet on |window|, then its history deleted and the entry
  // removed; |done| runs after an answer (or at once when nothing is
  // selected). Counts the statistic for each sheet shown.
  void deleteSelectedItem(QWidget* window, std::function<void()> done = nullptr);

  void onLocatePreviousKeyButtonPressed();
  void onLocateNextKeyButtonPressed();

  QComboBox* timeLimitButton() const { return time_limit_button_; }
  MsgLogSearchResultTableView* searchResultTableView() const { return table_; }
  QLabel* searchResultLabel() const { return result_label_; }
  QToolButton* locatePreviousButton() const { return previous_button_; }
  QToolButton* locateNextButton() const { return next_button_; }
  const MsgLogSearchResultModel& model() const { return *model_; }
  // The hits of the selected entry, null when none.
  const MsgLogHits* selectedSearchResult() const { return selected_.get(); }

 private:
  void onTimeLimitChanged();
  void onSelectionChanged();
  // Opens the selected entry on its newest hit's page.
  void showSelectedEntry();
  void fireEventForSearch();

  QComboBox* time_limit_button_;
  QLabel* result_label_;
  MsgLogSearchResultTableView* table_;
  MsgLogSearchResultModel* model_;
  QWidget* content_holder_;
  QToolButton* previous_button_;
  QToolButton* next_button_;
  std::unique_ptr<MsgLogSearchContent> content_;
  std::shared_ptr<const MsgLogHits> selected_;
};

// The window's content view as the search page's content.
std::unique_ptr<MsgLogSearchContent> MakeMsgLogSearchContent(QWidget* parent);

class MsgLogWindowSearch {
 public:
  // |window| carries the sheets; |page| is the window's search page;
  // |page_visible| says whether the search page is shown; |show_page| shows
  // it. None is owned; the window outlives this object.
  MsgLogWindowSearch(QWidget* window, MsgLogSearchViewController* page,
                     std::function<bool()> page_visible, std::function<void()> show_page);
  ~MsgLogWindowSearch();

  // Starts a search of |key| (nothing for an empty key) behind a new sheet.
  void doSearch(const QString& key);
  void onSearchPage(const QString& event_id, const MsgLogSearchResult& page);
  void onSearchCompleted(const MsgLogSearchResult& result, const QString& key);

  MsgLogSearchProgressWindowController* progressWindowController() const {
    return progress_.get();
  }
  MsgLogSearcher& searcher() { return searcher_; }

 private:
  QWidget* window_;
  MsgLogSearchViewController* page_;
  std::function<bool()> page_visible_;
  std::function<void()> show_page_;
  MsgLogSearcher searcher_;
  std::unique_ptr<MsgLogSearchProgressWindowController> progress_;
  bool showing_ = false;  // the running search's first page has shown the page
};

#endif  // UI_MSGLOG_MSG_LOG_SEARCH_VIEW_CONTROLLER_H_
