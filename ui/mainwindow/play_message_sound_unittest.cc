/*
 * Drives PlayMessageSound only through the notification center, as a front-end caller would,
 * against a fake preference store and a sink that records what it plays. It then checks SoundSink
 * itself: which hand-built WAV files it accepts, that the shipped sounds pass, and that the real
 * player module is loaded only when the first sound actually plays.
 */
#include "ui/mainwindow/play_message_sound.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <string>

#include "ui/bridge/preference_store.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/testing/core_seam_fakes.h"
#include "ui/testing/fakes.h"
#include "biz/core/testing/test_util.h"
#include "ui/util/user_preferences.h"

namespace {

void Ask(const char* sound) {
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notificaiton_play_sound, nullptr,
      {{zem_notify::play_sound_type, QString::fromLatin1(sound)}});
}

// "?" marks a key with no stored value, so it can be told apart from a stored empty string.
std::string Stored(uint32_t key) { return PreferenceStore::current().text(key).value_or("?"); }

// The fakes are declared before player_, so createAVAudioPlayer probes the recording sink, and the
// player is destroyed (dropping its observer) before the fakes.
class PlayMessageSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    preferences_.available = true;
    player_.createAVAudioPlayer();
  }
  zem_test::FakePreferenceStore preferences_;
  zem_test::RecordingSoundSink sink_;
  PlayMessageSound player_;
};

// The master switch (15) × each sound's own switch, as stored text.
TEST_F(PlayMessageSoundTest, SwitchesGateEachSound) {
  struct Sound {
    const char* name;
    uint32_t key;
  };
  const Sound sounds[] = {{"online", 16}, {"system", 17}, {"message", 18}, {"filedone", 19}};
  struct Case {
    const char* master;
    const char* own;
    bool heard;
    const char* master_after;
    const char* own_after;
  };
  // Worked rows: master "65538" is not off, so it becomes "1", and own "0" becomes "1". Master "2"
  // returns before the own key is touched, so an empty own value stays empty.
  const Case cases[] = {
      {"", "", true, "1", "1"},         {"1", "1", true, "1", "1"},
      {"0", "2", false, "1", "2"},      {"1", "65538", false, "1", "65538"},
      {"65538", "0", true, "1", "1"},   {"2", "1", false, "2", "1"},
      {"2", "", false, "2", ""},
  };
  for (const Sound& sound : sounds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << sound.name << " master '" << c.master << "' own '"
                                      << c.own << "'");
      PreferenceStore::current().setText(PreferenceKey::UseVoice, c.master);
      PreferenceStore::current().setText(sound.key, c.own);
      // Cleared per case so each row checks only the sound its own request produced.
      sink_.played.clear();
      Ask(sound.name);
      EXPECT_EQ(c.heard ? QStringList{sound.name} : QStringList{}, sink_.played);
      EXPECT_EQ(c.master_after, Stored(PreferenceKey::UseVoice));
      EXPECT_EQ(c.own_after, Stored(sound.key));
    }
  }
}

// With the master switch off, only the ungated "inputerror" plays; "ring" and "" match no type at
// all.
TEST_F(PlayMessageSoundTest, InputErrorAlwaysPlaysUnknownNever) {
  PreferenceStore::current().setNumber(PreferenceKey::UseVoice, 2);
  Ask("inputerror");
  Ask("message");
  Ask("ring");
  Ask("");
  EXPECT_EQ(QStringList{"inputerror"}, sink_.played);
}

// The second createAVAudioPlayer re-probes without adding a second observer, which is why
// "message" shows up once and not twice.
TEST_F(PlayMessageSoundTest, BrokenSoundSilencesOnlyItself) {
  sink_.broken = {"online"};
  player_.createAVAudioPlayer();
  EXPECT_FALSE(player_.isPlayable("online"));
  EXPECT_TRUE(player_.isPlayable("inputerror"));
  Ask("online");
  Ask("message");
  Ask("inputerror");
  EXPECT_EQ((QStringList{"message", "inputerror"}), sink_.played);
}

// No preference store is set up here, so the switch test reads nothing and every gated sound stays
// silent.
TEST(PlayMessageSoundNoCoreTest, GatedSoundsNeedTheCore) {
  zem_test::RecordingSoundSink sink;
  PlayMessageSound player;
  player.createAVAudioPlayer();
  Ask("message");
  Ask("inputerror");
  EXPECT_EQ(QStringList{"inputerror"}, sink.played);
}

// WAV headers written by hand: RIFF, WAVE, "fmt " (PCM = 1, channels,
// rate, byte rate, block align, bits) and "data".
QByteArray Wav(uint16_t format, uint16_t channels, uint16_t bits, uint32_t data_size,
               bool list_chunk_first = false) {
  // Builds a 16-byte PCM fmt body, with every field written little-endian; le32 writes the low
  // half first.
  QByteArray fmt;
  auto le16 = [](QByteArray& b, uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
  auto le32 = [&](QByteArray& b, uint32_t v) {
    le16(b, uint16_t(v & 0xFFFF));
    le16(b, uint16_t(v >> 16));
  };
  fmt.append("fmt ");
  le32(fmt, 16);
  le16(fmt, format);
  le16(fmt, channels);
  le32(fmt, 22050);
  // Byte rate is rate × channels × bits / 8, for example 22050 × 1 × 16 / 8 = 44100 for the mono
  // 16-bit file.
  le32(fmt, 22050 * channels * bits / 8);
  le16(fmt, uint16_t(channels * bits / 8));
  le16(fmt, bits);
  QByteArray body = "WAVE";
  if (list_chunk_first) {
    body.append("LIST");
    // The declared size is 3 while 4 bytes follow, so a reader has to skip the pad byte to find
    // "fmt ".
    le32(body, 3);
    body.append("abc\0", 4);  // odd size, padded
  }
  body.append(fmt);
  body.append("data");
  le32(body, data_size);
  body.append(QByteArray(int(data_size), '\x01'));
  QByteArray file = "RIFF";
  // The RIFF size counts everything after the 8-byte "RIFF" and size header.
  le32(file, uint32_t(body.size()));
  return file + body;
}

TEST(SoundSinkTest, PlayableWavFiles) {
  zem_test::TempDir dir;
  struct Case {
    const char* what;
    QByteArray bytes;
    bool playable;
  };
  const QByteArray good = Wav(1, 1, 16, 64);
  // "cut short" drops the last 10 sample bytes, so the data chunk is shorter than its declared 64.
  // "not RIFF" swaps only the first four bytes.
  const Case cases[] = {
      {"mono 16-bit", good, true},
      {"stereo 8-bit after a LIST chunk", Wav(1, 2, 8, 10, true), true},
      {"float samples", Wav(3, 1, 32, 64), false},
      {"six channels", Wav(1, 6, 16, 64), false},
      {"no samples", Wav(1, 1, 16, 0), false},
      {"cut short", good.left(good.size() - 10), false},
      {"not RIFF", QByteArray("RIFX") + good.mid(4), false},
      {"empty", QByteArray(), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own file, s0.wav, s1.wav and so on, so no case reads another case's
    // bytes.
    const QString path = QString::fromStdString(dir.path()) + QStringLiteral("/s%1.wav").arg(n++);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.bytes);
    file.close();
    EXPECT_EQ(c.playable, SoundSink::isPlayableWav(path));
  }
  // A directory and a path that does not exist are both rejected.
  EXPECT_FALSE(SoundSink::isPlayableWav(QString::fromStdString(dir.path())));
  EXPECT_FALSE(SoundSink::isPlayableWav(QStringLiteral("/nonexistent/x.wav")));
}

// The shipped sounds are playable.
TEST(SoundSinkTest, ShippedSoundsArePlayable) {
  for (const char* name : {"message", "online", "system", "filedone", "inputerror"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(SoundSink::isPlayableWav(QStringLiteral(ZEM_SOURCE_DIR "/ui/resources/sounds/%1.wav")
                                             .arg(QLatin1String(name))));
  }
}

// The real sink loads its player module only for the first sound: from the
// build tree's lib/zem/ beside this binary's folder, with Qt Multimedia
// behind it.
TEST(SoundSinkTest, PlayerModuleLoadsWithTheFirstSound) {
  // This test has no recording fake, so current() must be the real sink.
  ASSERT_EQ(nullptr, dynamic_cast<zem_test::RecordingSoundSink*>(&SoundSink::current()));
  SoundSink::setSoundFolder(QStringLiteral(ZEM_SOURCE_DIR "/ui/resources/sounds"));
  SoundSink::current().play(QStringLiteral("no-such-sound"));
  EXPECT_FALSE(SoundSink::playerLoaded()) << "a missing file loads nothing";
  SoundSink::current().play(QStringLiteral("message"));
  EXPECT_TRUE(SoundSink::playerLoaded());
  // On Linux, /proc/self/maps lists every shared object mapped into this process.
  QFile maps(QStringLiteral("/proc/self/maps"));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray mapped = maps.readAll();
  EXPECT_TRUE(mapped.contains("/lib/zem/libzem_sound.so"));
  EXPECT_TRUE(mapped.contains("libQt6Multimedia.so"));
  // Restores the default folder so later tests do not inherit the source-tree path.
  SoundSink::setSoundFolder(QString());
}

}  // namespace
