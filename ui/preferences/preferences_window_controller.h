// The one preferences window: four panes (General, Message, Remind, My
// information) over a stacked area, switched by a row of four tab buttons.
// Each switch reloads the pane from the store (so it always shows what is
// stored, also after another part of the program changed it), sets the
// title, and sizes the window to the pane (360, 360, 266 or 452 px high)
// keeping its top edge where it is. The My-information tab is enabled only
// while the user is logged in.
//
// Opened through VELAUtil::PopupPreferenceWindow(section), which finds the
// open one in the WindowsManager under "window_controller_id_preference" or
// makes one with the maker install() sets. Closing it sends the pending
// My-information edits when that pane is in front, posts
// "vela_notification_window_close_msg" {"window_controller_id"} (the
// manager drops it), writes the document store to disk and deletes the
// window. A logout ("menu_logout") closes it the same way.
//
// The window can be dragged by its background (anywhere no control takes
// the press): the window manager moves it where it can, else the window
// follows the pointer itself.
//
// Threads: GUI thread only.
#ifndef UI_PREFERENCES_PREFERENCES_WINDOW_CONTROLLER_H_
#define UI_PREFERENCES_PREFERENCES_WINDOW_CONTROLLER_H_

#include <QLabel>
#include <QStackedWidget>
#include <QWidget>

#include <array>

#include "ui/util/vela_util.h"

class PreferenceGeneralViewController;
class PreferenceMessageViewController;
class PreferenceRemindViewController;
class PreferenceMyInfoViewController;
class SelectedAndHoverButton;

// Sections, also the tab buttons' and panes' numbers.
enum PreferenceSection {
  kPreferenceSectionGeneral = 1,
  kPreferenceSectionMessage = 2,
  kPreferenceSectionRemind = 3,
  kPreferenceSectionMyInfo = 4,
};

class PreferencesWindowController : public QWidget, public PreferencesWindowInterface {
  Q_OBJECT

 public:
  static constexpr int kWidth = 560;
  static constexpr int kBandHeight = 80;

  PreferencesWindowController();
  ~PreferencesWindowController() override;

  // Makes VELAUtil open this window (in place of its placeholder).
  static void install();
  // The window height for |section|.
  static int heightForSection(int section);

  // PreferencesWindowInterface
  void showViewWithSection(int section) override;

  // The section in front (0 before the first switch).
  int section() const { return section_; }
  SelectedAndHoverButton* tabButton(int section) const;
  QLabel* titleLabel() const { return title_label_; }
  QStackedWidget* contentView() const { return content_; }
  PreferenceGeneralViewController* generalViewController() const { return general_; }
  PreferenceMessageViewController* messageViewController() const { return message_; }
  PreferenceRemindViewController* remindViewController() const { return remind_; }
  PreferenceMyInfoViewController* myInfoViewController() const { return my_info_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void updateTabButtons();

  int section_ = 0;
  // A drag by the background that the window follows: where the pointer
  // and the window were when it began.
  bool dragging_ = false;
  QPointF drag_pointer_;
  QPoint drag_window_;
  QLabel* title_label_;
  std::array<SelectedAndHoverButton*, 4> tabs_{};
  QStackedWidget* content_;
  PreferenceGeneralViewController* general_;
  PreferenceMessageViewController* message_;
  PreferenceRemindViewController* remind_;
  PreferenceMyInfoViewController* my_info_;
};

#endif  // UI_PREFERENCES_PREFERENCES_WINDOW_CONTROLLER_H_
