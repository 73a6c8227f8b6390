#include "ui/platform/sound_sink.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

#include <map>
#include <memory>

namespace {

class EffectSoundSink : public SoundSink {
 public:
  void play(const QString& sound) override {
    if (folder_.isEmpty()) return;
    const QString file = folder_ + QLatin1Char('/') + sound + QStringLiteral(".wav");
    if (!QFileInfo::exists(file)) return;
    std::unique_ptr<QSoundEffect>& effect = effects_[sound];
    if (!effect) {
      effect = std::make_unique<QSoundEffect>();
      effect->setSource(QUrl::fromLocalFile(file));
    }
    effect->play();
  }
  void setFolder(const QString& folder) {
    folder_ = folder;
    effects_.clear();
  }

 private:
  QString folder_;
  std::map<QString, std::unique_ptr<QSoundEffect>> effects_;
};

EffectSoundSink& Effects() {
  // Never destroyed: its effects must not outlive the application.
  static EffectSoundSink* sink = new EffectSoundSink();
  return *sink;
}

SoundSink* g_installed = nullptr;

}  // namespace

SoundSink& SoundSink::current() { return g_installed ? *g_installed : Effects(); }

void SoundSink::setCurrent(SoundSink* sink) { g_installed = sink; }

void SoundSink::setSoundFolder(const QString& folder) { Effects().setFolder(folder); }
