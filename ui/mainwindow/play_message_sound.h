// The app's notification sounds. Anything in the front end asks for one by
// posting "vela_notificaiton_play_sound" with "play_sound_type"; this object
// is the one observer and decides from the user's sound switches (keys 15-19
// of the preferences) whether it is heard, then plays it through SoundSink.
//
// "message", "online", "system" and "filedone" are gated by the master
// switch (key 15) and their own key (18, 16, 17, 19); "inputerror" always
// plays. Asking for a gated sound writes an unset master switch and the
// sound's own switch back as on. Each sound is loaded on its own: one whose
// file is missing or broken is silent, the others still play. Every sound
// played is logged.
//
// One instance lives with the main window. Threads: GUI thread only.
#ifndef UI_MAINWINDOW_PLAY_MESSAGE_SOUND_H_
#define UI_MAINWINDOW_PLAY_MESSAGE_SOUND_H_

#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>

struct Notification;

class PlayMessageSound : public QObject {
  Q_OBJECT

 public:
  explicit PlayMessageSound(QObject* parent = nullptr);
  ~PlayMessageSound() override;

  // Loads the five sounds (in the order "filedone", "message", "online",
  // "system", "inputerror") and starts observing the play requests.
  void createAVAudioPlayer();

  void onPlaySound(const Notification& notification);
  void playSoundByContactOnline();
  void playSoundBySystemTip();
  void playSoundByMessageArrive();
  void playSoundByFileCompleted();
  // Plays |sound| when it loaded; nothing otherwise.
  void playSound(const QString& sound);

  // The switch test for the sound of preference |key| (16-19): false
  // without a core or preference service, when the master switch holds 2,
  // or when |key| holds 2 in its low 16 bits; the master (then the key) is
  // written back as 1 on the way.
  static bool needPlaySoundByVoiceType(uint32_t key);

  bool isPlayable(const QString& sound) const { return playable_.contains(sound); }

 private:
  QSet<QString> playable_;
  bool observing_ = false;
};

#endif  // UI_MAINWINDOW_PLAY_MESSAGE_SOUND_H_
