/*
 * Shows one messager's history a page at a time. MsgLogPager holds the paging state and the rows,
 * and MsgLogTimesLoader delivers the message count and then the (serial, time) list. Each arrival
 * rebuilds the toolbar and, when the pager reports a change, redraws the rows. Every navigation
 * path goes through the pager first, then ResetToolbar, then ShowRows: the buttons, the page
 * field, the calendar, and jumps by sequence index or by newer count. While rows are appended, the
 * editor calls appendedText, which paints hits of the searched word and stores them in the marker
 * that the key jumps step through. File rows record their text span so a double-click can find
 * their serial.
 */
#include "ui/msglog/msg_log_content_view_controller.h"

#include <QDate>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QMouseEvent>
#include <QTextCursor>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/common/localized_strings.h"
#include "ui/filetransfer/file_transfer_item.h"
#include "ui/models/model_sources.h"
#include "ui/msglog/msg_log_calendar.h"
#include "ui/platform/ui_prompts.h"
#include "ui/platform/workspace.h"
#include "ui/session/message_editor.h"
#include "ui/session/msg_log_trans_file.h"
#include "ui/util/app_images.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/vela_util.h"
#include "ui/util/window_placement.h"

namespace {

// Statistic id passed to VELAUtil::sendStatData each time the calendar is opened.
constexpr uint32_t kCalendarStat = 34052;

// Builds one toolbar button with a 16-pixel icon, whose tool tip is its localized accessible name.
// Strong focus lets it take part in the tab order set in the constructor.
QToolButton* PageButton(QWidget* parent, const char* image, const char* name) {
  auto* button = new QToolButton(parent);
  button->setIcon(AppImage(QString::fromLatin1(image)));
  button->setIconSize(QSize(16, 16));
  button->setAutoRaise(true);
  button->setAccessibleName(LocalizedString(name));
  button->setToolTip(button->accessibleName());
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

}  // namespace

// pager_ is bound to the current ChatHistory. The view is built before the bar because the minimum
// width reads its document margin, frame and scroll bar. Today's date is stored before
// restoreDefaultUI, so the date label starts on today.
MsgLogContentViewController::MsgLogContentViewController(QWidget* parent)
    : QWidget(parent), pager_(ChatHistory::current()) {
  setAccessibleName(LocalizedString("MSG_LOG_MESSAGES"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  view_ = new MessageEditor(MessageEditor::Role::kTranscript, this);
  view_->setUsingForMsgLog(true);
  view_->setDelegate(this);
  view_->setColorAndFontDelegate(&color_and_font_);
  view_->setFocusPolicy(Qt::ClickFocus);
  view_->viewport()->installEventFilter(this);
  view_->setAccessibleName(LocalizedString("MSG_LOG_MESSAGES"));
  // However the outline beside it is dragged, the rows are laid out at
  // least as wide as their heights are bounded at, and the day's line (a
  // picture 400 wide, in a paragraph indented as a body after a row) fits
  // without scrolling sideways.
  const int narrowest = std::max(
      MessageEditor::kNarrowestLayoutWidth,
      BundledPictureSize(QStringLiteral("MsgLogTimeLine.png")).width() +
          MessageEditor::kBodyIndent.head +
          2 * static_cast<int>(std::ceil(view_->document()->documentMargin())));
  // Both frame edges and the vertical scroll bar's width are added on top, so the content area
  // stays at least narrowest wide even with the scroll bar shown.
  view_->setMinimumWidth(narrowest + 2 * view_->frameWidth() +
                         view_->verticalScrollBar()->sizeHint().width());
  layout->addWidget(view_, 1);

  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(6, 4, 6, 4);
  first_ = PageButton(bar, "MsgLogFirstPage.png", "MSG_LOG_FIRST_PAGE");
  previous_ = PageButton(bar, "MsgLogPreviousPage.png", "MSG_LOG_PREVIOUS_PAGE");
  page_field_ = new QLineEdit(bar);
  page_field_->setFixedWidth(56);
  page_field_->setAlignment(Qt::AlignCenter);
  page_field_->setAccessibleName(LocalizedString("MSG_LOG_PAGE_FIELD"));
  page_label_ = new QLabel(bar);
  page_label_->setTextFormat(Qt::PlainText);
  next_ = PageButton(bar, "MsgLogNextPage.png", "MSG_LOG_NEXT_PAGE");
  last_ = PageButton(bar, "MsgLogLastPage.png", "MSG_LOG_LAST_PAGE");
  date_label_ = new QLabel(bar);
  date_label_->setTextFormat(Qt::PlainText);
  calendar_button_ = PageButton(bar, "MsgLogCalendarButton.png", "MSG_LOG_CALENDAR");
  row->addWidget(date_label_);
  row->addWidget(calendar_button_);
  row->addStretch(1);
  row->addWidget(first_);
  row->addWidget(previous_);
  row->addWidget(page_field_);
  row->addWidget(page_label_);
  row->addWidget(next_);
  row->addWidget(last_);
  layout->addWidget(bar);
  // Tab: the page buttons, the page field, then the calendar.
  setTabOrder(first_, previous_);
  setTabOrder(previous_, next_);
  setTabOrder(next_, last_);
  setTabOrder(last_, page_field_);
  setTabOrder(page_field_, calendar_button_);

  // First, previous and last check the pager before jumping, so a click on the page already shown
  // causes no redraw. Next leaves the bound to pager_.jumpToPage, whose false return skips the
  // redraw.
  connect(first_, &QToolButton::clicked, this, [this] {
    if (pager_.page() != 0) jumpToPage(0);
  });
  connect(previous_, &QToolButton::clicked, this, [this] {
    if (pager_.page() > 0) jumpToPage(pager_.page() - 1);
  });
  connect(next_, &QToolButton::clicked, this, [this] { jumpToPage(pager_.page() + 1); });
  // The last page index is pages() - 1; with 5 pages the jump goes to page 4 unless page 4 is
  // already shown.
  connect(last_, &QToolButton::clicked, this, [this] {
    if (pager_.page() + 1 != pager_.pages()) jumpToPage(pager_.pages() - 1);
  });
  connect(calendar_button_, &QToolButton::clicked, this, [this] { openCalendar(); });
  // textEdited fires only for user edits and not for the setText calls in ResetToolbar or
  // OnPageFieldEdited, so restoring the field cannot loop back here.
  connect(page_field_, &QLineEdit::textEdited, this,
          [this](const QString& text) { OnPageFieldEdited(text); });
  // Return and Enter in the field are caught in eventFilter, which turns them into a page jump.
  page_field_->installEventFilter(this);

  // The date label shows today until the calendar picks a day; restoreDefaultUI and the other
  // resets keep these fields.
  const QDate today = VELAUtil::toDateTime(VELAUtil::getCurrentTime()).date();
  current_year_ = today.year();
  current_month_ = today.month();
  current_day_ = today.day();
  restoreDefaultUI();
}

// calendar_ is a QPointer, so it is already null when the popup is gone and nothing is closed
// twice.
MsgLogContentViewController::~MsgLogContentViewController() {
  if (calendar_) calendar_->close();
}

// The loader is cancelled before the pager is reset so that its callbacks, which feed the pager,
// stop first. The view and the file spans are then emptied, and the toolbar is rebuilt from the
// empty pager.
void MsgLogContentViewController::restoreDefaultUI() {
  loader_.cancel();
  broadcast_.reset();
  pager_.reset();
  view_->clearContent();
  file_entries_.clear();
  ResetToolbar();
}

void MsgLogContentViewController::showMsgLogOfUser(const QString& user_id) {
  Open(MsgLogPager::kPerson, user_id);
}
void MsgLogContentViewController::showMsgLogOfTeam(const QString& team_id) {
  Open(MsgLogPager::kTeam, team_id);
}
void MsgLogContentViewController::showFileTransLogOfUser(const QString& user_id) {
  Open(MsgLogPager::kFiles, user_id);
}

// A notice has a single page and no count or list to load. The pager is put in single mode and
// ShowRows renders broadcast_ instead of pager rows. Cancelling the loader keeps an earlier
// conversation's count or list from redrawing over the notice.
void MsgLogContentViewController::showMsgLogOfBroadcastMessage(const BroadcastMessage& message) {
  loader_.cancel();
  pager_.showSingle(MsgLogPager::kBroadcast);
  broadcast_ = message;
  ResetToolbar();
  ShowRows();
}

// Person, team and file views reopen from the pager's stored id, which reloads the count and list
// and shows the newest page again. A notice only empties the view and the file spans, keeping
// broadcast_ and the toolbar. Any other type does nothing.
void MsgLogContentViewController::resetMsgLog() {
  switch (pager_.type()) {
    case MsgLogPager::kPerson:
    case MsgLogPager::kTeam:
    case MsgLogPager::kFiles:
      Open(pager_.type(), QString::fromStdString(pager_.messagerID()));
      break;
    case MsgLogPager::kBroadcast:
      view_->clearContent();
      file_entries_.clear();
      break;
    default:
      break;
  }
}

// broadcast_ is cleared first because ShowRows renders it in preference to pager rows. listQuery
// gives the message type and files-only flag for the pager's type. The loader calls OnCount and
// OnTimes later, while ShowRows here draws whatever the pager already holds.
void MsgLogContentViewController::Open(int type, const QString& id) {
  broadcast_.reset();
  pager_.open(type, id.toStdString());
  // The count is read while the newest page is rendered.
  const auto [msg_type, files_only] = pager_.listQuery();
  loader_.load(
      id.toStdString(), msg_type, files_only, [this](uint64_t count) { OnCount(count); },
      [this](std::vector<MsgLogItem> times) { OnTimes(std::move(times)); });
  ResetToolbar();
  ShowRows();
}

void MsgLogContentViewController::OnCount(uint64_t count) {
  // The newest page stays as it is unless a jump waited for the count.
  const bool read = pager_.setCount(count);
  ResetToolbar();
  if (read) ShowRows();
  // The listener runs after the toolbar and any redraw, so it sees the updated page.
  if (on_count_loaded_) on_count_loaded_();
}

// Works like OnCount for the (serial, time) list. The pager decides whether a jump that was
// waiting now needs its rows shown, and the listener runs afterwards so a jump to a hit's page
// finds the list in place.
void MsgLogContentViewController::OnTimes(std::vector<MsgLogItem> times) {
  const bool read = pager_.setTimes(std::move(times));
  ResetToolbar();
  if (read) ShowRows();
  if (on_times_loaded_) on_times_loaded_();
}

// Only a page the pager accepts is drawn. The toolbar is rebuilt before the rows so the field and
// buttons match them.
void MsgLogContentViewController::jumpToPage(uint64_t page) {
  if (pager_.jumpToPage(page)) {
    ResetToolbar();
    ShowRows();
  }
}

// index is a position in the (serial, time) list, as findSeqOfMessageSerial returns it. The
// highlight mode is applied only after ShowRows, because rendering is what fills the marker.
void MsgLogContentViewController::jumpToPageOfSeq(uint64_t index, int mode) {
  if (!pager_.jumpToPageOfSeq(index)) return;
  ResetToolbar();
  ShowRows();
  MakeRangeCurrent(mode);
}

// newer counts the messages newer than the target, so its index from the oldest is count - 1 -
// newer, clamped at 0. For example, count 50 and newer 3 give index 46, and newer 70 gives index
// 0. PageOfIndex maps the index to a page without needing the list.
bool MsgLogContentViewController::jumpToPageOfNewer(uint64_t newer, int mode) {
  const uint64_t count = pager_.count();
  // A count of 0 would make count - 1 wrap around, so that case returns false before the
  // subtraction.
  if (!pager_.countKnown() || count == 0) return false;
  const uint64_t index = count - 1 - std::min(newer, count - 1);
  if (!pager_.jumpToPage(msglog::PageOfIndex(count, index))) return false;
  ResetToolbar();
  ShowRows();
  MakeRangeCurrent(mode);
  return true;
}

// Only person and team pages are checked. The first and last rows serve as the serial bounds, and
// nothing is redrawn; only the current highlight moves, because the serial is already on screen.
bool MsgLogContentViewController::showRangeOfShownSerial(int64_t serial, int mode) {
  if (pager_.type() != MsgLogPager::kPerson && pager_.type() != MsgLogPager::kTeam) return false;
  const std::vector<HistoryRecord>& rows = pager_.rows();
  if (rows.empty() || serial < rows.front().serial || serial > rows.back().serial) return false;
  MakeRangeCurrent(mode);
  return true;
}

// Modes other than 1 and 2 leave the marker index alone. With no hits the function returns early,
// which also keeps ShowHighlight from indexing an empty list.
void MsgLogContentViewController::MakeRangeCurrent(int mode) {
  if (marker_.highLighted().empty()) return;
  if (mode == 1) {
    marker_.setIndex(0);
    ShowHighlight();
  } else if (mode == 2) {
    marker_.setIndex(static_cast<int64_t>(marker_.highLighted().size()) - 1);
    ShowHighlight();
  }
}

// Looks the serial up in the pager's (serial, time) list, giving the same kind of index that
// jumpToPageOfSeq takes.
uint64_t MsgLogContentViewController::findSeqOfMessageSerial(int64_t serial) const {
  return msglog::IndexOfSerial(pager_.times(), serial);
}

// Steps the marker forward; when it cannot step, the function returns false and the selection
// stays where it was.
bool MsgLogContentViewController::jumpToNextKey() {
  if (!marker_.next()) return false;
  ShowHighlight();
  return true;
}

bool MsgLogContentViewController::jumpToPreviosKey() {
  if (!marker_.previous()) return false;
  ShowHighlight();
  return true;
}

// Selects the current hit's document span and scrolls it into view. The marker index is used
// unchecked, so callers make sure at least one range exists.
void MsgLogContentViewController::ShowHighlight() {
  const auto& [position, length] = marker_.highLighted()[marker_.index()];
  QTextCursor cursor(view_->document());
  cursor.setPosition(position);
  cursor.setPosition(position + length, QTextCursor::KeepAnchor);
  view_->setTextCursor(cursor);
  view_->ensureCursorVisible();
}

// The picked day becomes the date label's value even when the pager does not jump, and the toolbar
// is rebuilt either way. calendar_ is nulled at once so openCalendar and the destructor skip the
// closing popup.
void MsgLogContentViewController::onSelectDataForMessage(int year, int month, int day) {
  if (calendar_) calendar_->close();  // deletes itself
  calendar_ = nullptr;
  current_year_ = year;
  current_month_ = month;
  current_day_ = day;
  if (pager_.jumpToDay(year, month, day)) ShowRows();
  ResetToolbar();
}

// Opening is refused while the button is disabled, including for calls made in code. Any open
// calendar is closed first, so only one exists at a time. The new one is built for the pager's
// messager and current_year_/current_month_, with the files flag set when file transfers are
// shown.
void MsgLogContentViewController::openCalendar() {
  if (!calendar_button_->isEnabled()) return;
  if (calendar_) calendar_->close();
  calendar_ = new MsgLogCalendar(QString::fromStdString(pager_.messagerID()),
                                 pager_.type() == MsgLogPager::kFiles, current_year_,
                                 current_month_, this);
  calendar_->setOnSelectDay(
      [this](int year, int month, int day) { onSelectDataForMessage(year, month, day); });
  calendar_->adjustSize();
  // Below the button, or above it where the screen ends first; never past
  // the screen's sides (the window often sits at the bottom of the screen).
  calendar_->move(PopupPosition(
      QRect(calendar_button_->mapToGlobal(QPoint(0, 0)), calendar_button_->size()),
      calendar_->size(), PopupSide::kBelow, calendar_button_));
  calendar_->show();
  VELAUtil::sendStatData(kCalendarStat);
}

// Enabled states and the page text come from msglog::ToolbarFor. last_input_number_ takes the same
// text so that OnPageFieldEdited reverts to what the toolbar last showed. The date is not
// zero-padded, so month 3 reads 3, not 03.
void MsgLogContentViewController::ResetToolbar() {
  const msglog::ToolbarState state =
      msglog::ToolbarFor(pager_.count(), pager_.type(), pager_.page(), pager_.pages());
  page_label_->setText(
      FormatText(LocalizedString("MSGLOG_PAGE"), {static_cast<qulonglong>(pager_.pages())}));
  page_field_->setText(state.pageField);
  last_input_number_ = state.pageField;
  date_label_->setText(QStringLiteral("%1-%2-%3").arg(current_year_).arg(current_month_).arg(current_day_));
  calendar_button_->setEnabled(state.calendar);
  first_->setEnabled(state.first);
  previous_->setEnabled(state.previous);
  next_->setEnabled(state.next);
  last_->setEnabled(state.last);
}

// An edit is kept only if msglog::IsAcceptedPageText accepts it; otherwise the field returns to
// the last accepted text, so it never holds rejected text.
void MsgLogContentViewController::OnPageFieldEdited(const QString& text) {
  if (msglog::IsAcceptedPageText(text)) {
    last_input_number_ = text;
  } else {
    page_field_->setText(last_input_number_);
  }
}

// PageIndexOfFieldText checks the text against the page count, and nothing happens when it yields
// no page.
void MsgLogContentViewController::OnPageFieldReturn() {
  if (auto page = msglog::PageIndexOfFieldText(page_field_->text(), pager_.pages())) {
    jumpToPage(*page);
  }
}

// A viewport double-click is mapped to a document position and matched against the spans from
// ShowRows. The span end is exclusive, so a position just past a file row misses it. Return or
// Enter in the page field is consumed so the line edit does not also handle it.
bool MsgLogContentViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    const int at = view_->cursorForPosition(static_cast<QMouseEvent*>(event)->position().toPoint())
                       .position();
    for (const FileEntry& entry : file_entries_) {
      if (at >= entry.start && at < entry.end) {
        onDoubleClickFileEntry(entry.serial);
        return true;
      }
    }
  }
  if (watched == page_field_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OnPageFieldReturn();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Only rows of the page shown are searched; a serial not on this page does nothing.
void MsgLogContentViewController::onDoubleClickFileEntry(int64_t serial) {
  for (const HistoryRecord& row : pager_.rows()) {
    if (row.serial != serial) continue;
    const MsgLogTransFile file(row);
    if (file.filepath.isEmpty() || !QFileInfo::exists(file.filepath)) {
      UiPrompts::current().showAlert(window(), LocalizedString("MSG_LOG_FILE_NOT_FOUND"));
      return;
    }
    // The transfer window's rule: a folder, or a file that may be a
    // program or a launcher, is shown in its folder and never run; any
    // other file opens in the desktop's application for its type.
    if (file.isFolder || QFileInfo(file.filepath).isDir() || file_transfer::MayRunCode(file.filepath)) {
      MacOSUtil::locationPath(file.filepath, false, window());
    } else {
      Workspace::current().openFile(file.filepath);
    }
    return;
  }
}

// The message view renders each row; the hits of the searched word in
// every piece it appends get a yellow background and go into the marker.
void MsgLogContentViewController::appendedText(MessageEditor* editor, const QString& text,
                                               int position, int /*length*/) {
  // position is where text begins in the document, so each hit offset within text is shifted by
  // it. The same absolute range goes into the marker, in append order, for ShowHighlight.
  for (const auto& [at, length] : msglog::FindHits(text, highlighted_word_)) {
    QTextCursor hit(editor->document());
    hit.setPosition(position + at);
    hit.setPosition(position + at + length, QTextCursor::KeepAnchor);
    QTextCharFormat yellow;
    yellow.setBackground(QColor(Qt::yellow));
    hit.mergeCharFormat(yellow);
    marker_.addHighLightRange(position + at, length);
  }
}

// The marker's ranges are document positions, so they are dropped when the editor's content is
// cleaned.
void MsgLogContentViewController::onCleanData(MessageEditor* /*editor*/) {
  marker_.clearHighLightedData();
}

// The view and file spans are emptied before any row is appended because spans are document
// positions of the current content.
void MsgLogContentViewController::ShowRows() {
  view_->clearContent();
  file_entries_.clear();
  // The page is laid out once it is written (while the view is hidden,
  // once it shows), each row held to its bound there.
  view_->beginRows();
  if (broadcast_) {
    view_->appendBroadcastMessage(broadcast_->messageTitle, broadcast_->messageContent);
  } else {
    const std::vector<HistoryRecord>& rows = pager_.rows();
    std::vector<int64_t> times;
    times.reserve(rows.size());
    for (const HistoryRecord& row : rows) times.push_back(row.msg_time);
    // One flag per row; a row whose flag is set gets a date line appended before it.
    const std::vector<bool> lines = msglog::DateLines(times);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (lines[i]) view_->appendTimeLineForMsgLog(rows[i].msg_time);
      // start is read after any date line, so a double-click on the date line does not count as
      // the file row.
      const int start = view_->textLength();
      view_->appendMsgLog(rows[i]);
      if (rows[i].msg_subtype == kHistorySubtypeFile) {
        file_entries_.push_back({start, view_->textLength(), rows[i].serial});
      }
    }
  }
  view_->endRows();
  // The page opens scrolled to its newest message at the bottom. on_page_shown_ runs last, after
  // endRows.
  view_->scrollToEnd();
  if (on_page_shown_) on_page_shown_();
}
