// Section 3 of the preferences window: seven switches, preference keys 15
// to 21 (all sounds, the four sound events, the unread count on the
// launcher and asking for attention). Each is read with the switch rule (on
// unless stored off; anything but 1 or 2 written back as on) and stored at
// once on a click. The master switch enables the four sound switches; the
// unread-count switch posts "vela_notification_show_unreadcount_in_dock",
// on which MainMenuGeneralHandler redraws the launcher badge.
//
// Owned by the preferences window; reloaded on every switch to this
// section (initRemindView).
//
// Threads: GUI thread only.
#ifndef UI_PREFERENCES_PREFERENCE_REMIND_VIEW_CONTROLLER_H_
#define UI_PREFERENCES_PREFERENCE_REMIND_VIEW_CONTROLLER_H_

#include <QCheckBox>
#include <QWidget>

#include <array>
#include <cstdint>

class PreferenceRemindViewController : public QWidget {
  Q_OBJECT

 public:
  explicit PreferenceRemindViewController(QWidget* parent = nullptr);

  void initRemindView();

  // The checkbox of |key| (15..21), null for any other key.
  QCheckBox* buttonForKey(uint32_t key) const;
  // A click on the checkbox of |key| (after it changed its state).
  void onButtonClicked(uint32_t key);

 private:
  void initButton(QCheckBox* button, uint32_t key);
  void enableSoundButtons();

  std::array<QCheckBox*, 7> buttons_{};
};

#endif  // UI_PREFERENCES_PREFERENCE_REMIND_VIEW_CONTROLLER_H_
