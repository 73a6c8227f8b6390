// The content pane on the right of the main window: one page per kind of
// content, exactly one shown at a time, chosen by a tag (1 company
// directory, 2 contacts, 3 teams, 4 conversation, 6 company notice, 7
// search results; 5 shows none). Page 1 is the company directory
// (EnterpriseViewController, which registers the directory observers the
// quick search also hears), page 2 the contact list, page 3 the team list,
// page 4 the conversation, page 6 the notice view, page 7 the quick search,
// which gets every non-empty search text. setPage() puts another view in
// place of one of pages 1-4 (tests).
//
// It is also where incoming messages arrive: at start it installs the
// session service's receive callback and the team service's callbacks, and
// its MessageRouter routes every message, notice and search text (see
// ui/session/message_router.h).
//
//   auto* pane = new RightViewController(main_window);
//   pane->setPage(RightViewController::kTagContact, contact_view);
//
// Keyboard: each page carries an accessible name; the keyboard focus
// follows a switch into the page shown, except while the user types a
// search (the title pane's field keeps it).
//
// Threads: GUI thread only.
#ifndef UI_MAINWINDOW_RIGHT_VIEW_CONTROLLER_H_
#define UI_MAINWINDOW_RIGHT_VIEW_CONTROLLER_H_

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>

#include "ui/mainwindow/main_window_panes.h"
#include "ui/session/message_router.h"

class BroadcastViewController;
class ImageTransferManager;
class SearchViewController;
class SessionViewController;
class QStackedWidget;

class RightViewController : public QWidget, public MainWindowRightPane {
  Q_OBJECT

 public:
  static constexpr int kTagDepartment = MessageRouter::kTagDepartment;
  static constexpr int kTagContact = MessageRouter::kTagContact;
  static constexpr int kTagTeam = MessageRouter::kTagTeam;
  static constexpr int kTagSession = MessageRouter::kTagSession;
  static constexpr int kTagNone = MessageRouter::kTagNone;
  static constexpr int kTagBroadcast = MessageRouter::kTagBroadcast;
  static constexpr int kTagSearch = MessageRouter::kTagSearch;

  explicit RightViewController(QWidget* parent = nullptr);
  ~RightViewController() override;

  // Puts |page| (owned from now on) in place of the page of |tag| (1-4,
  // 7); the old one is deleted. A page without an accessible name gets the
  // tag's. Returns false for another tag or a null page.
  bool setPage(int tag, QWidget* page);
  // The page of |tag| (tag 5: the empty page); null for an unknown tag.
  QWidget* page(int tag) const;
  // The page on show now.
  QWidget* currentPage() const;

  void showRightViewByTag(int tag) override { router_->showRightViewByTag(tag); }
  int showType() const { return router_->showType(); }
  int preShowType() const { return router_->preShowType(); }

  // Shows the company notice of history serial |serial| and marks it read;
  // the recent list selects it and the unread counters drop it.
  void openBroadcaseViewWithSessionID(const QString& serial, int session_type) override;
  // Shows the conversation page: the conversation view refreshes
  // |session_id| in place when it holds it already (the recent list
  // selects it again), else loads it.
  void openSessionViewWithSessionID(const QString& session_id, int session_type) override;

  BroadcastViewController* broadcastViewController() const { return broadcast_view_; }
  // The quick search (page 7) while that page is not replaced; else null.
  SearchViewController* searchViewController() const;
  MessageRouter* router() const { return router_; }
  ImageTransferManager* imageTransferManager() const { return image_transfer_manager_; }
  // The conversation view (page 4) while that page is not replaced.
  SessionViewController* sessionViewController() const;

  // The accessible name of a tag's page.
  static QString pageName(int tag);

 private:
  void applyTag(int tag, bool take_focus);

  QStackedWidget* stack_;
  std::map<int, QWidget*> pages_;
  BroadcastViewController* broadcast_view_;
  QPointer<SearchViewController> search_view_;
  QPointer<SessionViewController> session_view_;
  MessageRouter* router_;
  ImageTransferManager* image_transfer_manager_ = nullptr;
};

#endif  // UI_MAINWINDOW_RIGHT_VIEW_CONTROLLER_H_
