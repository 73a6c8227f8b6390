// The quick search: the right pane's view of people and teams found for the
// title bar's search text. The right pane calls doSearch with every
// non-empty text.
//
// Labels across the top (the searched text and the result summary in one
// of four states: 0 searching, 1 the counts, 2 nothing found, 3 no text; the
// summary's accessible name follows it), below them one flat list
// (SearchResultModel) of up to three sections: personal contacts, teams,
// company-directory employees.
//
// Data and threads are SearchEngine's: the first search starts the cache
// build; typing meanwhile shows state 0, and when the build ends one search
// runs (on a search thread) with the text current then. Each new text
// cancels the running search and empties the list; groups of an older
// search never reach it.
//
// Kept current from "vela_notification_ulist_add|update|remove",
// "vela_notification_employee_add|update|remove" and
// "vela_notification_team_command" (types 0-3, 7, 8). The employee
// notifications come from the directory observers the company directory
// page registers (ui/enterprise), beside it in the right pane, so a
// directory that arrives after the caches were built still reaches them;
// registering them again here would deliver each change twice. An add
// joins the contacts only for a contact (adds come for the first profile
// or presence row of anybody). An update
// of an id not cached adds it only when the directory holds it as an
// employee (presence updates come for personal contacts too). Rows: double click or
// Return opens the conversation (the own row: the preferences on section 4),
// after "vela_notification_empty_search_field"; the row's menu (right click,
// the Menu key) is made from its kind's template each time it opens.
//
// Keyboard: Down in the attached search field moves into the list; Up and
// Down skip the section headers.
//
// Threads: the GUI thread.
#ifndef UI_SEARCH_SEARCH_VIEW_CONTROLLER_H_
#define UI_SEARCH_SEARCH_VIEW_CONTROLLER_H_

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QListView>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "ui/search/search_engine.h"
#include "ui/search/search_result_model.h"
#include "ui/widgets/header_rows.h"

// The result list: a list view whose cursor keys skip headers, whose
// Return and double click are the double action, and whose context menu
// (mouse or keyboard) asks for a row's menu. Rows are laid out in batches
// between the event loop's other work, so 50,000 hits never hold a frame
// back; a keyboard move to a row not laid out yet finishes the layout.
class SearchResultTableView : public BatchedHeaderRowsList {
  Q_OBJECT

 public:
  explicit SearchResultTableView(QWidget* parent = nullptr);

 signals:
  // |row| is -1 for empty space.
  void doubleAction(int row);
  void menuRequested(int row, const QPoint& global_pos);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

class SearchViewController : public QWidget, public SearchEngine::Delegate {
  Q_OBJECT

 public:
  // Result summary states.
  enum ResultState { kSearching = 0, kHaveInfo = 1, kEmpty = 2, kContentEmpty = 3 };
  // Tags of template items with a meaning.
  static constexpr int kAddContactTag = 10100;
  static constexpr int kMoveContactTag = 10101;
  static constexpr int kCopyContactTag = 10102;
  static constexpr int kTeamMessageSettingTag = 10103;
  static constexpr int kTeamAdminOnlyTag = 10104;

  explicit SearchViewController(QWidget* parent = nullptr);
  ~SearchViewController() override;

  void doSearch(const QString& text);
  // Down in |field| moves into the list (first row that can be selected).
  void attachSearchField(QLineEdit* field);

  SearchResultTableView* searchResultTableView() const { return table_; }
  QLabel* searchTipLabel() const { return tip_label_; }
  QLabel* searchContentLabel() const { return content_label_; }
  QLabel* searchResultLabel() const { return result_label_; }
  SearchResultModel* model() const { return model_; }
  SearchEngine& engine() { return *engine_; }
  const QString& currentSearchText() const { return current_search_text_; }
  int resultState() const { return result_state_; }
  bool waitingForCacheBuilt() const { return waiting_for_cache_built_; }
  int64_t contactCount() const { return model_->contactCount(); }
  int64_t teamCount() const { return model_->teamCount(); }
  int64_t departmentUserCount() const { return model_->departmentUserCount(); }
  // Searches started (each cancels the one before); for tests.
  int searchesStarted() const { return searches_started_; }

  // What a row's menu acts on, taken from the row when the menu opens: its
  // person (and whether the contacts section held it) or team, and the row
  // as clicked. The list may change while the menu is open; the menu still
  // acts on this person or team.
  struct RowTarget {
    ContactUserPtr person;
    std::shared_ptr<TeamInfo> team;
    bool contact = false;
    int row = -1;
  };
  RowTarget targetAt(int row) const;

  // The menu of |row| made from its template now (the caller owns it), or
  // null: no row, a header, the own row.
  QMenu* menuForRow(int row);

  // The double action on |row| (outside the list or a header: only the
  // notification it posts first).
  void onSearchTableDoubleClicked(int row);
  // Menu actions on the menu's target (none: nothing beyond the
  // notification some post first).
  void onSendMsgMenuClicked(const RowTarget& target);
  void onSendFileMenuClicked(const RowTarget& target);
  void onViewMsglogMenuClicked(const RowTarget& target);
  void onViewFilelogMenuClicked(const RowTarget& target);
  void onViewProfileMenuClicked(const RowTarget& target);
  void onAddContactUserMenuClicked(const RowTarget& target, int group_tag);
  void onCopyContactToGroup(const RowTarget& target, int group_tag);
  void onMoveContactToGroup(const RowTarget& target, int group_tag);
  void onDeleteContact(const RowTarget& target);
  void onMenuNotifyQuitTeam(const RowTarget& target);
  void onMenuNotifyChangeTeamMessageSetting(const RowTarget& target, int mode);
  void onMenuNotifyManageTeamMember(const RowTarget& target);

  // The summary of |state| as shown.
  static QString resultText(int state, int64_t contacts, int64_t employees, int64_t teams);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // SearchEngine::Delegate.
  void onCacheBuilt() override;
  void onSearchGroup(SearchGroup group) override;
  void onSearchFinished() override;

  void startSearch();
  void initSearchContentLabel(const QString& text);
  void initSearchResultLabel(int state);
  void onUpdateResultLabel();
  void onUpdateUserInfo(const QString& user_id);
  void removeTeamCache(const QString& team_id);
  void observe();
  void postShowSession(const QString& id, int type);
  void postEmptySearchField();
  bool isOwnUser(const QString& user_id) const;
  void showMenu(int row, const QPoint& global_pos);

  SearchResultModel* model_;
  std::unique_ptr<SearchEngine> engine_;
  SearchResultTableView* table_;
  QLabel* tip_label_;
  QLabel* content_label_;
  QLabel* result_label_;
  QPointer<QLineEdit> field_;
  QString current_search_text_;
  bool waiting_for_cache_built_ = false;
  bool result_list_present_ = false;
  int result_state_ = -1;
  int searches_started_ = 0;
};

#endif  // UI_SEARCH_SEARCH_VIEW_CONTROLLER_H_
