// Plays the app's short sounds ("message", "online", "system", "filedone",
// "inputerror"). The real sink plays WAV files with QSoundEffect, from a
// module loaded when the first sound plays (sound_effect_module.h); tests and
// machines without audio install a recording fake (ui/testing). Each sound
// is playable or not on its own: a missing or broken file silences only
// that sound.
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
  // Whether |sound| can be played: its file is a PCM WAV file that reads
  // well. Checked when the sounds are loaded.
  virtual bool canPlay(const QString& sound) = 0;

  static SoundSink& current();
  // Installs |sink| (not owned; null restores the QSoundEffect sink).
  static void setCurrent(SoundSink* sink);
  // Where the QSoundEffect sink finds "<folder>/<sound>.wav". Empty (the
  // default) plays nothing.
  static void setSoundFolder(const QString& folder);
  // Whether the QSoundEffect sink has loaded its player module (it does so
  // when it first plays a sound).
  static bool playerLoaded();

  // True when |path| is a RIFF WAVE file with a PCM format chunk (1 or 2
  // channels, 8 or 16 bits) and a non-empty data chunk.
  static bool isPlayableWav(const QString& path);
};

#endif  // UI_PLATFORM_SOUND_SINK_H_
