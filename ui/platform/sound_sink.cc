/*
 * Implements SoundSink with one process-wide sink that plays WAV files through a separately loaded
 * player module, lets a test install a replacement sink, and checks WAV headers.
 * SoundSink::current() returns the installed sink, or else the lazily built EffectSoundSink. That
 * sink maps a sound name to "<folder>/<name>.wav" and loads the player module on the first play
 * whose file exists, then hands the path to the player. Nothing plays until setSoundFolder() gives
 * a non-empty folder.
 */
#include "ui/platform/sound_sink.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstring>
#include <memory>

#include "base/util/log.h"
#include "ui/platform/module_loader.h"
#include "ui/platform/sound_effect_module.h"

namespace {

// The player module, loaded once, the first time a sound plays, and never
// unloaded.
SoundEffectPlayer* LoadPlayer() {
  // A null function means there is no player, and the sink then stays silent.
  auto make = reinterpret_cast<SoundEffectPlayerMaker>(
      ResolveModuleFunction(kSoundEffectModuleName, kSoundEffectPlayerMaker, "sound player"));
  return make ? make() : nullptr;
}

class EffectSoundSink : public SoundSink {
 public:
  void play(const QString& sound) override {
    if (folder_.isEmpty()) return;
    const QString file = fileOf(sound);
    // A missing file returns before the module load, so a sink that never finds a file never loads
    // the module.
    if (!QFileInfo::exists(file)) return;
    // tried_ limits the module load to one attempt: if it fails, player_ stays null and later
    // plays do nothing, with no retry.
    if (!tried_) {
      tried_ = true;
      player_.reset(LoadPlayer());
    }
    if (player_) player_->play(file);
  }
  bool canPlay(const QString& sound) override {
    // Checks the file alone, not the player, so this is true even before the module is loaded.
    return !folder_.isEmpty() && SoundSink::isPlayableWav(fileOf(sound));
  }
  void setFolder(const QString& folder) {
    folder_ = folder;
    // Drops the effects built from the old folder's files; if no player has been loaded yet, there
    // is nothing to drop.
    if (player_) player_->forget();
  }
  bool loaded() const { return player_ != nullptr; }

 private:
  QString fileOf(const QString& sound) const {
    return folder_ + QLatin1Char('/') + sound + QStringLiteral(".wav");
  }

  QString folder_;
  bool tried_ = false;
  std::unique_ptr<SoundEffectPlayer> player_;
};

EffectSoundSink& Effects() {
  // Never destroyed: its effects must not outlive the application.
  static EffectSoundSink* sink = new EffectSoundSink();
  return *sink;
}

SoundSink* g_installed = nullptr;

}  // namespace

// With no sink installed, the QSoundEffect sink is used.
SoundSink& SoundSink::current() { return g_installed ? *g_installed : Effects(); }

void SoundSink::setCurrent(SoundSink* sink) { g_installed = sink; }

void SoundSink::setSoundFolder(const QString& folder) { Effects().setFolder(folder); }

bool SoundSink::playerLoaded() { return Effects().loaded(); }

// Reads the 12-byte RIFF header, then walks the chunks until "data". A "fmt " chunk must come
// before it for the file to pass.
bool SoundSink::isPlayableWav(const QString& path) {
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return false;
  char riff[12];
  if (file.read(riff, sizeof riff) != sizeof riff) return false;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return false;
  // Little-endian readers, as RIFF stores its numbers.
  auto le16 = [](const unsigned char* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); };
  auto le32 = [](const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  };
  // A zero count succeeds without touching the file.
  auto skip = [&file](qint64 count) { return count == 0 || file.skip(count) == count; };
  bool format_ok = false;
  // Chunks: a 4-byte id, a 32-bit size, the body padded to an even length.
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char head[8];
    if (file.read(reinterpret_cast<char*>(head), sizeof head) != sizeof head) return false;
    const uint32_t size = le32(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (size < sizeof fmt || file.read(reinterpret_cast<char*>(fmt), sizeof fmt) != sizeof fmt)
        return false;
      // PCM "fmt " layout: format tag at 0 (1 is PCM), channels at 2, sample rate at 4, bits per
      // sample at 14.
      const uint32_t channels = le16(fmt + 2);
      const uint32_t bits = le16(fmt + 14);
      format_ok = le16(fmt) == 1 && (channels == 1 || channels == 2) && (bits == 8 || bits == 16) &&
                  le32(fmt + 4) > 0;
      // Skips the rest of the body plus its pad byte: size 18 skips 2, size 17 skips 1 + 1.
      if (!skip(size - sizeof fmt + (size & 1))) return false;
    } else if (std::memcmp(head, "data", 4) == 0) {
      // The first "data" chunk decides: it needs an accepted format before it, a non-zero size,
      // and that many bytes left in the file. For example, size 1000 with 400 bytes left fails.
      return format_ok && size > 0 && file.size() - file.pos() >= size;
    } else if (!skip(static_cast<qint64>(size) + (size & 1))) {
      return false;
    }
  }
  // Gives up after 64 chunks without a "data" chunk.
  return false;
}
