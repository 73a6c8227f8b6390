// Base of the team windows: closes itself when the user logs out
// ("menu_logout").
//
// Threads: GUI thread only.
#ifndef UI_WIDGETS_TEAM_AUTO_RELEASE_WINDOW_CONTROLLER_H_
#define UI_WIDGETS_TEAM_AUTO_RELEASE_WINDOW_CONTROLLER_H_

#include <QWidget>

class TeamAutoReleaseWindowController : public QWidget {
  Q_OBJECT

 public:
  explicit TeamAutoReleaseWindowController(QWidget* parent = nullptr);
  ~TeamAutoReleaseWindowController() override;
};

#endif  // UI_WIDGETS_TEAM_AUTO_RELEASE_WINDOW_CONTROLLER_H_
