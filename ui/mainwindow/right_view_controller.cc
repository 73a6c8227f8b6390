/*
 * Hosts the right pane as a stack with one page per tag from kTagDepartment to kTagSearch, and
 * keeps a map from tag to page. A MessageRouter built here does the pane's message work. It
 * reaches back through three hooks: showing a tag, running a search, and reporting the serial of
 * the broadcast being shown. The router also holds the conversation view and the picture manager.
 * setPage swaps a page in place, and the open methods show a page before filling it.
 */
#include "ui/mainwindow/right_view_controller.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/broadcast/broadcast_view_controller.h"
#include "ui/common/localized_strings.h"
#include "ui/contacts/contact_view_controller.h"
#include "ui/enterprise/enterprise_view_controller.h"
#include "ui/search/search_view_controller.h"
#include "ui/session/conversation_view.h"
#include "ui/session/image_transfer_manager.h"
#include "ui/session/session_msg_helper.h"
#include "ui/session/session_view_controller.h"
#include "ui/team/team_helper.h"
#include "ui/team/team_list_view_controller.h"

namespace {

// Moves the keyboard into |page|: its focus proxy, else its first child
// that takes focus.
void FocusInto(QWidget* page) {
  // A conversation page takes focus in its input editor. Otherwise the page takes it itself if it
  // has a proxy or a focus policy, or else the first enabled focusable descendant found gets it.
  if (!page) return;
  if (auto* conversation = qobject_cast<SessionViewController*>(page)) {
    conversation->inputEditor()->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (page->focusProxy() || page->focusPolicy() != Qt::NoFocus) {
    page->setFocus(Qt::OtherFocusReason);
    return;
  }
  for (QWidget* child : page->findChildren<QWidget*>()) {
    if (child->focusPolicy() != Qt::NoFocus && child->isEnabled()) {
      child->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

}  // namespace

RightViewController::RightViewController(QWidget* parent)
    : QWidget(parent), stack_(new QStackedWidget(this)), broadcast_view_(nullptr) {
  setObjectName(QStringLiteral("RightViewController"));
  setAccessibleName(LocalizedString("RIGHT_PANE"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);

  // The directory page registers the directory observers whose employee
  // notifications the quick search hears too.
  session_view_ = new SessionViewController;
  // Pages are added in tag order, so stack indices follow the tags; any tag in the range without
  // its own case gets an empty QWidget.
  for (int tag = kTagDepartment; tag <= kTagSearch; ++tag) {
    QWidget* page = nullptr;
    switch (tag) {
      case kTagDepartment: page = new EnterpriseViewController; break;
      case kTagContact: page = new ContactViewController; break;
      case kTagTeam: page = new TeamViewController; break;
      case kTagSession: page = session_view_; break;
      case kTagBroadcast: page = broadcast_view_ = new BroadcastViewController; break;
      case kTagSearch: page = search_view_ = new SearchViewController; break;
      default: page = new QWidget; break;  // kTagNone: all hidden
    }
    // The views of their own keep the names they give themselves; the
    // notice and search pages and the empty one are named here.
    const bool own_view = tag <= kTagSession;
    // The empty kTagNone page gets an object name but no accessible name.
    if (tag != kTagNone && (!own_view || page->accessibleName().isEmpty()))
      page->setAccessibleName(pageName(tag));
    if (!own_view || page->objectName().isEmpty())
      page->setObjectName(QStringLiteral("RightPage%1").arg(tag));
    pages_[tag] = page;
    stack_->addWidget(page);
  }

  MessageRouter::PaneHooks hooks;
  hooks.showTag = [this](int tag, bool take_focus) { applyTag(tag, take_focus); };
  hooks.doSearch = [this](const QString& text) {
    if (search_view_) search_view_->doSearch(text);
  };
  // The hook returns an empty string whenever any other page is current, so the router never sees
  // a stale serial.
  hooks.shownBroadcastSerial = [this] {
    return stack_->currentWidget() == broadcast_view_ ? broadcast_view_->msgSerialID() : QString();
  };
  router_ = new MessageRouter(std::move(hooks), this);
  // One picture manager for the pane's life: it takes the pictures of every
  // incoming message and hands the picture callback to the misc service.
  image_transfer_manager_ = new ImageTransferManager(this);
  router_->setPictureReceiver(image_transfer_manager_);
  router_->setConversationView(session_view_);
  // Clears the router's pointer once the conversation page is deleted, for example when setPage
  // replaces it, so the router never reaches a dead view.
  connect(session_view_, &QObject::destroyed, this, [this] {
    if (router_) router_->setConversationView(nullptr);
  });
  // The picture tick runs only while the transcript awaits a picture.
  connect(session_view_->messageEditor(), &MessageEditor::picturesAwaitedChanged, router_,
          &MessageRouter::setPicturesAwaited);

  // Start: page 1, the picture tick, then the callbacks and observers.
  router_->showRightViewByTag(kTagDepartment, false);
  // The tick and the listeners start only after every page and hook exists, since their callbacks
  // may show pages at once.
  router_->startUpdateImageTimer();
  router_->initListenEvent();
  TeamHelper::addTeamSyncCallback();
}

RightViewController::~RightViewController() {
  // The router and its observers go before the pages its hooks reach.
  router_->setConversationView(nullptr);
  delete router_;
  // Nulling the pointer makes the destroyed handler skip the router if it fires as the child pages
  // are torn down afterwards.
  router_ = nullptr;
}

// Returns an empty name for kTagNone and for any tag without a page.
QString RightViewController::pageName(int tag) {
  switch (tag) {
    case kTagDepartment: return LocalizedString("RIGHT_PAGE_DEPARTMENTS");
    case kTagContact: return LocalizedString("RIGHT_PAGE_CONTACTS");
    case kTagTeam: return LocalizedString("RIGHT_PAGE_TEAMS");
    case kTagSession: return LocalizedString("RIGHT_PAGE_SESSION");
    case kTagBroadcast: return LocalizedString("RIGHT_PAGE_BROADCAST");
    case kTagSearch: return LocalizedString("RIGHT_PAGE_SEARCH");
    default: return QString();
  }
}

bool RightViewController::setPage(int tag, QWidget* page) {
  // The broadcast page stays fixed because broadcast_view_, which the hook and the opener use
  // directly, would otherwise point at a deleted widget.
  if (!page || tag == kTagNone || tag == kTagBroadcast || !pages_.count(tag)) return false;
  QWidget* old = pages_[tag];
  if (old == page) return true;
  const bool current = stack_->currentWidget() == old;
  const int index = stack_->indexOf(old);
  if (page->accessibleName().isEmpty()) page->setAccessibleName(pageName(tag));
  if (page->objectName().isEmpty()) page->setObjectName(QStringLiteral("RightPage%1").arg(tag));
  // The new page takes the old one's index and becomes current before the old one is removed, so
  // the stack never flips to a neighbouring page.
  stack_->insertWidget(index, page);
  pages_[tag] = page;
  if (current) stack_->setCurrentWidget(page);
  stack_->removeWidget(old);
  delete old;
  return true;
}

SearchViewController* RightViewController::searchViewController() const { return search_view_; }

SessionViewController* RightViewController::sessionViewController() const { return session_view_; }

QWidget* RightViewController::page(int tag) const {
  auto it = pages_.find(tag);
  return it == pages_.end() ? nullptr : it->second;
}

QWidget* RightViewController::currentPage() const { return stack_->currentWidget(); }

void RightViewController::applyTag(int tag, bool take_focus) {
  QWidget* shown = page(tag);
  // An unknown tag shows the empty page, and no page takes focus in that case.
  if (!shown) shown = page(kTagNone);
  stack_->setCurrentWidget(shown);
  if (take_focus && tag != kTagNone) FocusInto(shown);
}

void RightViewController::openBroadcaseViewWithSessionID(const QString& serial,
                                                         int session_type) {
  // The serial is set before the page is shown, so the serial hook reports the new notice from the
  // moment the page is current.
  broadcast_view_->setMsgSerialID(serial);
  showRightViewByTag(kTagBroadcast);
  broadcast_view_->initReadBroadCastMessage();
  SessionMsgHelper::notifyUpdateLeftByReadMsg(serial, session_type, true);
  SessionMsgHelper::notifyUpdateStatusByMsg(serial, SessionMsgHelper::kSessionBroadcast);
}

void RightViewController::openSessionViewWithSessionID(const QString& session_id,
                                                       int session_type) {
  showRightViewByTag(kTagSession);
  if (session_view_) {
    session_view_->openSession(session_id, session_type);
    return;
  }
  // Without a conversation page, the router's view is used only to mark the session read in the
  // left list when it already shows that same non-empty ID.
  ConversationView* view = router_->conversationView();
  if (view && !view->sessionID().isEmpty() && view->sessionID() == session_id)
    SessionMsgHelper::notifyUpdateLeftByReadMsg(session_id, session_type, true);
}
