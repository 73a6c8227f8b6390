// What the main window asks of the two panes under its title pane. The
// recent-session list (left) and the content pane (right) implement these
// next to QWidget; MainWindowController::setLeftView / setRightView find the
// interface on the view they are given. A view without it is hosted all the
// same and simply gets no requests.
//
// Threads: GUI thread only; the window calls these from its notification
// handlers and layout events.
#ifndef UI_MAINWINDOW_MAIN_WINDOW_PANES_H_
#define UI_MAINWINDOW_MAIN_WINDOW_PANES_H_

#include <QString>

// The recent-session list.
class MainWindowLeftPane {
 public:
  virtual ~MainWindowLeftPane() = default;
  // Takes the session into the list and selects it; the window passes
  // |need_history| false.
  virtual void updateSessionDataByID(const QString& session_id, int session_type,
                                     bool need_history) = 0;
};

// The content pane: one page per tag, one shown at a time.
class MainWindowRightPane {
 public:
  // The pages the window asks for.
  enum Tag {
    kTagDepartments = 1,
    kTagContacts = 2,
    kTagTeams = 3,
    kTagSession = 4,
    kTagBroadcast = 6,
  };

  virtual ~MainWindowRightPane() = default;
  virtual void showRightViewByTag(int tag) = 0;
  // Opens the conversation |session_id| of |session_type| (0 person,
  // 1 team, 2 multi-user session).
  virtual void openSessionViewWithSessionID(const QString& session_id, int session_type) = 0;
  // Opens the broadcast notice whose serial is |session_id| (type 9).
  virtual void openBroadcaseViewWithSessionID(const QString& session_id, int session_type) = 0;
  // After the pane was resized (by the divider or the window).
  virtual void repositionSubviews() {}
};

#endif  // UI_MAINWINDOW_MAIN_WINDOW_PANES_H_
