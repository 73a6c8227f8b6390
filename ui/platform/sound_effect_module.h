// The sound sink's player of WAV files, built as a module of its own
// (libzem_sound.so, linked with Qt Multimedia) that the sink loads the
// first time a sound plays: Qt Multimedia and the audio libraries behind it
// then stay out of the program's start.
//
// Threads: GUI thread only.
#ifndef UI_PLATFORM_SOUND_EFFECT_MODULE_H_
#define UI_PLATFORM_SOUND_EFFECT_MODULE_H_

#include <QString>

class SoundEffectPlayer {
 public:
  virtual ~SoundEffectPlayer() = default;
  // Starts the WAV file |path|; one effect per file, kept for the next time.
  virtual void play(const QString& path) = 0;
  // Drops the kept effects (their files changed).
  virtual void forget() = 0;
};

// The module's file name and its one exported function, which makes a
// player owned by the caller.
inline constexpr char kSoundEffectModuleName[] = "libzem_sound.so";
inline constexpr char kSoundEffectPlayerMaker[] = "zem_make_sound_effect_player";
using SoundEffectPlayerMaker = SoundEffectPlayer* (*)();

#endif  // UI_PLATFORM_SOUND_EFFECT_MODULE_H_
