// Test stand-ins for the desktop seams of ui/platform: scripted prompts, a
// recording workspace, a settable clock and a recording sound sink. Each
// installs itself while it lives and restores the real one on destruction.
#ifndef UI_TESTING_FAKES_H_
#define UI_TESTING_FAKES_H_

#include <QDateTime>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "ui/bridge/login_core.h"
#include "ui/platform/clock.h"
#include "ui/platform/secret_store.h"
#include "ui/platform/sound_sink.h"
#include "ui/platform/ui_prompts.h"
#include "ui/platform/workspace.h"

namespace zem_test {

// Answers OK/Cancel questions from a script (OK when the script runs out)
// and records every message shown.
class ScriptedPrompts : public UiPrompts {
 public:
  ScriptedPrompts() { UiPrompts::setCurrent(this); }
  ~ScriptedPrompts() override { UiPrompts::setCurrent(nullptr); }

  void Answer(bool ok) { answers_.push_back(ok); }
  // The button index the next askChoice picks (the last button when none).
  void Choose(int index) { choices_.push_back(index); }
  const QStringList& alerts() const { return alerts_; }
  const QStringList& questions() const { return questions_; }

  void showAlert(QWidget*, const QString& message) override { alerts_ << message; }
  void askOkCancel(QWidget*, const QString& message, std::function<void(bool)> done) override {
    questions_ << message;
    bool ok = true;
    if (!answers_.empty()) {
      ok = answers_.front();
      answers_.pop_front();
    }
    if (done) done(ok);
  }

  void askChoice(QWidget*, const QString& message, const QStringList& buttons,
                 std::function<void(int)> done) override {
    questions_ << message;
    int index = static_cast<int>(buttons.size()) - 1;
    if (!choices_.empty()) {
      index = choices_.front();
      choices_.pop_front();
    }
    if (done) done(index);
  }

 private:
  std::deque<int> choices_;
  std::deque<bool> answers_;
  QStringList alerts_;
  QStringList questions_;
};

class RecordingWorkspace : public Workspace {
 public:
  RecordingWorkspace() { Workspace::setCurrent(this); }
  ~RecordingWorkspace() override { Workspace::setCurrent(nullptr); }

  QIcon iconForFile(const QString& path, bool is_folder) override {
    calls << QStringLiteral("icon %1 %2").arg(path).arg(is_folder);
    return QIcon();
  }
  void revealFile(const QString& path) override { calls << QStringLiteral("reveal ") + path; }
  void openFolder(const QString& path) override { calls << QStringLiteral("open ") + path; }
  void openUrl(const QUrl& url) override { calls << QStringLiteral("url ") + url.toString(); }

  QStringList calls;
};

class FakeClock : public Clock {
 public:
  explicit FakeClock(QDateTime now) : now_ms_(now.toMSecsSinceEpoch()) { Clock::setCurrent(this); }
  ~FakeClock() override { Clock::setCurrent(nullptr); }

  void Advance(int64_t ms) {
    now_ms_ += ms;
    mono_ms_ += ms;
  }
  QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(now_ms_.load()); }
  int64_t monotonicMs() const override { return mono_ms_.load(); }

 private:
  std::atomic<int64_t> now_ms_;
  std::atomic<int64_t> mono_ms_{1000};
};

class RecordingSoundSink : public SoundSink {
 public:
  RecordingSoundSink() { SoundSink::setCurrent(this); }
  ~RecordingSoundSink() override { SoundSink::setCurrent(nullptr); }
  void play(const QString& sound) override { played << sound; }
  bool canPlay(const QString& sound) override { return !broken.contains(sound); }
  QStringList played;
  QStringList broken;  // sounds whose files do not load
};

// The keyring in memory; |available| false makes it refuse every call, as
// a machine without a Secret Service does.
class FakeSecretStore : public SecretStore {
 public:
  FakeSecretStore() { SecretStore::setCurrent(this); }
  ~FakeSecretStore() override { SecretStore::setCurrent(nullptr); }

  bool writeSecret(const QString& key, const QString& secret) override {
    if (!available) return false;
    secrets[key] = secret;
    return true;
  }
  std::optional<QString> readSecret(const QString& key) override {
    auto it = secrets.find(key);
    if (!available || it == secrets.end()) return std::nullopt;
    return it->second;
  }
  bool deleteSecret(const QString& key) override {
    if (!available) return false;
    secrets.erase(key);
    return true;
  }

  bool available = true;
  std::map<QString, QString> secrets;
};

// The core as the login window sees it: records every call; beginLogin
// answers |services| (false: the auth or update service is missing).
class FakeLoginCore : public LoginCore {
 public:
  FakeLoginCore() { LoginCore::setCurrent(this); }
  ~FakeLoginCore() override { LoginCore::setCurrent(nullptr); }

  bool beginLogin(const std::string& user, const std::optional<LoginProxy>& proxy,
                  const std::string& config_path) override {
    calls << QStringLiteral("begin %1 proxy=%2 %3")
                 .arg(QString::fromStdString(user))
                 .arg(proxy ? proxy->type : 0)
                 .arg(QString::fromStdString(config_path));
    return services;
  }
  bool login(const std::string& uid, const std::string& md5, bool hidden) override {
    calls << QStringLiteral("login %1 %2 %3")
                 .arg(QString::fromStdString(uid), QString::fromStdString(md5))
                 .arg(hidden);
    return services;
  }
  void finishLogin(const std::string& data_dir) override {
    calls << QStringLiteral("finish ") + QString::fromStdString(data_dir);
  }
  void destroyCore() override { calls << QStringLiteral("destroy"); }

  bool services = true;
  QStringList calls;
};

}  // namespace zem_test

#endif  // UI_TESTING_FAKES_H_
