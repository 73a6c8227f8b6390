// TeamSearchWindowController: the sheet in which the user looks a team up by
// its id and asks to join it, three pages in a stack: 1 search, 2 the team
// found, 3 the result. Opened window-modal over the main window (beginSheet)
// by the team list; closing it (Cancel, Complete, Escape) ends the sheet.
//
// Search: an empty id keeps Search disabled; an id of a team the user is in
// is refused at once and never reaches the service; otherwise the team
// service is asked (TeamSearchCore) and Search waits for the answer,
// "vela_notification_team_search", which shows page 2 for a valid team or
// an error under the field. Join sends the join message (at most 40
// characters, only for a team that needs approval) and waits for
// "vela_notification_team_join": a refused message or a time-out is shown
// on page 2, anything else on page 3.
//
// The window's height follows the page (page 2 by the team's join
// verification); its top edge stays where it is. Every text of a team (its
// name, the owner's name) is plain text.
//
// Keyboard: Tab through the page's controls; Return presses the page's
// default button (Search, Join, Complete), Escape cancels.
//
// Threads: GUI thread only.
#ifndef UI_TEAM_TEAM_SEARCH_WINDOW_CONTROLLER_H_
#define UI_TEAM_TEAM_SEARCH_WINDOW_CONTROLLER_H_

#include <QDialog>
#include <QRect>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVariantAnimation;

// Pages.
enum TeamSearchPage { kTeamSearchPageSearch = 1, kTeamSearchPageTeam = 2, kTeamSearchPageDone = 3 };

// What a search answer leads to: page 2, or the error text of |errorKey|
// under the field.
struct TeamSearchAnswer {
  bool showTeam = false;
  const char* errorKey = nullptr;
};
TeamSearchAnswer TeamSearchOutcome(int result, bool team_valid);
// 404 and 802 not found, 408 time-out, anything else unknown.
const char* TeamSearchErrorKey(int result);

// What a join answer leads to: an error text on page 2 (Join stays
// disabled), or page 3 with its text (TEAM_JOIN_TEAM_SUCCESS takes the
// team name).
struct TeamJoinAnswer {
  bool showResult = false;
  const char* key = nullptr;
};
TeamJoinAnswer TeamJoinOutcome(int result, int verification);

// Page 2's frame within the stack for a join verification, from its frame
// as laid out for verification 1 (the tallest): 0 loses 100 points (the tip
// and the message), any other 80 (the message).
QRect TeamDataPageRect(const QRect& laid_out, int verification);

class TeamSearchWindowController : public QDialog {
  Q_OBJECT

 public:
  explicit TeamSearchWindowController(QWidget* parent = nullptr);
  ~TeamSearchWindowController() override;

  // Opens a new sheet over |parent|'s window; it deletes itself when it
  // ends.
  static TeamSearchWindowController* beginSheet(QWidget* parent);

  int currentPage() const { return page_; }
  // The height the window has, or is moving to.
  int targetHeight() const { return target_height_; }
  // The data of the current page: page 2 the team id and verification,
  // page 3 the join result.
  const QString& joinTeamID() const { return join_team_id_; }
  int joinTeamVerifyMethod() const { return verify_method_; }
  int joinTeamResult() const { return join_result_; }

  QLineEdit* teamIDInputTextField() const { return id_field_; }
  QPushButton* teamSearchButton() const { return search_button_; }
  QLabel* teamSearchErrorLabel() const { return search_error_; }
  QLabel* teamNameTextField() const { return team_name_; }
  QLabel* teamOwnerTextField() const { return team_owner_; }
  QLabel* teamVerifyTipTextField() const { return verify_tip_; }
  QLineEdit* teamAuthContentTextField() const { return join_message_; }
  QPushButton* teamJoinButton() const { return join_button_; }
  QLabel* teamJoinErrorLabel() const { return join_error_; }
  QLabel* teamFinalTipTextField() const { return final_tip_; }
  QPushButton* teamDoneButton() const { return done_button_; }
  QPushButton* previousButton() const { return previous_button_; }
  QPushButton* continueButton() const { return continue_button_; }

  // The buttons' actions.
  void onSearch();
  void onJoin();
  void onPrevious();
  void onContinueToAdd();
  void onComplete();

  // The answers, as the notifications bring them.
  void searchResult(const QString& team_id, int result);
  void joinResult(const QString& team_id, int result);

  void showPage(int page);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildPages();
  void fillTeamData();
  void fillResult();
  void setWindowHeight(int height, bool animated);

  QStackedWidget* stack_;
  QWidget* search_page_;
  QWidget* team_page_;
  QWidget* done_page_;
  QRect team_page_rect_;  // page 2 as laid out, taken once

  QLineEdit* id_field_;
  QPushButton* search_button_;
  QLabel* search_error_;
  QLabel* team_name_;
  QLabel* team_owner_;
  QLabel* verify_tip_;
  QLabel* join_caption_;
  QLineEdit* join_message_;
  QPushButton* join_button_;
  QLabel* join_error_;
  QLabel* final_tip_;
  QPushButton* done_button_;
  QPushButton* previous_button_;
  QPushButton* continue_button_;
  QPushButton* cancel_search_;
  QPushButton* cancel_join_;
  QVariantAnimation* animation_ = nullptr;

  int page_ = 0;
  int target_height_ = 0;
  QString join_team_id_;
  int verify_method_ = 0;
  int join_result_ = 0;
};

#endif  // UI_TEAM_TEAM_SEARCH_WINDOW_CONTROLLER_H_
