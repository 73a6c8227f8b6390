/*
 * Runs a window-modal dialog in which the user searches a team by id and asks to join it, with
 * three pages in a QStackedWidget: search, team found, result. The button slots call
 * TeamSearchCore, and the answers come back through two NotificationCenter observers into
 * searchResult and joinResult. The free functions TeamSearchOutcome, TeamSearchErrorKey and
 * TeamJoinOutcome map each result code to the next page or to a localized error key. showPage is
 * the single place that switches pages: it fills the page, picks the default button and focus, and
 * sets the window height, animating it only while the dialog is visible. join_team_id_,
 * verify_method_ and join_result_ must be set before showPage reads them.
 */
#include "ui/team/team_search_window_controller.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVariantAnimation>

#include "ui/bridge/team_search_core.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/team/team_helper.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/text_fields.h"

namespace {

// Every page is this wide, and the dialog's width is fixed to it.
constexpr int kWidth = 400;
// Pages 1 and 3, and page 2 as laid out for a team that needs approval.
constexpr int kSearchPageHeight = 150;
// Page 2 is laid out at this height for verification 1, its tallest form; TeamDataPageRect shrinks
// it for the other verifications.
constexpr int kTeamPageHeight = 270;
// Cap on the join message, enforced by the validator on the message field.
constexpr int kJoinMessageLimit = 40;
// Duration of one height animation between pages.
constexpr int kAnimationMs = 150;

// Looks up a localized string by its key.
QString Text(const char* key) { return LocalizedString(key); }

// Builds a label that shows its text as plain characters, so markup in a team's name or owner is
// shown as typed and never rendered; the accessible name comes from |name_key|, not from the
// label's text.
QLabel* MakeLabel(QWidget* parent, const char* object_name, const char* name_key,
                  const QRect& frame) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(object_name));
  label->setTextFormat(Qt::PlainText);
  label->setAccessibleName(Text(name_key));
  label->setGeometry(frame);
  return label;
}

// Error labels are drawn in red and start hidden; they are shown only once a refusal or failure
// has set their text.
QLabel* MakeError(QWidget* parent, const char* object_name, const QRect& frame) {
  QLabel* label = MakeLabel(parent, object_name, "TEAM_SEARCH_ERROR_NAME", frame);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(200, 40, 40));
  label->setPalette(palette);
  label->hide();
  return label;
}

// autoDefault is off, so a focused button does not take over Return; Return goes only to the
// button that showPage marks as the page's default.
QPushButton* MakeButton(QWidget* parent, const char* object_name, const char* key,
                        const QRect& frame) {
  auto* button = new QPushButton(Text(key), parent);
  button->setObjectName(QString::fromLatin1(object_name));
  button->setAccessibleName(button->text());
  button->setAutoDefault(false);
  button->setGeometry(frame);
  return button;
}

}  // namespace

// A team is shown only for result 200 when the team is also valid. A 200 for an invalid team is
// treated as 802, so it reads as "not exist"; any other code goes straight to TeamSearchErrorKey.
TeamSearchAnswer TeamSearchOutcome(int result, bool team_valid) {
  if (result == 200 && team_valid) return {true, nullptr};
  return {false, TeamSearchErrorKey(result == 200 ? 802 : result)};
}

// Any code not listed, including 0 or 500, falls into the unknown error.
const char* TeamSearchErrorKey(int result) {
  switch (result) {
    case 404:
    case 802:
      return "TEAM_SEARCH_ERROR_NOT_EXIST";
    case 408:
      return "TEAM_SEARCH_ERROR_TIMEOUT";
    default:
      return "TEAM_SEARCH_ERROR_UNKNOWN";
  }
}

// showResult is false only for 1100, 1101 and 408: the sheet stays on page 2 with an error, and
// the user can retry. Every other code moves to page 3. For 200, the text depends on verification:
// 0 success, 1 request sent, and anything else, such as 2 or 5, the no-access text.
TeamJoinAnswer TeamJoinOutcome(int result, int verification) {
  switch (result) {
    case 1100:
    case 1101:
      return {false, "TEAM_JOIN_FILTER_ERROR"};
    case 408:
      return {false, "TEAM_JOIN_TIMEOUT"};
    case 200:
      if (verification == 0) return {true, "TEAM_JOIN_TEAM_SUCCESS"};
      if (verification == 1) return {true, "TEAM_JOIN_FIRE_REQUEST"};
      return {true, "TEAM_JOIN_NO_ECCESS"};
    case 803:
      return {true, "TEAM_JOIN_NO_ECCESS"};
    case 806:
      return {true, "TEAM_JOIN_MEMBER_LIMIT"};
    default:
      return {true, "TEAM_JOIN_UNKOWN_ERROR"};
  }
}

// Worked example for the 270-high layout: verification 1 keeps 270, verification 0 gives
// 270-100=170, and 2 or 5 give 270-80=190. The height is clamped at 0, so a short layout never
// turns negative.
QRect TeamDataPageRect(const QRect& laid_out, int verification) {
  if (verification == 1) return laid_out;
  const int less = verification == 0 ? 100 : 80;
  return QRect(0, 0, laid_out.width(), std::max(0, laid_out.height() - less));
}

// ------------------------------------------------------------ the sheet

TeamSearchWindowController* TeamSearchWindowController::beginSheet(QWidget* parent) {
  // The sheet is parented to the top-level window, not to the widget passed in, so it opens over
  // the whole window.
  auto* sheet = new TeamSearchWindowController(parent ? parent->window() : nullptr);
  // The dialog deletes itself once it closes (Complete, Cancel or Escape), so callers must not
  // keep the raw pointer.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // open() shows the dialog window-modally and returns at once, without running a nested event
  // loop.
  sheet->open();
  return sheet;
}

TeamSearchWindowController::TeamSearchWindowController(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TeamSearchWindowController"));
  setWindowTitle(Text("TEAM_SEARCH_WINDOW_TITLE"));
  setAccessibleName(windowTitle());
  setWindowModality(Qt::WindowModal);
  setSizeGripEnabled(false);
  setFixedWidth(kWidth);
  stack_ = new QStackedWidget(this);
  stack_->setObjectName(QStringLiteral("mainView"));
  buildPages();
  // The laid-out frame must be captured here, before any showPage call. showPage overwrites
  // team_page_'s geometry, so a frame captured later would shrink again on each visit.
  team_page_rect_ = team_page_->geometry();

  // Both observers are owned by |this| and removed in the destructor. A notification that lacks
  // the id or the result key is ignored, and the team id is passed on exactly as posted.
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.addObserver(
      QLatin1String(zem_notify::vela_notification_team_search), nullptr,
      [this](const Notification& n) {
        const QLatin1String id_key(zem_notify::team_command_team_id),
            result_key(zem_notify::team_search_result_key);
        if (!n.user_info.contains(id_key) || !n.user_info.contains(result_key)) return;
        searchResult(n.user_info.value(id_key).toString(), n.user_info.value(result_key).toInt());
      },
      this);
  center.addObserver(
      QLatin1String(zem_notify::vela_notification_team_join), nullptr,
      [this](const Notification& n) {
        const QLatin1String id_key(zem_notify::team_command_team_id),
            result_key(zem_notify::team_search_result_key);
        if (!n.user_info.contains(id_key) || !n.user_info.contains(result_key)) return;
        joinResult(n.user_info.value(id_key).toString(), n.user_info.value(result_key).toInt());
      },
      this);
  // The dialog is not visible yet, so this sets the 150 height at once without animating.
  showPage(kTeamSearchPageSearch);
}

TeamSearchWindowController::~TeamSearchWindowController() {
  // Drops both observers so that a notification posted after deletion never reaches a destroyed
  // dialog.
  NotificationCenter::defaultCenter().removeObservers(this);
}

// The pages are created without a parent; addWidget below reparents them to the stack, which then
// owns them.
void TeamSearchWindowController::buildPages() {
  // Page 1: the id.
  search_page_ = new QWidget();
  search_page_->setObjectName(QStringLiteral("searchTeamView"));
  search_page_->setGeometry(0, 0, kWidth, kSearchPageHeight);
  auto* id_caption = MakeLabel(search_page_, "teamIDCaption", "TEAM_SEARCH_ID_CAPTION",
                               QRect(20, 18, 360, 20));
  id_caption->setText(Text("TEAM_SEARCH_ID_CAPTION"));
  id_field_ = new QLineEdit(search_page_);
  id_field_->setObjectName(QStringLiteral("teamIDInputTextField"));
  id_field_->setAccessibleName(Text("TEAM_SEARCH_ID_CAPTION"));
  id_field_->setGeometry(20, 42, 360, 26);
  id_caption->setBuddy(id_field_);
  search_error_ = MakeError(search_page_, "teamSearchErrorLabel", QRect(20, 74, 360, 20));
  search_button_ = MakeButton(search_page_, "teamSearchButton", "TEAM_SEARCH_SEARCH",
                              QRect(190, 106, 90, 30));
  cancel_search_ = MakeButton(search_page_, "cancelSearchButton", "CANCEL",
                              QRect(290, 106, 90, 30));
  connect(id_field_, &QLineEdit::textChanged, this,
          [this](const QString& text) { search_button_->setEnabled(!text.isEmpty()); });
  connect(search_button_, &QPushButton::clicked, this, &TeamSearchWindowController::onSearch);
  connect(cancel_search_, &QPushButton::clicked, this, &QDialog::reject);

  // Page 2: the team found; the message only for a team that needs approval.
  team_page_ = new QWidget();
  team_page_->setObjectName(QStringLiteral("teamDataView"));
  team_page_->setGeometry(0, 0, kWidth, kTeamPageHeight);
  auto* name_caption = MakeLabel(team_page_, "teamNameCaption", "TEAM_SEARCH_NAME_CAPTION",
                                 QRect(20, 16, 80, 22));
  name_caption->setText(Text("TEAM_SEARCH_NAME_CAPTION"));
  team_name_ = MakeLabel(team_page_, "teamNameTextField", "TEAM_SEARCH_NAME_CAPTION",
                         QRect(100, 16, 280, 22));
  team_name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* owner_caption = MakeLabel(team_page_, "teamOwnerCaption", "TEAM_SEARCH_OWNER_CAPTION",
                                  QRect(20, 44, 80, 22));
  owner_caption->setText(Text("TEAM_SEARCH_OWNER_CAPTION"));
  team_owner_ = MakeLabel(team_page_, "teamOwnerTextField", "TEAM_SEARCH_OWNER_CAPTION",
                          QRect(100, 44, 280, 22));
  verify_tip_ = MakeLabel(team_page_, "teamVerifyTipTextField", "TEAM_SEARCH_VERIFY_NAME",
                          QRect(20, 78, 360, 20));
  join_caption_ = MakeLabel(team_page_, "teamAuthContentCaption", "TEAM_JOIN_MESSAGE_CAPTION",
                            QRect(20, 108, 360, 18));
  join_caption_->setText(Text("TEAM_JOIN_MESSAGE_CAPTION"));
  join_message_ = new QLineEdit(team_page_);
  join_message_->setObjectName(QStringLiteral("teamAuthContentTextField"));
  join_message_->setAccessibleName(Text("TEAM_JOIN_MESSAGE_CAPTION"));
  join_message_->setGeometry(20, 130, 360, 26);
  join_message_->setValidator(MaxLengthFormatter::formatterWithMaxLength(kJoinMessageLimit,
                                                                          join_message_));
  join_caption_->setBuddy(join_message_);
  const int h = kTeamPageHeight;
  // Bottom controls are placed relative to the 270 height. For example, the Join button sits at
  // 270-44=226, and the join error at 270-78=192.
  join_error_ = MakeError(team_page_, "teamJoinErrorLabel", QRect(20, h - 78, 360, 20));
  previous_button_ = MakeButton(team_page_, "previousButton", "TEAM_SEARCH_PREVIOUS",
                                QRect(20, h - 44, 90, 30));
  join_button_ = MakeButton(team_page_, "teamJoinButton", "TEAM_JOIN_BUTTON",
                            QRect(190, h - 44, 90, 30));
  cancel_join_ = MakeButton(team_page_, "cancelJoinButton", "CANCEL", QRect(290, h - 44, 90, 30));
  // The error and the buttons keep their distance from the page's bottom
  // when the page is shorter.
  for (QWidget* w : {static_cast<QWidget*>(join_error_), static_cast<QWidget*>(previous_button_),
                     static_cast<QWidget*>(join_button_), static_cast<QWidget*>(cancel_join_)}) {
    // Records the distance from the bottom edge (44 for the buttons, 78 for the error) so that
    // showPage can re-place these controls when page 2 is shorter. For a page 170 high, Join moves
    // to 126.
    w->setProperty("fromBottom", h - w->y());
  }
  connect(previous_button_, &QPushButton::clicked, this, &TeamSearchWindowController::onPrevious);
  connect(join_button_, &QPushButton::clicked, this, &TeamSearchWindowController::onJoin);
  connect(cancel_join_, &QPushButton::clicked, this, &QDialog::reject);

  // Page 3: the result.
  done_page_ = new QWidget();
  done_page_->setObjectName(QStringLiteral("doneView"));
  done_page_->setGeometry(0, 0, kWidth, kSearchPageHeight);
  final_tip_ = MakeLabel(done_page_, "teamFinalTipTextField", "TEAM_JOIN_RESULT_NAME",
                         QRect(20, 18, 360, 76));
  final_tip_->setWordWrap(true);
  final_tip_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  continue_button_ = MakeButton(done_page_, "continueButton", "TEAM_SEARCH_CONTINUE",
                                QRect(150, 106, 130, 30));
  done_button_ = MakeButton(done_page_, "teamDoneButton", "TEAM_SEARCH_COMPLETE",
                            QRect(290, 106, 90, 30));
  connect(continue_button_, &QPushButton::clicked, this,
          &TeamSearchWindowController::onContinueToAdd);
  connect(done_button_, &QPushButton::clicked, this, &TeamSearchWindowController::onComplete);

  stack_->addWidget(search_page_);
  stack_->addWidget(team_page_);
  stack_->addWidget(done_page_);
  // Tab order is set within each page only; the pages never share focus, because just one page is
  // shown at a time.
  setTabOrder(id_field_, search_button_);
  setTabOrder(search_button_, cancel_search_);
  setTabOrder(join_message_, previous_button_);
  setTabOrder(previous_button_, join_button_);
  setTabOrder(join_button_, cancel_join_);
  setTabOrder(continue_button_, done_button_);
}

void TeamSearchWindowController::showPage(int page) {
  // Any page number other than 2 or 3, including 0, falls through to the search page, and page_ is
  // corrected to 1 there.
  page_ = page;
  QWidget* view = search_page_;
  QPushButton* default_button = search_button_;
  int height = kSearchPageHeight;
  if (page == kTeamSearchPageTeam) {
    view = team_page_;
    const QRect rect = TeamDataPageRect(team_page_rect_, verify_method_);
    height = rect.height();
    // Only page 2 changes height between visits, and it is always recomputed from team_page_rect_,
    // never from its current frame.
    team_page_->setGeometry(0, 0, rect.width(), rect.height());
    // Only direct children that carry "fromBottom" move: the join error and the three buttons. For
    // example, Join's distance of 44 on a 190 page puts it at y=146.
    for (QWidget* w : team_page_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const QVariant from_bottom = w->property("fromBottom");
      if (from_bottom.isValid()) w->move(w->x(), height - from_bottom.toInt());
    }
    // Filling runs after the re-layout but reads verify_method_, which searchResult has already
    // set.
    fillTeamData();
    default_button = join_button_;
  } else if (page == kTeamSearchPageDone) {
    view = done_page_;
    fillResult();
    default_button = done_button_;
  } else {
    page_ = kTeamSearchPageSearch;
    search_error_->hide();
    // Clearing the id fires textChanged, which disables Search; the explicit call also covers a
    // field that was already empty.
    id_field_->clear();
    search_button_->setEnabled(false);
  }
  // Every push button is undefaulted first, so that across all three pages only this page's button
  // answers Return.
  for (QPushButton* button : findChildren<QPushButton*>()) button->setDefault(false);
  default_button->setDefault(true);
  stack_->setCurrentWidget(view);
  // The height animates only while the dialog is on screen; before it is shown, the height is set
  // directly.
  setWindowHeight(height, isVisible());
  // The keyboard goes to where the page starts.
  if (page_ == kTeamSearchPageSearch) {
    id_field_->setFocus();
  } else if (page_ == kTeamSearchPageTeam) {
    // isVisibleTo checks against the page rather than the screen, so focus is chosen correctly
    // even before the dialog is visible. The message field is visible only for verification 1.
    if (join_message_->isVisibleTo(team_page_)) {
      join_message_->setFocus();
    } else {
      // For verification 2, Join is disabled, so focus goes to Cancel instead.
      join_button_->isEnabled() ? join_button_->setFocus() : cancel_join_->setFocus();
    }
  } else {
    done_button_->setFocus();
  }
}

void TeamSearchWindowController::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The stack always fills the dialog, so each height step of the animation also resizes the
  // current page.
  stack_->setGeometry(rect());
}

void TeamSearchWindowController::setWindowHeight(int height, bool animated) {
  // target_height_ reports the end height at once, even while an animation is still running toward
  // it.
  target_height_ = height;
  // Clears the fixed-height limits left by the previous page; each path below then pins the height
  // again through setFixedHeight.
  setMinimumHeight(0);
  setMaximumHeight(QWIDGETSIZE_MAX);
  // A running animation is stopped and discarded, so only one animation ever drives the height,
  // and the last page asked for wins.
  if (animation_) {
    animation_->stop();
    animation_->deleteLater();
    animation_ = nullptr;
  }
  // If the dialog is hidden, or already at the requested height, no animation runs.
  if (!animated || this->height() == height) {
    // A fixed height: no one resizes the sheet but the page.
    setFixedHeight(height);
    return;
  }
  // Qt's y is the top edge: a new height leaves it where it is.
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(kAnimationMs);
  animation_->setStartValue(this->height());
  animation_->setEndValue(height);
  connect(animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setFixedHeight(value.toInt()); });
  animation_->start();
}

void TeamSearchWindowController::fillTeamData() {
  // A team missing from the document shows an empty name before the id, for example " (T9)".
  auto info = TeamHelper::getTeamInfoByIDFromDocument(join_team_id_);
  const QString name = info ? VisibleName(info->teamName) : QString();
  // One pass: a team named "%@" stays as it is.
  SetPlainText(team_name_, FormatText(QStringLiteral("%@ (%@)"), {name, VisibleName(join_team_id_)}),
               /*tool_tip=*/true);
  SetPlainText(team_owner_, VisibleName(TeamHelper::getTeamOnwerName(join_team_id_)));
  // Verification 0 shows no tip; 1 shows the "needs approval" tip; any other value, including an
  // unknown one, shows the auto-reject tip.
  if (verify_method_ == 0) {
    verify_tip_->hide();
  } else {
    verify_tip_->setText(
        Text(verify_method_ == 1 ? "TEAM_JOIN_VERIFY_NEED" : "TEAM_JOIN_VERIFY_AUTO_REJECT"));
    verify_tip_->show();
  }
  // The message is cleared on every visit, so a message typed for one team never carries over to
  // the next.
  join_message_->clear();
  join_message_->setReadOnly(false);
  join_message_->setVisible(verify_method_ == 1);
  join_caption_->setVisible(verify_method_ == 1);
  // Join is disabled only for verification 2; any other value, even an unknown one, can send a
  // request.
  join_button_->setEnabled(verify_method_ != 2);
  join_error_->hide();
}

void TeamSearchWindowController::fillResult() {
  // Reads join_result_ and verify_method_, which joinResult has set before switching to page 3.
  const TeamJoinAnswer answer = TeamJoinOutcome(join_result_, verify_method_);
  QString text = Text(answer.key);
  // Only a direct success (result 200 with verification 0) fills the team name into the text. If
  // the team is missing from the document, its id is used instead.
  if (join_result_ == 200 && verify_method_ == 0) {
    auto info = TeamHelper::getTeamInfoByIDFromDocument(join_team_id_);
    text = FormatText(text, {VisibleName(info ? info->teamName : join_team_id_)});
  }
  final_tip_->setText(text);
}

// ------------------------------------------------------------ actions

void TeamSearchWindowController::onSearch() {
  search_error_->hide();
  // With no team service, pressing Search does nothing: no error is shown and Search stays
  // enabled.
  if (!TeamSearchCore::current().hasTeamService()) return;
  const QString team_id = id_field_->text();
  // A team the current user already belongs to is refused locally; the service is never asked.
  if (!team_id.isEmpty() && TeamHelper::isTeamMember(VELAUtil::getCurrentUserId(), team_id)) {
    search_error_->setText(Text("TEAM_SEARCH_ERROR_ALREADY_IN_TEAM"));
    search_error_->show();
    return;
  }
  TeamSearchCore::current().searchTeam(team_id);
  // Search stays disabled until searchResult re-enables it, so a second search cannot be sent
  // while one is pending.
  search_button_->setEnabled(false);
}

void TeamSearchWindowController::searchResult(const QString& team_id, int result) {
  // Search may be pressed again, for as long as there is an id to search.
  search_button_->setEnabled(!id_field_->text().isEmpty());
  const TeamSearchAnswer answer =
      TeamSearchOutcome(result, result == 200 && TeamSearchCore::current().isTeamValid(team_id));
  if (answer.showTeam) {
    join_team_id_ = team_id;
    // The verification is stored before showPage, because showPage uses it for page 2's height,
    // its tip and the Join button.
    verify_method_ = TeamSearchCore::current().teamVerifyMethod(team_id);
    showPage(kTeamSearchPageTeam);
    return;
  }
  search_error_->setText(Text(answer.errorKey));
  search_error_->show();
}

void TeamSearchWindowController::onJoin() {
  // Join is disabled only when the core accepts the request. If joinTeam returns false, Join stays
  // enabled so the user can press it again.
  if (TeamSearchCore::current().joinTeam(id_field_->text(), join_message_->text())) {
    join_button_->setEnabled(false);
  }
  join_error_->hide();
}

void TeamSearchWindowController::joinResult(const QString& team_id, int result) {
  const TeamJoinAnswer answer = TeamJoinOutcome(result, verify_method_);
  // A refusal (1100, 1101 or 408) leaves page 2 in place with Join still disabled from onJoin, and
  // join_result_ unchanged.
  if (!answer.showResult) {
    join_error_->setText(Text(answer.key));
    join_error_->show();
    return;
  }
  join_result_ = result;
  // An answer with an empty id keeps the team found by the search.
  if (!team_id.isEmpty()) join_team_id_ = team_id;
  showPage(kTeamSearchPageDone);
}

// Returning to page 1 clears the id field and any search error.
void TeamSearchWindowController::onPrevious() { showPage(kTeamSearchPageSearch); }

void TeamSearchWindowController::onContinueToAdd() { showPage(kTeamSearchPageSearch); }

// accept() closes the dialog; a sheet opened by beginSheet then deletes itself.
void TeamSearchWindowController::onComplete() { accept(); }
