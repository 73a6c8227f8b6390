/*
 * Builds the main window: a title pane across the top and, below it, a horizontal splitter of two
 * host widgets, each filled by one pane view. setPaneView swaps a host's view and rebuilds the tab
 * chain; leftPane and rightPane then cast those views to the pane interfaces. Notification
 * observers registered in initListenEvents route show requests to those interfaces, and calls on a
 * view lacking its interface are dropped. An event filter on the title pane moves the window,
 * changeEvent posts a read request on leaving the minimised state, and the connection delegate
 * methods show its alerts. The online sound is coalesced to one request per event-loop turn.
 */
#include "ui/mainwindow/main_window_controller.h"

#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdlib>

#include "ui/bridge/directory_bridge.h"
#include "ui/bridge/login_core.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/login/login_info_manager.h"
#include "ui/mainwindow/main_window_panes.h"
#include "ui/mainwindow/play_message_sound.h"
#include "ui/mainwindow/title_view_controller.h"
#include "ui/models/model_sources.h"
#include "ui/platform/ui_prompts.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/reachability.h"
#include "ui/util/vela_util.h"
#include "ui/util/window_placement.h"
#include "ui/widgets/buttons.h"

namespace {

// The left pane's width at construction; with the 1-pixel handle and 700 for the right pane, the
// usual window is 921 by 640 before it is bounded to the screen.
constexpr int kLeftInitialWidth = 220;
// The session type a team member's chat action opens.
constexpr int kSessionTypePerson = 0;
// The only session type routed to the broadcast view; every other type, including a missing one
// read as 0, goes to the session view.
constexpr int kSessionTypeBroadcast = 9;
// "team_member_select_action" of a team member's menu.
constexpr int kTeamMemberChat = 0;
// Values of a team member's menu action; any value other than 0, 1 or 2 falls to the switch's
// default and does nothing.
constexpr int kTeamMemberSendFile = 1;
constexpr int kTeamMemberContactCard = 2;

// A named page standing in for a pane until its view is set: its text
// centred, wrapped at word breaks. Drawn here rather than by a word-wrapping
// QLabel, whose rich-text layout would be most of the window's first paint.
class PanePlaceholder : public QWidget {
 public:
  // Strong focus makes the placeholder a Tab stop between the title pane and the other pane. The
  // palette fixes white ground and black text so the page looks the same under any application
  // palette.
  explicit PanePlaceholder(const QString& text) : text_(text) {
    setAccessibleDescription(text);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
  }

 protected:
  // Text is laid out in contentsRect, so any contents margins set later keep it off the edges.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, text_);
  }

 private:
  // Drawn on each paint; also given as the accessible description.
  QString text_;
};

// The object name lets code and tests find the page; the accessible name is the page's title. The
// page is created without a parent and is reparented when setPaneView adds it to a host's layout.
QWidget* MakePlaceholder(const char* object_name, const QString& name, const QString& text) {
  auto* page = new PanePlaceholder(text);
  page->setObjectName(QString::fromLatin1(object_name));
  page->setAccessibleName(name);
  return page;
}

// The split view's divider: one pixel of grey (189, 193, 196); what is
// drawn is what can be dragged. Painted here rather than by a style sheet,
// which would restyle every widget of both panes.
class MainSpliteHandle : public QSplitterHandle {
 public:
  using QSplitterHandle::QSplitterHandle;

 protected:
  // Fills the handle's whole rect, so the grey line is exactly the handle width set on the
  // splitter.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(189, 193, 196));
  }
};

// A splitter whose handles are MainSpliteHandle; QSplitter calls createHandle for each widget
// added after the first.
class MainSpliteView : public QSplitter {
 public:
  using QSplitter::QSplitter;

 protected:
  // The handle takes the splitter's orientation and is owned by the splitter.
  QSplitterHandle* createHandle() override { return new MainSpliteHandle(orientation(), this); }
};

// The host of one pane in the split view: the pane's view fills it.
QWidget* MakePaneHost(const char* object_name, const QColor& background) {
  // The zero margins and spacing make the pane view exactly the host's size. The background colour
  // shows only where no view covers the host.
  auto* host = new QWidget;
  host->setObjectName(QString::fromLatin1(object_name));
  host->setAutoFillBackground(true);
  QPalette palette = host->palette();
  palette.setColor(QPalette::Window, background);
  host->setPalette(palette);
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return host;
}

}  // namespace

MainWindowController::MainWindowController(QWidget* parent, LoginInfoManager* users)
    : QWidget(parent) {
  setObjectName(QStringLiteral("MainWindowController"));
  const QString user = VELAUtil::getCurrentUserId();
  // An empty user id leaves the bare title "ZEM".
  setWindowTitle(user.isEmpty() ? QStringLiteral("ZEM") : QStringLiteral("ZEM - %1").arg(user));
  title_view_controller_ = new TitleViewController(this);
  // The window sees the title pane's mouse events before it does, so a press on its background can
  // start a move in eventFilter.
  title_view_controller_->installEventFilter(this);

  split_view_ = new MainSpliteView(Qt::Horizontal, this);
  split_view_->setObjectName(QStringLiteral("splitMainWindowView"));
  // Without this, dragging the divider past a pane's minimum would collapse that pane to zero
  // width.
  split_view_->setChildrenCollapsible(false);
  split_view_->setHandleWidth(1);
  QWidget* left_host = MakePaneHost("leftPaneHost", Qt::white);
  QWidget* right_host = MakePaneHost("rightPaneHost", Qt::black);
  // The splitter refuses any division that leaves the left host under 169 or the right under 558
  // pixels.
  left_host->setMinimumWidth(kLeftMinWidth);
  right_host->setMinimumWidth(kRightMinWidth);
  split_view_->addWidget(left_host);
  split_view_->addWidget(right_host);
  // A resize of the window goes to the right pane; the left keeps its width.
  split_view_->setStretchFactor(0, 0);
  split_view_->setStretchFactor(1, 1);
  // After each divider drag the right pane lays out its subviews for its new width.
  connect(split_view_, &QSplitter::splitterMoved, this, [this] { repositionRightPane(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(title_view_controller_);
  layout->addWidget(split_view_, 1);
  // Minimum width 169 + 1 + 558 = 728, minimum height 480.
  setMinimumSize(kLeftMinWidth + split_view_->handleWidth() + kRightMinWidth, 480);
  // The usual size, smaller on a small screen (never below the least).
  QSize size(kLeftInitialWidth + split_view_->handleWidth() + 700, 640);
  // With no screen the usual size stands. Otherwise it is capped at the usable area and then
  // raised to the minimum, so the minimum wins: 921x640 on a usable 800x600 becomes 800x600.
  if (QScreen* shown_on = screen())
    size = size.boundedTo(UsableArea(shown_on, minimumSize()).size()).expandedTo(minimumSize());
  resize(size);
  // The layout is activated now so that the splitter already has its real width when setSizes
  // divides it.
  layout->activate();
  // The left pane gets 220 and the right pane gets the rest of the splitter's width.
  split_view_->setSizes({kLeftInitialWidth, split_view_->width() - kLeftInitialWidth});

  // Placeholders go through the same path as real views, so setting a real view later removes and
  // deletes them.
  setLeftView(MakePlaceholder("leftPanePlaceholder", tr("Recent sessions"),
                              tr("Recent sessions appear here.")));
  setRightView(MakePlaceholder("rightPanePlaceholder", tr("Content"),
                               tr("Logged in as %1.\nConversations and contacts appear here.")
                                   .arg(user)));

  play_message_sound_ = new PlayMessageSound(this);
  play_message_sound_->createAVAudioPlayer();

  // The watch over the connection registers the core's kick-out and link
  // observers; like the own "uinfo" row's, they end with the core object at
  // logout.
  connection_ = new MainWindowConnection(*this, Reachability::reachabilityForInternetConnection(),
                                         [] { return std::rand(); }, this);
  // The window is the connection's delegate, so the connection's alerts come back through
  // showUnloginAlertMessage, hideUnloginAlert and showKickoutAlert.
  connection_->initListenEvents();
  initListenEvents(users);
}

// Each observer is registered with the window as its owner object, the last argument of
// addObserver.
void MainWindowController::initListenEvents(LoginInfoManager* users) {
  AddOwnUInfoObservers(this, false);
  // A contact coming online sounds "online" (the sound player decides
  // whether it is heard).
  AddUPresObserver(this);
  // Every presence row change goes to playContactOnlineByUserID with the row's id; that method
  // filters and coalesces.
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notification_upres_changed), nullptr,
      [this](const Notification& n) {
        playContactOnlineByUserID(n.user_info.value(QLatin1String(zem_notify::ulist_id)).toString());
      },
      this);
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notification_uinfo_update), nullptr,
      [user = VELAUtil::getCurrentUserId(), users](const Notification& n) {
        if (user.isEmpty() || n.user_info.value(QLatin1String(zem_notify::uinfo_id)).toString() != user)
          return;
        (users ? *users : LoginInfoManager::sharedManager()).onCurrentLoginUserDataChanged();
      },
      this);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // A shorthand for addObserver with no sender and the window as owner.
  auto observe = [&](const char* name, std::function<void(const Notification&)> handler) {
    center.addObserver(QLatin1String(name), nullptr, std::move(handler), this);
  };
  // Each page notification maps to a right-pane tag; the lambda captures the tag by value, one per
  // page.
  const struct {
    const char* name;
    int tag;
  } pages[] = {{zem_notify::vela_notification_show_departments, MainWindowRightPane::kTagDepartments},
               {zem_notify::vela_notification_show_contacts, MainWindowRightPane::kTagContacts},
               {zem_notify::vela_notification_show_teams, MainWindowRightPane::kTagTeams}};
  for (const auto& page : pages) {
    observe(page.name, [this, tag = page.tag](const Notification&) {
      // With a placeholder or any view that is not a MainWindowRightPane, rightPane is null and
      // the request is dropped.
      if (MainWindowRightPane* right = rightPane()) right->showRightViewByTag(tag);
    });
  }
  // A missing type reads as 0 (a person), a missing id as empty (then ignored), and a missing flag
  // as empty (the left pane is not updated).
  observe(zem_notify::vela_notification_show_sessions, [this](const Notification& n) {
    const QString id = n.user_info.value(QLatin1String(zem_notify::session_view_controller_session_id)).toString();
    const int type = static_cast<int>(
        n.user_info.value(QLatin1String(zem_notify::session_view_controller_session_type)).toUInt());
    const QString flag = n.user_info.value(QLatin1String(zem_notify::show_sessions_need_update_left)).toString();
    if (type == kSessionTypeBroadcast) {
      showBroadcastView(id, type, flag);
    } else {
      showSessionView(id, type, flag);
    }
  });
  // A missing action reads as 0, which opens a chat.
  observe(zem_notify::ui_select_team_member, [this](const Notification& n) {
    onSelectTeamMember(n.user_info.value(QLatin1String(zem_notify::team_member_user_id)).toString(),
                       n.user_info.value(QLatin1String(zem_notify::team_member_select_action)).toInt());
  });
}

// Null both when the view lacks the interface and when the QPointer's view has been deleted.
MainWindowLeftPane* MainWindowController::leftPane() const {
  return dynamic_cast<MainWindowLeftPane*>(left_view_.data());
}

MainWindowRightPane* MainWindowController::rightPane() const {
  return dynamic_cast<MainWindowRightPane*>(right_view_.data());
}

void MainWindowController::showSessionView(const QString& session_id, int session_type,
                                           const QString& need_update_left) {
  if (session_id.isEmpty() || session_id == VELAUtil::getCurrentUserId()) return;
  if (MainWindowRightPane* right = rightPane()) {
    // The page is switched before the session is opened in it.
    right->showRightViewByTag(MainWindowRightPane::kTagSession);
    right->openSessionViewWithSessionID(session_id, session_type);
  }
  // Only the exact flag string updates the list; an empty or any other string leaves it alone. The
  // update asks for no history (false).
  if (need_update_left == QLatin1String(zem_notify::kSessionNeedUpdateLeft)) {
    if (MainWindowLeftPane* left = leftPane()) left->updateSessionDataByID(session_id, session_type, false);
  }
}

void MainWindowController::showBroadcastView(const QString& session_id, int session_type,
                                             const QString& need_update_left) {
  // Only an empty id is refused; unlike showSessionView, the own id opens.
  if (session_id.isEmpty()) return;
  if (MainWindowRightPane* right = rightPane()) {
    right->showRightViewByTag(MainWindowRightPane::kTagBroadcast);
    right->openBroadcaseViewWithSessionID(session_id, session_type);
  }
  if (need_update_left == QLatin1String(zem_notify::kSessionNeedUpdateLeft)) {
    if (MainWindowLeftPane* left = leftPane()) left->updateSessionDataByID(session_id, session_type, false);
  }
}

void MainWindowController::onSelectTeamMember(const QString& user_id, int action) {
  switch (action) {
    case kTeamMemberChat:
      // A chat from the team menu always asks the recent-session list to take the session in.
      showSessionView(user_id, kSessionTypePerson, QLatin1String(zem_notify::kSessionNeedUpdateLeft));
      break;
    case kTeamMemberSendFile:
      // The alert appears only when the helper reports it could not send.
      if (!FileTransferHelper::SendFileToUser(user_id)) {
        MacOSUtil::showAlertMessage(LocalizedString("SESSION_SEND_FILE_DEVICE_NOT_SUPPORT"), this);
      }
      break;
    case kTeamMemberContactCard:
      VELAUtil::PopupContactInfoWindow(user_id);
      break;
    default:
      break;
  }
}

// The base handler runs first; only window-state changes are looked at.
void MainWindowController::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  const auto* change = static_cast<QWindowStateChangeEvent*>(event);
  // Only the step out of the minimised state posts: minimised to normal or to maximised. Normal to
  // maximised does not.
  if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized)) {
    // Back from the dock: the open conversation reads what came meanwhile.
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(zem_notify::vela_notificaiton_read_message_by_open_zem));
  }
}

// The title pane, splitter, sound player, connection and views are Qt children, deleted with the
// window.
MainWindowController::~MainWindowController() = default;

void MainWindowController::setLeftView(QWidget* view) { setPaneView(0, view); }

void MainWindowController::setRightView(QWidget* view) { setPaneView(1, view); }

// Index 0 is the left host and 1 the right. A null view, or the view already shown, returns before
// anything changes.
void MainWindowController::setPaneView(int index, QWidget* view) {
  QPointer<QWidget>& slot = index == 0 ? left_view_ : right_view_;
  if (!view || view == slot) return;
  QWidget* host = split_view_->widget(index);
  if (slot) {
    QWidget* old = slot;
    host->layout()->removeWidget(old);
    // The old view is hidden at once, but it is deleted only when the event loop runs its deferred
    // deletion.
    old->hide();
    old->deleteLater();
  }
  slot = view;
  // Adding the view to the host's layout reparents it to the host, which from then on owns it.
  host->layout()->addWidget(view);
  view->show();
  // The chain is rebuilt from both slots each time, so the order of setLeftView and setRightView
  // calls does not matter.
  updateTabOrder();
  if (index == 1) repositionRightPane();
}

// The chain runs msglogButton, then the left view, then the right view; a slot that is null is
// skipped.
void MainWindowController::updateTabOrder() {
  // The title pane's chain ends with its last button; the panes follow.
  QWidget* last = title_view_controller_->msglogButton();
  for (QWidget* pane : {left_view_.data(), right_view_.data()}) {
    if (!pane) continue;
    QWidget::setTabOrder(last, pane);
    last = pane;
  }
}

// Called on a window resize, on a divider move and when a right view is set; any view without the
// pane interface is skipped.
void MainWindowController::repositionRightPane() {
  if (auto* pane = dynamic_cast<MainWindowRightPane*>(right_view_.data())) pane->repositionSubviews();
}

void MainWindowController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  repositionRightPane();
}

// Events of any other watched object go straight to the base filter.
bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched != title_view_controller_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      // The window system moves the window where it can (snapping, edges);
      // otherwise the window follows the pointer here.
      QWindow* handle = window()->windowHandle();
      // dragging_ stays false when the window system accepts the move; it is set when there is no
      // window handle or startSystemMove fails.
      dragging_ = !(handle && handle->startSystemMove());
      drag_origin_ = mouse->globalPosition().toPoint();
      // The press is consumed, so the title pane itself never sees a left press on its background.
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!dragging_ || !(mouse->buttons() & Qt::LeftButton)) break;
      const QPoint now = mouse->globalPosition().toPoint();
      // The window moves by the pointer's travel since the last event: from global (400,105) to
      // (430,125) it moves by (30,20).
      window()->move(window()->pos() + (now - drag_origin_));
      drag_origin_ = now;
      return true;
    }
    case QEvent::MouseButtonRelease:
      // The release is not consumed, so the title pane still receives it.
      dragging_ = false;
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindowController::showUnloginAlertMessage(const QString& message, const QString& title) {
  // The earlier alert is closed; because of WA_DeleteOnClose this deletes it, and the QPointer
  // then reads null.
  if (unlogin_alert_) unlogin_alert_->close();
  // The title is both the window title and the main text; the message goes in the informative text
  // below it.
  auto* alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, this);
  alert->setObjectName(QStringLiteral("unloginAlert"));
  alert->setInformativeText(message);
  alert->setAccessibleName(title);
  alert->setAccessibleDescription(message);
  alert->setWindowModality(Qt::WindowModal);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  unlogin_alert_ = alert;
  // open() returns at once; the window-modal box blocks only this window, not the event loop.
  alert->open();
  // As a sheet: it drops from under the title pane, centred on the window.
  alert->adjustSize();
  // Placed after adjustSize so that its width is known: in a 921-pixel window, a 300-pixel alert
  // sits at x = 310 and just under the title pane.
  alert->move(mapToGlobal(QPoint((width() - alert->width()) / 2, title_view_controller_->height())));
}

void MainWindowController::hideUnloginAlert() {
  // Does nothing when no alert is shown.
  if (unlogin_alert_) unlogin_alert_->close();
}

void MainWindowController::showKickoutAlert(const QString& message) {
  UiPrompts::current().showAlert(this, message);
}

void MainWindowController::playContactOnlineByUserID(const QString& user_id) {
  ModelSources& sources = ModelSources::current();
  // An empty id or the own id never sounds; only presence value 1 counts.
  if (user_id.isEmpty() || user_id == sources.currentUserId()) return;
  if (sources.presence(user_id) != 1) return;
  // While a request is already queued for this turn, further rows add nothing: 1000 online rows in
  // one turn still give one request.
  if (online_sound_pending_) return;
  online_sound_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before posting, so rows in the next turn can queue a new request.
        online_sound_pending_ = false;
        NotificationCenter::defaultCenter().postNotification(
            QLatin1String(zem_notify::vela_notificaiton_play_sound), nullptr,
            {{QLatin1String(zem_notify::play_sound_type), QLatin1String(zem_notify::kSoundOnline)}});
      },
      Qt::QueuedConnection);
}
