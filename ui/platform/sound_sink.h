// Plays the app's short sounds ("message", "online", "system", "filedone",
// "inputerror"). The real sink plays WAV files with QSoundEffect; tests and
// machines without audio install a recording fake (ui/testing).
//
// Threads: GUI thread only.
#ifndef UI_PLATFORM_SOUND_SINK_H_
#define UI_PLATFORM_SOUND_SINK_H_

#include <QString>

class SoundSink {
 public:
  virtual ~SoundSink() = default;
  // Starts |sound| (a "play_sound_type" value); returns at once.
  virtual void play(const QString& sound) = 0;

  static SoundSink& current();
  // Installs |sink| (not owned; null restores the QSoundEffect sink).
  static void setCurrent(SoundSink* sink);
  // Where the QSoundEffect sink finds "<folder>/<sound>.wav". Empty (the
  // default) plays nothing.
  static void setSoundFolder(const QString& folder);
};

#endif  // UI_PLATFORM_SOUND_SINK_H_
