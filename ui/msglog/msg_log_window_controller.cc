/*
 * Builds the history window: a top row with a delete button and a search field, a fixed section
 * list on the left, and a stack of two pages, search and browse, where the browse page pairs an
 * outline of conversations with a content view. Choosing a section row switches to the browse page
 * and hands it the section. Choosing an outline item reaches the content view through
 * onSelectMessager, which posts a selected-item notification; that notification, like page
 * changes, refreshes the delete button's enabled state. Delete asks for confirmation, deletes the
 * held item's stored history, then reloads the outline for the current section. The search page
 * exists only if a maker was set before the window is built; otherwise an empty placeholder fills
 * its slot.
 */
#include "ui/msglog/msg_log_window_controller.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "ui/bridge/chat_history.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/contacts/fc_helper.h"
#include "ui/msglog/msg_log_content_view_controller.h"
#include "ui/msglog/msg_log_section_cell.h"
#include "ui/platform/accessibility.h"
#include "ui/platform/ui_prompts.h"
#include "ui/team/team_helper.h"
#include "ui/widgets/shown_rows.h"

namespace {

// Sent on each press of delete on the browse page, before the selection is checked or confirmed.
constexpr uint32_t kDeleteStat = 34045;

// One maker for the process, built on first use; setSearchPageMaker replaces it, and only windows
// built afterwards see the new one.
MsgLogSearchPageMaker& SearchPageMaker() {
  static MsgLogSearchPageMaker make;
  return make;
}

struct SectionData {
  const char* name;
  const char* normal;
  const char* selected;
};
// Indexed by section number: row i of the list is section i, and its name key and image names come
// from entry i.
constexpr SectionData kSections[kMsgLogSectionCount] = {
    {"MSG_LOG_SECTION_ALL", "MsgLogAll.png", "MsgLogAllSelected.png"},
    {"MSG_LOG_SECTION_DEPARTMENT", "MsgLogDept.png", "MsgLogDeptSelected.png"},
    {"MSG_LOG_SECTION_CONTACT", "MsgLogContact.png", "MsgLogContactSelected.png"},
    {"MSG_LOG_SECTION_TEAM", "MsgLogTeam.png", "MsgLogTeamSelected.png"},
    {"MSG_LOG_SECTION_FILE_TRANS", "MsgLogFile.png", "MsgLogFileSelected.png"},
    {"MSG_LOG_SECTION_SYSTEM_BROADCAST", "MsgLogSys.png", "MsgLogSysSelected.png"},
};

// Observed by each window to refresh its delete button.
void PostSelectedItemChanged() {
  NotificationCenter::defaultCenter().postNotification(
      QString::fromLatin1(zem_notify::ui_notification_selected_item_changed));
}

}  // namespace

// ---------------------------------------------------------------- browse page

MsgLogViewController::MsgLogViewController(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  // Neither side is dragged away: the page keeps the width its rows are
  // laid out in.
  split->setChildrenCollapsible(false);
  outline_ = new RowsShownWithView<QTreeView>(split);
  outline_->setHeaderHidden(true);
  outline_->setUniformRowHeights(false);
  outline_->setItemDelegate(new MsgLogCellDelegate(outline_));
  outline_->setAccessibleName(LocalizedString("MSG_LOG_OUTLINE"));
  outline_->setIconSize(QSize(24, 24));
  outline_->setMinimumWidth(220);
  content_ = new MsgLogContentViewController(split);
  split->addWidget(outline_);
  split->addWidget(content_);
  // The content side takes all extra width; the outline keeps its starting width when the window
  // grows.
  split->setStretchFactor(1, 1);
  split->setSizes({230, 500});
  layout->addWidget(split);
  contact_delegate_ = new MsgLogContactDelegate(this);
  contact_delegate_->setOnSelectMessager(
      [this](const std::optional<MsgLogSelection>& selection) { onSelectMessager(selection); });
  contact_delegate_->setOutlineView(outline_);
  contact_delegate_->readData();
}

void MsgLogViewController::onSelectMessager(const std::optional<MsgLogSelection>& selection) {
  // No selection restores the content view's empty state; a broadcast selection that carries no
  // message leaves the content as it is.
  if (!selection) {
    content_->restoreDefaultUI();
  } else {
    switch (selection->type) {
      case MsgLogSelection::kPerson:
        content_->showMsgLogOfUser(selection->id);
        break;
      case MsgLogSelection::kTeam:
        content_->showMsgLogOfTeam(selection->id);
        break;
      case MsgLogSelection::kFiles:
        content_->showFileTransLogOfUser(selection->id);
        break;
      case MsgLogSelection::kBroadcast:
        if (selection->broadcast) content_->showMsgLogOfBroadcastMessage(*selection->broadcast);
        break;
      default:
        break;
    }
  }
  // Posted for every selection, even none or an unhandled type, so the delete button's state
  // always follows.
  PostSelectedItemChanged();
  if (on_changed_) on_changed_();
}

void MsgLogViewController::reloadMsgLogAfterDeleteItem(const QString& id) {
  // Re-selecting the current section rebuilds its outline without the deleted conversation; only
  // the team section also reselects |id|, while the department, contact and file sections just
  // clear the content view.
  switch (contact_delegate_->getCurrentSelectedSection()) {
    case kMsgLogSectionAll:
      contact_delegate_->setSelectedSection(kMsgLogSectionAll);
      break;
    case kMsgLogSectionTeam:
      contact_delegate_->setSelectedSection(kMsgLogSectionTeam);
      contact_delegate_->selectMessager(id, QString());
      break;
    case kMsgLogSectionSystemBroadcast:
      contact_delegate_->setSelectedSection(kMsgLogSectionSystemBroadcast);
      break;
    default:
      content_->resetMsgLog();
      break;
  }
}

// ---------------------------------------------------------------- window

void MsgLogWindowController::install() {
  // Registers the factory VELAUtil uses to build a window from a section, a messager and a parent
  // id.
  VELAUtil::setMsgLogWindowMaker(
      [](int section, const QString& messager_id, const QString& parent_id) -> QWidget* {
        return new MsgLogWindowController(section, messager_id, parent_id);
      });
}

void MsgLogWindowController::setSearchPageMaker(MsgLogSearchPageMaker make) {
  SearchPageMaker() = std::move(make);
}

MsgLogWindowController::MsgLogWindowController(int section, const QString& messager_id,
                                               const QString& parent_id, QWidget* parent)
    : QWidget(parent, Qt::Window),
      selected_section_(section),
      messager_id_(messager_id),
      parent_id_(parent_id) {
  // The window frees itself when closed, which is why the delete prompt's callback holds a
  // QPointer and not a plain pointer.
  setAttribute(Qt::WA_DeleteOnClose);
  // Transparent until the window is built and has painted once (paintEvent).
  setWindowOpacity(0.0);
  setWindowTitle(LocalizedString("MSG_LOG_WINDOW_TITLE"));
  setAccessibleName(windowTitle());
  resize(900, 600);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* top = new QWidget(this);
  auto* top_row = new QHBoxLayout(top);
  top_row->setContentsMargins(8, 6, 8, 6);
  delete_button_ = new QToolButton(top);
  delete_button_->setText(LocalizedString("MSG_LOG_DELETE"));
  delete_button_->setAccessibleName(LocalizedString("MSG_LOG_DELETE"));
  delete_button_->setFocusPolicy(Qt::StrongFocus);
  search_field_ = new QLineEdit(top);
  search_field_->setAccessibleName(LocalizedString("MSG_LOG_SEARCH_FIELD"));
  search_field_->setPlaceholderText(LocalizedString("MSG_LOG_SEARCH_FIELD"));
  search_field_->setClearButtonEnabled(true);
  search_field_->setFixedWidth(220);
  // The filter turns Return and Enter in the field into a search (eventFilter).
  search_field_->installEventFilter(this);
  top_row->addWidget(delete_button_);
  top_row->addStretch(1);
  top_row->addWidget(search_field_);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  sections_ = new QListWidget(this);
  sections_->setAccessibleName(LocalizedString("MSG_LOG_SECTIONS"));
  sections_->setFixedWidth(192);
  sections_->setItemDelegate(new MsgLogSectionCell(sections_));
  for (int i = 0; i < kMsgLogSectionCount; ++i) {
    auto* item = new QListWidgetItem(LocalizedString(kSections[i].name), sections_);
    // UserRole holds the section number; the two image roles name what MsgLogSectionCell draws for
    // the row.
    item->setData(Qt::UserRole, i);
    item->setData(MsgLogSectionCell::kNormalImageRole, QString::fromLatin1(kSections[i].normal));
    item->setData(MsgLogSectionCell::kSelectedImageRole,
                  QString::fromLatin1(kSections[i].selected));
  }
  pages_ = new QStackedWidget(this);
  search_placeholder_ = new QWidget(pages_);
  browse_ = new MsgLogViewController(pages_);
  // An unset maker leaves search_ null, and every search path checks for that.
  if (SearchPageMaker()) search_ = SearchPageMaker()(this);
  pages_->addWidget(search_ ? search_->widget() : search_placeholder_);  // kSearchPage
  pages_->addWidget(browse_);                                            // kBrowsePage
  body->addWidget(sections_);
  body->addWidget(pages_, 1);
  layout->addWidget(top);
  layout->addLayout(body, 1);

  // Tab: sections, outline, the pages' toolbar, delete, search.
  MsgLogContentViewController* content = browse_->contentViewController();
  const QWidget* chain[] = {sections_,
                            browse_->contactOutlineView(),
                            content->firstPageButton(),
                            content->previousPageButton(),
                            content->nextPageButton(),
                            content->lastPageButton(),
                            content->pageTextField(),
                            content->calendarButton(),
                            delete_button_,
                            search_field_};
  // Each pair links one widget to the next, so Tab walks the array in order; the casts only undo
  // the array's const element type.
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    setTabOrder(const_cast<QWidget*>(chain[i]), const_cast<QWidget*>(chain[i + 1]));
  }

  connect(sections_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Acts only on a change to a valid row: -1, sent when no row is current, and the row already
    // handled are ignored, but the new row is recorded either way.
    if (row != last_selected_row_ && row != -1) onSelectSection(row);
    last_selected_row_ = row;
  });
  connect(delete_button_, &QToolButton::clicked, this, [this] { onDeleteMsgButtonPressed(); });
  browse_->setOnSelectedItemChanged([this] { updateDeleteButtonState(); });
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Observers are registered with this window as owner and removed in the destructor, so no
  // callback runs on a destroyed window.
  center.addObserver(
      QString::fromLatin1(zem_notify::ui_notification_for_research), nullptr,
      [this](const Notification&) { beginSearch(); }, this);
  center.addObserver(
      QString::fromLatin1(zem_notify::ui_notification_selected_item_changed), nullptr,
      [this](const Notification&) { updateDeleteButtonState(); }, this);

  // Runs after the row signal is connected, so setting the starting row can reach onSelectSection.
  showMsgLogWithSection(section, messager_id, parent_id);
  updateDeleteButtonState();
  // At least 720 by 480, and as wide as the sections, the outline and a
  // page as wide as its rows are laid out need.
  setMinimumSize(std::max(720, minimumSizeHint().width()), 480);
}

MsgLogWindowController::~MsgLogWindowController() {
  NotificationCenter::defaultCenter().removeObservers(this);
}

void MsgLogWindowController::showPage(int page) {
  // Any value other than kSearchPage shows the browse page.
  pages_->setCurrentIndex(page == kSearchPage ? kSearchPage : kBrowsePage);
  updateDeleteButtonState();
}

int MsgLogWindowController::currentPage() const { return pages_->currentIndex(); }

void MsgLogWindowController::SelectSectionRow(int section) {
  // An out-of-range section leaves the current row unchanged.
  if (section < 0 || section >= kMsgLogSectionCount) return;
  accessibility::changeCurrentRow(sections_, [this, section] { sections_->setCurrentRow(section); });
}

void MsgLogWindowController::showMsgLogWithSection(int section, const QString& messager_id,
                                                   const QString& parent_id) {
  showPage(kBrowsePage);
  SelectSectionRow(section);
  // The messager is chosen after the section row is set.
  browse_->selectMessager(messager_id, parent_id);
}

void MsgLogWindowController::onSelectSection(int section) {
  selected_section_ = section;
  showPage(kBrowsePage);
  browse_->setSelectedSection(section);
}

void MsgLogWindowController::beginSearch() {
  const QString key = search_field_->text();
  // An empty key or a window without a search page starts nothing.
  if (key.isEmpty() || !search_) return;
  search_->beginSearch(key);
}

void MsgLogWindowController::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // Opaque once the first frame, built and laid out, is drawn.
  if (windowOpacity() < 1.0) QTimer::singleShot(0, this, [this] { setWindowOpacity(1.0); });
}

bool MsgLogWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_field_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Return and Enter are consumed so the line edit does not also handle them; other keys pass
    // through.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      beginSearch();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MsgLogWindowController::updateDeleteButtonState() {
  bool enabled = false;
  if (currentPage() == kSearchPage) {
    // On the search page the search page decides; on the browse page only teams, contacts,
    // broadcasts and recent contacts enable the button, and no selection disables it.
    enabled = search_ && search_->canDeleteSelection();
  } else if (auto item = browse_->getSelectedItem()) {
    enabled = std::holds_alternative<MsgLogTeam>(*item) ||
              std::holds_alternative<ContactUserPtr>(*item) ||
              std::holds_alternative<BroadcastMessage>(*item) ||
              std::holds_alternative<MsgLogRecentContact>(*item);
  }
  delete_button_->setEnabled(enabled);
}

void MsgLogWindowController::onDeleteMsgButtonPressed() {
  if (currentPage() == kSearchPage) {
    if (search_) search_->deleteSelection();
    updateDeleteButtonState();
    return;
  }
  VELAUtil::sendStatData(kDeleteStat);
  auto item = browse_->getSelectedItem();
  if (!item) return;
  QString text;
  // A team's name comes from the stored team info when it is found, else from the outline item; a
  // recent contact likewise falls back to its user id.
  if (const auto* team = std::get_if<MsgLogTeam>(&*item)) {
    auto info = TeamHelper::getTeamInfoByIDFromDocument(team->teamID);
    text = FormatText(LocalizedString("MSGLOG_DELETE_TEAM_CONFIRM"),
                      {info ? info->teamName : team->teamName});
  } else if (const auto* user = std::get_if<ContactUserPtr>(&*item)) {
    text = FormatText(LocalizedString("MSGLOG_DELETE_USER_CONFIRM"), {(*user)->nickname});
  } else if (std::holds_alternative<BroadcastMessage>(*item)) {
    text = LocalizedString("MSGLOG_DELETE_SB_CONFIRM");
  } else if (const auto* recent = std::get_if<MsgLogRecentContact>(&*item)) {
    auto contact = FCHelper::getContactUserByIDFromDocument(recent->userID);
    text = FormatText(LocalizedString("MSGLOG_DELETE_USER_CONFIRM"),
                      {contact ? contact->nickname : recent->userID});
  } else {
    return;
  }
  // A copy of the item is held because the selection may change while the prompt is open; a window
  // closed meanwhile skips the callback.
  const MsgLogOutlineItem held = *item;
  QPointer<MsgLogWindowController> self(this);
  UiPrompts::current().askOkCancel(
      this, LocalizedString("MSGLOG_DELETE_TITLE") + QStringLiteral("\n\n") + text,
      [self, held](bool ok) {
        if (!self) return;
        // Cancel deletes nothing but still refreshes the button.
        if (ok) self->DeleteBrowseItem(held);
        self->updateDeleteButtonState();
      });
}

void MsgLogWindowController::DeleteBrowseItem(const MsgLogOutlineItem& item) {
  // A broadcast deletes its single message and reloads with an empty id, since only the team
  // section reselects by id.
  if (const auto* broadcast = std::get_if<BroadcastMessage>(&item)) {
    MsgLogHelper::deleteMessage(broadcast->messageID);
    browse_->reloadMsgLogAfterDeleteItem(QString());
    return;
  }
  QString id;
  if (const auto* team = std::get_if<MsgLogTeam>(&item)) {
    MsgLogHelper::deleteMessageOf(team->teamID, kHistoryTypeTeam);
    id = team->teamID;
  } else if (const auto* user = std::get_if<ContactUserPtr>(&item)) {
    id = (*user)->userID;
    MsgLogHelper::deleteMessageOf(id, kHistoryTypeChat);
  } else if (const auto* recent = std::get_if<MsgLogRecentContact>(&item)) {
    id = recent->userID;
    MsgLogHelper::deleteMessageOf(id, kHistoryTypeChat);
  } else {
    return;
  }
  // For a team, the reload reselects the team by |id|; other sections ignore it.
  browse_->reloadMsgLogAfterDeleteItem(id);
}
