/*
 * Builds the file-transfer window around one TransferManager, a FileTransferModel over it and a
 * FileTransferCellDelegate that paints the rows. User actions go to the manager: row-button clicks
 * through onButtonClicked, Return and double clicks on an icon through openRow, and the bottom
 * buttons through clearAll and the history view. Real TransferRowButtons exist only as persistent
 * editors on the rows in view. They come off before each insertion or removal and go back on once
 * at the next event-loop turn, while the remembered focus row and button carry the keyboard
 * across. Tab order is built by hand: list, the current row's shown buttons, then the two window
 * buttons.
 */
#include "ui/filetransfer/file_transfer_window_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>

#include <mutex>
#include <QVBoxLayout>

#include "ui/bridge/file_transfer_core.h"
#include "ui/common/localized_strings.h"
#include "ui/filetransfer/file_transfer_cell.h"
#include "ui/filetransfer/file_transfer_model.h"
#include "ui/filetransfer/transfer_manager.h"
#include "ui/platform/accessibility.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/vela_util.h"

namespace {
// The history window's section of file transfers.
constexpr int kHistorySectionFiles = 4;
}  // namespace

// All three are parented to the window and die with it; the manager comes first because the model
// connects to it in its own constructor.
FileTransferWindowController::FileTransferWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window),
      manager_(new TransferManager(this)),
      model_(new FileTransferModel(manager_, this)),
      delegate_(new FileTransferCellDelegate(this)) {
  setObjectName(QStringLiteral("FileTransferWindowController"));
  setWindowTitle(LocalizedString("TITLE_FILE_TRANSFER_BUTTON"));
  setAccessibleName(windowTitle());
  resize(520, 420);
  manager_->setPromptParent(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->setSpacing(6);

  count_label_ = new QLabel(this);
  count_label_->setObjectName(QStringLiteral("transFileCountTextField"));
  // Plain text, so the localized count is never read as rich text.
  count_label_->setTextFormat(Qt::PlainText);
  count_label_->setContentsMargins(12, 8, 12, 0);
  layout->addWidget(count_label_);

  file_table_view_ = new QListView(this);
  file_table_view_->setObjectName(QStringLiteral("fileTableView"));
  file_table_view_->setAccessibleName(LocalizedString("FILETRANSWINDOW_LIST_NAME"));
  file_table_view_->setModel(model_);
  file_table_view_->setItemDelegate(delegate_);
  // Uniform sizes let the view size every row from one, which keeps long lists cheap to lay out.
  file_table_view_->setUniformItemSizes(true);
  // No selection; the current row is still tracked for the keyboard and screen readers.
  file_table_view_->setSelectionMode(QAbstractItemView::NoSelection);
  file_table_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // With this off, Tab leaves the list and goes through focusNextPrevChild instead of moving
  // between rows.
  file_table_view_->setTabKeyNavigation(false);
  file_table_view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  file_table_view_->setFrameShape(QFrame::NoFrame);
  file_table_view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The view's key presses and the viewport's resizes and double clicks all go to eventFilter.
  file_table_view_->installEventFilter(this);
  file_table_view_->viewport()->installEventFilter(this);
  layout->addWidget(file_table_view_, 1);

  auto* bottom = new QHBoxLayout();
  bottom->setContentsMargins(12, 0, 12, 0);
  clear_button_ = new QPushButton(LocalizedString("FILETRANSWINDOW_CLEARALL"), this);
  clear_button_->setObjectName(QStringLiteral("clearButton"));
  clear_button_->setAccessibleName(clear_button_->text());
  view_log_button_ = new QPushButton(LocalizedString("FILETRANSWINDOW_VIEW_HISTORY"), this);
  view_log_button_->setObjectName(QStringLiteral("viewLogButton"));
  view_log_button_->setAccessibleName(view_log_button_->text());
  for (QPushButton* b : {clear_button_, view_log_button_}) {
    // Neither becomes a default button that Return would press; Return belongs to the list's
    // current row.
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::StrongFocus);
  }
  bottom->addWidget(clear_button_);
  bottom->addStretch(1);
  bottom->addWidget(view_log_button_);
  layout->addLayout(bottom);

  connect(clear_button_, &QPushButton::clicked, manager_, &TransferManager::clearAll);
  connect(view_log_button_, &QPushButton::clicked, this,
          [] { VELAUtil::PopupMsgLogViewCWindowWithSection(kHistorySectionFiles, QString(), QString()); });
  connect(manager_, &TransferManager::countChanged, this,
          &FileTransferWindowController::updateFileTransCount);
  connect(delegate_, &FileTransferCellDelegate::buttonClicked, this,
          &FileTransferWindowController::onButtonClicked);
  connect(file_table_view_, &QListView::clicked, this,
          [this](const QModelIndex& index) { manager_->rowClicked(index.row()); });

  auto queue_buttons = [this] {
    // The flag folds any number of triggers before the next event-loop turn into one
    // updateRowButtons.
    if (buttons_update_queued_) return;
    buttons_update_queued_ = true;
    // The zero timer runs after the view has finished handling the change, so indexAt sees the new
    // layout.
    QTimer::singleShot(0, this, [this] {
      buttons_update_queued_ = false;
      updateRowButtons();
    });
  };
  // The view moves every open editor on each insertion or removal, laying
  // out all rows each time: a burst of new rows would cost rows x rows. The
  // buttons come off first and go back on once the burst is in.
  auto take_buttons_off = [this, queue_buttons] {
    closeRowButtons();
    queue_buttons();
  };
  connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, take_buttons_off);
  connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, take_buttons_off);
  // Scrolling changes which rows are in view, so the buttons follow.
  connect(file_table_view_->verticalScrollBar(), &QScrollBar::valueChanged, this, queue_buttons);
  connect(model_, &QAbstractItemModel::rowsInserted, this, queue_buttons);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, queue_buttons);
  connect(model_, &QAbstractItemModel::modelReset, this, queue_buttons);
  connect(model_, &QAbstractItemModel::layoutChanged, this, queue_buttons);

  // Shows a count of 0 until the manager reports its first count.
  updateFileTransCount(0);
  // The first row's icon reads the shared MIME database, tens of
  // milliseconds: read it now, on a pool thread, not under the first row.
  static std::once_flag warmed;
  // Once per process, not per window, since the database is shared.
  std::call_once(warmed, [] {
    QThreadPool::globalInstance()->start(
        [] { QMimeDatabase().mimeTypeForFile(QStringLiteral("file.txt"), QMimeDatabase::MatchExtension); });
  });
}

void FileTransferWindowController::install() {
  FileTransferHelper::setWindowHooks(
      {[]() -> QWidget* { return new FileTransferWindowController(); },
       [](QWidget* window, const QString& path, bool is_directory, const QString& peer_uid) {
         // A window of any other type is ignored, and the file is not sent.
         if (auto* transfers = qobject_cast<FileTransferWindowController*>(window))
           transfers->sendFile(path, is_directory, peer_uid);
       }});
}

FileTransferWindowController::~FileTransferWindowController() {
  // The transfers end with the window; the rows' statuses no longer matter.
  manager_->cancelAllTransferTasks();
  // Stopped only after every task is cancelled, while the cancels can still use the link.
  FileTransferCore::current().stopFileServiceLink();
}

void FileTransferWindowController::zemNeedPromptWhenLogout(bool* need_prompt, QString* message) {
  manager_->zemNeedPromptWhenLogout(need_prompt, message);
}

void FileTransferWindowController::sendFile(const QString& path, bool is_folder,
                                            const QString& peer_uid) {
  manager_->sendFile(path, is_folder, peer_uid);
}

void FileTransferWindowController::updateFileTransCount(int pending) {
  count_label_->setText(FormatText(LocalizedString("FILETRANSWINDOW_FILETRANSCOUNT"), {pending}));
  count_label_->setAccessibleName(count_label_->text());
}

TransferRowButtons* FileTransferWindowController::rowButtons(int row) const {
  // Null when the row has no open editor, which is the case for rows out of view.
  return qobject_cast<TransferRowButtons*>(file_table_view_->indexWidget(model_->index(row)));
}

void FileTransferWindowController::closeRowButtons() {
  if (open_rows_.isEmpty()) return;
  // The keyboard comes back to the same button of the same row.
  QWidget* focus = QApplication::focusWidget();
  // A focused row button has its TransferRowButtons as its direct parent.
  if (focus && focus->parentWidget()) {
    if (auto* buttons = qobject_cast<TransferRowButtons*>(focus->parentWidget())) {
      // A persistent index follows the row through the insertion or removal that comes next.
      focus_row_ = QPersistentModelIndex(model_->index(buttons->row()));
      focus_button_ = buttons->whichOf(focus);
      // The keyboard moves to the list before the editor holding it is destroyed, so it is not
      // left on a deleted widget.
      file_table_view_->setFocus(Qt::OtherFocusReason);
    }
  }
  for (const QPersistentModelIndex& index : std::as_const(open_rows_)) {
    // Indexes whose rows were removed are invalid and have no editor to close.
    if (index.isValid()) file_table_view_->closePersistentEditor(index);
  }
  open_rows_.clear();
}

void FileTransferWindowController::updateRowButtons() {
  const int rows = model_->rowCount();
  int first = -1;
  int last = -1;
  if (rows > 0) {
    const QRect area = file_table_view_->viewport()->rect();
    // Rows in view are found by probing one pixel inside the viewport's top and bottom edges; a
    // probe that hits no row returns -1.
    first = file_table_view_->indexAt(QPoint(1, area.top() + 1)).row();
    if (first < 0) first = 0;
    last = file_table_view_->indexAt(QPoint(1, area.bottom() - 1)).row();
    // A bottom edge in empty space below the last row means every row down to the end is in view.
    if (last < 0) last = rows - 1;
  }
  // Closes editors that scrolled out of view or whose rows are gone, and keeps the others open.
  for (auto it = open_rows_.begin(); it != open_rows_.end();) {
    const int row = it->row();
    if (it->isValid() && row >= first && row <= last) {
      ++it;
      continue;
    }
    if (it->isValid()) file_table_view_->closePersistentEditor(*it);
    it = open_rows_.erase(it);
  }
  // With no rows, first is -1 and nothing opens. Example: after a scroll shows rows 10 to 17, only
  // those gain editors.
  for (int row = first; row >= 0 && row <= last; ++row) {
    const QModelIndex index = model_->index(row);
    if (open_rows_.contains(index)) continue;
    file_table_view_->openPersistentEditor(index);
    open_rows_.insert(index);
    if (auto* buttons = rowButtons(row)) {
      // The filter lets a button's FocusIn reach eventFilter, which makes its row the current one.
      for (QWidget* b : buttons->findChildren<QPushButton*>()) b->installEventFilter(this);
    }
  }
  if (focus_row_.isValid() && focus_button_ >= 0) {
    if (TransferRowButtons* buttons = rowButtons(focus_row_.row())) {
      QPushButton* b = buttons->button(focus_button_);
      // Refocused only if the row's new state still shows that button.
      if (b->isVisibleTo(buttons)) b->setFocus(Qt::OtherFocusReason);
    }
  }
  // Cleared whether or not focus came back, so a later update never restores an old focus.
  focus_row_ = QPersistentModelIndex();
  focus_button_ = -1;
}

void FileTransferWindowController::onButtonClicked(int row, int which) {
  switch (which) {
    case TransferRowButtons::kRecv: manager_->acceptRow(row); break;
    case TransferRowButtons::kCancel: manager_->cancelRow(row); break;
    case TransferRowButtons::kLocate: manager_->locateRow(row); break;
    case TransferRowButtons::kOffline: manager_->sendOfflineRow(row); break;
    default: break;
  }
  // The row shows what the click did at once, not at the next refresh: a
  // button the new state takes away hands the keyboard to the row now, so
  // where it lands never hangs on how fast the transfer answers (a download
  // failing within a frame left it on "Accept Again", a slower one on the
  // list).
  model_->flushChanges();
}

void FileTransferWindowController::closeEvent(QCloseEvent* event) {
  // Never closed by the user: the transfers go on behind it.
  event->ignore();
  // Hidden rather than destroyed, so the manager and its transfers stay alive.
  hide();
}

void FileTransferWindowController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Buttons are put on the rows in view now, since no resize or scroll may follow the show.
  updateRowButtons();
  // The current row is set through the accessibility helper so screen readers hear the change;
  // only when none is current and rows exist.
  if (!accessibility::currentRow(file_table_view_).isValid() && model_->rowCount() > 0) {
    accessibility::changeCurrentRow(file_table_view_,
                                    [this] { file_table_view_->setCurrentIndex(model_->index(0)); });
  }
  file_table_view_->setFocus(Qt::OtherFocusReason);
}

bool FileTransferWindowController::focusNextPrevChild(bool next) {
  QWidget* focus = focusWidget();
  // The hand-built Tab chain starts with the list.
  QList<QWidget*> chain{file_table_view_};
  int row = accessibility::currentRow(file_table_view_).row();
  if (focus && focus->parentWidget()) {
    // When focus is on a row button, that row's buttons take part even if it is not the current
    // row.
    if (auto* owner = qobject_cast<TransferRowButtons*>(focus->parentWidget())) row = owner->row();
  }
  if (TransferRowButtons* buttons = row >= 0 ? rowButtons(row) : nullptr) chain += buttons->shownButtons();
  chain << clear_button_ << view_log_button_;
  const qsizetype at = chain.indexOf(focus);
  // Focus outside the chain, such as on the count label, falls back to Qt's own order.
  if (at < 0) return QWidget::focusNextPrevChild(next);
  const qsizetype n = chain.size();
  // Wraps both ways. Example with the list, two row buttons and the two window buttons (n = 5):
  // Tab from the history button (4) gives (4+1)%5 = 0, the list; Shift+Tab from the list gives
  // (0+4)%5 = 4.
  QWidget* target = chain[(at + (next ? 1 : n - 1)) % n];
  target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

bool FileTransferWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == file_table_view_->viewport()) {
    if (event->type() == QEvent::Resize) {
      // Deferred so the view has laid itself out at the new size before the rows in view are
      // measured.
      QTimer::singleShot(0, this, [this] { updateRowButtons(); });
    } else if (event->type() == QEvent::MouseButtonDblClick) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint pos = mouse->position().toPoint();
      const QModelIndex index = file_table_view_->indexAt(pos);
      if (index.isValid()) {
        const QRect r = file_table_view_->visualRect(index);
        const QRect icon(r.left() + file_transfer::kIconX, r.top() + file_transfer::kIconY,
                         file_transfer::kIconSize, file_transfer::kIconSize);
        // Only a double click inside the row's icon square opens the file.
        if (icon.contains(pos)) manager_->openRow(index.row());
      }
      // Every double click on the viewport is consumed, including those off the icon, so the
      // view's own handling never runs.
      return true;
    }
  } else if (watched == file_table_view_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int row = file_table_view_->currentIndex().row();
    // Return and Enter act only when there is a current row; other keys go on to the view.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && row >= 0) {
      manager_->rowClicked(row);
      manager_->openRow(row);
      return true;
    }
  } else if (event->type() == QEvent::FocusIn) {
    // A row's button has the keyboard: that row is the current one.
    if (auto* buttons = qobject_cast<TransferRowButtons*>(static_cast<QWidget*>(watched)->parentWidget())) {
      const QModelIndex index = model_->index(buttons->row());
      // Set only when it differs, with NoUpdate so the selection is left alone.
      if (index.isValid() && accessibility::currentRow(file_table_view_) != index)
        accessibility::setCurrentRow(file_table_view_, index, QItemSelectionModel::NoUpdate);
    }
  }
  // Every event not consumed above goes on to its normal handling.
  return QWidget::eventFilter(watched, event);
}
