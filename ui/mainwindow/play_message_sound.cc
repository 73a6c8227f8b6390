/*
 * Plays the app's notification sounds on request. createAVAudioPlayer probes each known sound with
 * SoundSink and remembers the playable ones, then subscribes once to the play-sound notification.
 * onPlaySound maps the requested type to a player method. Four of the types pass the preference
 * switch test in needPlaySoundByVoiceType first, while "inputerror" goes straight to playSound.
 * playSound drops any name that failed the probe, so it is the last gate before SoundSink.
 */
#include "ui/mainwindow/play_message_sound.h"

#include "base/util/log.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/platform/sound_sink.h"
#include "ui/util/user_preferences.h"

namespace {

// Only a sound's own switch is masked, so 65538 (0x10002) reads as 2 and counts as off; the master
// switch is compared whole.
constexpr uint32_t kSwitchMask = 0xFFFF;

}  // namespace

PlayMessageSound::PlayMessageSound(QObject* parent) : QObject(parent) {}

// The observer lambda captures this, so it has to be removed before the object dies or a later
// post would call into freed memory.
PlayMessageSound::~PlayMessageSound() { NotificationCenter::defaultCenter().removeObservers(this); }

// Safe to call again: the playable set is rebuilt from a fresh probe each time, and the observer
// is added only on the first call.
void PlayMessageSound::createAVAudioPlayer() {
  playable_.clear();
  const char* const sounds[] = {zem_notify::kSoundFileDone, zem_notify::kSoundMessage,
                                zem_notify::kSoundOnline, zem_notify::kSoundSystem,
                                zem_notify::kSoundInputError};
  for (const char* sound : sounds) {
    const QString name = QString::fromLatin1(sound);
    if (SoundSink::current().canPlay(name)) {
      playable_.insert(name);
    } else {
      ZLOG(qbase::kLogError, "init AVAudioPlay error: %s", sound);
    }
  }
  // Without this guard a second call would register a second observer and every request would play
  // twice.
  if (observing_) return;
  observing_ = true;
  NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(zem_notify::vela_notificaiton_play_sound), nullptr,
      [this](const Notification& n) { onPlaySound(n); }, this);
}

// A missing or unknown "play_sound_type" reads as a string that matches no branch, so nothing
// plays.
void PlayMessageSound::onPlaySound(const Notification& notification) {
  const QString type = notification.user_info.value(QString::fromLatin1(zem_notify::play_sound_type)).toString();
  if (type == QLatin1String(zem_notify::kSoundFileDone)) {
    playSoundByFileCompleted();
  } else if (type == QLatin1String(zem_notify::kSoundMessage)) {
    playSoundByMessageArrive();
  } else if (type == QLatin1String(zem_notify::kSoundOnline)) {
    playSoundByContactOnline();
  } else if (type == QLatin1String(zem_notify::kSoundSystem)) {
    playSoundBySystemTip();
  } else if (type == QLatin1String(zem_notify::kSoundInputError)) {
    playSound(type);
  }
}

void PlayMessageSound::playSoundByContactOnline() {
  if (needPlaySoundByVoiceType(PreferenceKey::ContactOnLineVoice))
    playSound(QString::fromLatin1(zem_notify::kSoundOnline));
}

void PlayMessageSound::playSoundBySystemTip() {
  if (needPlaySoundByVoiceType(PreferenceKey::SystemRemindVoice))
    playSound(QString::fromLatin1(zem_notify::kSoundSystem));
}

void PlayMessageSound::playSoundByMessageArrive() {
  if (needPlaySoundByVoiceType(PreferenceKey::MessageArriveVoice))
    playSound(QString::fromLatin1(zem_notify::kSoundMessage));
}

void PlayMessageSound::playSoundByFileCompleted() {
  if (needPlaySoundByVoiceType(PreferenceKey::FileTransCompletedVoice))
    playSound(QString::fromLatin1(zem_notify::kSoundFileDone));
}

void PlayMessageSound::playSound(const QString& sound) {
  if (!playable_.contains(sound)) return;
  ZLOG(qbase::kLogNormal, "play sound %s", sound.toUtf8().constData());
  SoundSink::current().play(sound);
}

// Any master value other than kOff passes and is rewritten to kOn before the own key is read. So
// master "0" with own "2" leaves the master as "1" even though the sound stays silent. A missing
// value (no preference service) disables the sound without writing anything.
bool PlayMessageSound::needPlaySoundByVoiceType(uint32_t key) {
  const std::optional<uint32_t> master = UserPreferences::readNumber(PreferenceKey::UseVoice);
  if (!master || *master == UserPreferences::kOff) return false;
  UserPreferences::writeNumber(PreferenceKey::UseVoice, UserPreferences::kOn);
  const std::optional<uint32_t> value = UserPreferences::readNumber(key);
  // A key that fails here is not rewritten, so 65538 stays stored as 65538.
  if (!value || (*value & kSwitchMask) == UserPreferences::kOff) return false;
  UserPreferences::writeNumber(key, UserPreferences::kOn);
  return true;
}
