// libzem_sound.so: the QSoundEffect player of ui/platform/sound_effect_module.h.
#include <QSoundEffect>
#include <QUrl>

#include <map>
#include <memory>

#include "ui/platform/sound_effect_module.h"

namespace {

class EffectPlayer : public SoundEffectPlayer {
 public:
  void play(const QString& path) override {
    std::unique_ptr<QSoundEffect>& effect = effects_[path];
    if (!effect) {
      effect = std::make_unique<QSoundEffect>();
      effect->setSource(QUrl::fromLocalFile(path));
    }
    effect->play();
  }
  void forget() override { effects_.clear(); }

 private:
  std::map<QString, std::unique_ptr<QSoundEffect>> effects_;
};

}  // namespace

extern "C" Q_DECL_EXPORT SoundEffectPlayer* zem_make_sound_effect_player() {
  return new EffectPlayer();
}
