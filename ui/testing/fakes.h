// Test stand-ins for the desktop seams of ui/platform: scripted prompts, a
// recording workspace, a settable clock and a recording sound sink. Each
// installs itself while it lives and restores the real one on destruction.
#ifndef UI_TESTING_FAKES_H_
#define UI_TESTING_FAKES_H_

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/bridge/login_core.h"
#include "ui/platform/clock.h"
#include "ui/platform/secret_store.h"
#include "ui/platform/sound_sink.h"
#include "ui/platform/ui_prompts.h"
#include "ui/platform/user_idle.h"
#include "ui/platform/workspace.h"
#include "ui/util/reachability.h"

namespace zem_test {

// Answers OK/Cancel questions from a script (OK when the script runs out)
// and records every message shown. The choosers answer from their scripts
// too, at once: files cancelled, font and colour unchanged when their
// script is empty.
class ScriptedPrompts : public UiPrompts {
 public:
  ScriptedPrompts() { UiPrompts::setCurrent(this); }
  ~ScriptedPrompts() override { UiPrompts::setCurrent(nullptr); }

  void Answer(bool ok) { answers_.push_back(ok); }
  // The button index the next askChoice picks (its default button, as
  // Return on the real box, when none).
  void Choose(int index) { choices_.push_back(index); }
  void PickFiles(const QStringList& paths) { files_.push_back(paths); }
  void PickFont(const QFont& font) { fonts_.push_back(font); }
  void PickColor(const QColor& color) { colors_.push_back(color); }
  const QStringList& alerts() const { return alerts_; }
  void clearAlerts() { alerts_.clear(); }
  // What each chooser was opened with, in order.
  const std::vector<FileChooserOptions>& fileChoosers() const { return file_choosers_; }
  const QList<QFont>& fontChoosers() const { return font_choosers_; }
  const QList<QColor>& colorChoosers() const { return color_choosers_; }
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

  void askChoice(QWidget*, const QString& message, const QStringList& buttons, int default_index,
                 std::function<void(int)> done) override {
    questions_ << message;
    int index = default_index >= 0 && default_index < buttons.size()
                    ? default_index
                    : static_cast<int>(buttons.size()) - 1;
    if (!choices_.empty()) {
      index = choices_.front();
      choices_.pop_front();
    }
    if (done) done(index);
  }

  void chooseFiles(QWidget*, const FileChooserOptions& options,
                   std::function<void(const QStringList&)> done) override {
    file_choosers_.push_back(options);
    QStringList paths;
    if (!files_.empty()) {
      paths = files_.front();
      files_.pop_front();
    }
    if (done) done(paths);
  }
  void chooseFont(QWidget*, const QFont& initial,
                  std::function<void(const QFont&)> changed) override {
    font_choosers_ << initial;
    if (fonts_.empty()) return;
    QFont font = fonts_.front();
    fonts_.pop_front();
    if (changed) changed(font);
  }
  void chooseColor(QWidget*, const QColor& initial,
                   std::function<void(const QColor&)> changed) override {
    color_choosers_ << initial;
    if (colors_.empty()) return;
    QColor color = colors_.front();
    colors_.pop_front();
    if (changed) changed(color);
  }

 private:
  std::deque<QStringList> files_;
  std::deque<QFont> fonts_;
  std::deque<QColor> colors_;
  std::vector<FileChooserOptions> file_choosers_;
  QList<QFont> font_choosers_;
  QList<QColor> color_choosers_;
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
  // Answers at once with reveal_result / open_folder_result.
  void revealFile(const QString& path, ShownCallback done) override {
    calls << QStringLiteral("reveal ") + path;
    if (done) done(reveal_result);
  }
  void openFolder(const QString& path, ShownCallback done) override {
    calls << QStringLiteral("open ") + path;
    if (done) done(open_folder_result);
  }
  bool openFile(const QString& path) override {
    calls << QStringLiteral("open-file ") + path;
    return open_file_result;
  }
  void openUrl(const QUrl& url) override { calls << QStringLiteral("url ") + url.toString(); }

  QStringList calls;
  bool open_file_result = true;
  bool reveal_result = true;
  bool open_folder_result = true;
};

// Time that moves only when the test says so. Advance() runs the timers
// that fall due on the way, in the order of their due times (started first
// wins a tie), with now() and monotonicMs() reading each timer's due time
// while it fires; a timer started by a callback fires in the same Advance()
// when it falls due within it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(QDateTime now) : now_ms_(now.toMSecsSinceEpoch()) { Clock::setCurrent(this); }
  ~FakeClock() override {
    Clock::setCurrent(nullptr);
    for (auto& timer : timers_) timer->active = false;
  }

  void Advance(int64_t ms) {
    const int64_t target = mono_ms_.load() + ms;
    for (;;) {
      std::shared_ptr<Timer> next;
      for (const auto& timer : timers_) {
        if (!timer->active) continue;
        if (timer->bound && !timer->context) {
          timer->active = false;
          continue;
        }
        if (timer->due > target) continue;
        if (!next || timer->due < next->due || (timer->due == next->due && timer->seq < next->seq))
          next = timer;
      }
      if (!next) break;
      MoveTo(next->due);
      if (next->interval > 0) {
        next->due += next->interval;
      } else {
        next->active = false;
      }
      std::function<void()> fire = next->fire;  // it may stop or drop itself
      if (fire) fire();
    }
    MoveTo(target);
    std::erase_if(timers_, [](const auto& timer) { return !timer->active; });
  }
  // Timers that have yet to fire (repeating ones until stopped).
  int activeTimers() const {
    return static_cast<int>(std::count_if(timers_.begin(), timers_.end(), [](const auto& timer) {
      return timer->active && (!timer->bound || timer->context);
    }));
  }

  QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(now_ms_.load()); }
  int64_t monotonicMs() const override { return mono_ms_.load(); }
  std::unique_ptr<ClockTimer> startTimer(int64_t delay_ms, bool repeating,
                                         std::function<void()> fire) override {
    return std::make_unique<Handle>(Add(delay_ms, repeating, std::move(fire)));
  }
  void singleShot(int64_t delay_ms, QObject* context, std::function<void()> fire) override {
    auto timer = Add(delay_ms, false, std::move(fire));
    timer->bound = true;
    timer->context = context;
  }

 private:
  struct Timer {
    int64_t due = 0;
    int64_t interval = 0;  // 0: single shot
    uint64_t seq = 0;
    bool active = true;
    bool bound = false;  // ends with |context|
    QPointer<QObject> context;
    std::function<void()> fire;
  };
  class Handle : public ClockTimer {
   public:
    explicit Handle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
    ~Handle() override { stop(); }
    void stop() override { timer_->active = false; }
    bool isActive() const override { return timer_->active; }

   private:
    std::shared_ptr<Timer> timer_;
  };

  std::shared_ptr<Timer> Add(int64_t delay_ms, bool repeating, std::function<void()> fire) {
    auto timer = std::make_shared<Timer>();
    const int64_t delay = std::max<int64_t>(delay_ms, repeating ? 1 : 0);
    timer->due = mono_ms_.load() + delay;
    timer->interval = repeating ? delay : 0;
    timer->seq = next_seq_++;
    timer->fire = std::move(fire);
    timers_.push_back(timer);
    return timer;
  }
  void MoveTo(int64_t mono) {
    now_ms_ += mono - mono_ms_.load();
    mono_ms_ = mono;
  }

  std::atomic<int64_t> now_ms_;
  std::atomic<int64_t> mono_ms_{1000};
  std::vector<std::shared_ptr<Timer>> timers_;  // GUI thread only
  uint64_t next_seq_ = 0;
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

  bool writeSecret(const QString& key, const QString& secret, const QString& /*label*/) override {
    ++asked;
    if (!available) return false;
    secrets[key] = secret;
    return true;
  }
  // Answers from the event loop, as the keyring does; with |hold_writes|
  // the writes wait (the keyring asking the user) until answerWrites().
  void writeSecretLater(const QString& key, const QString& secret, const QString& label,
                        std::function<void(bool kept)> done) override {
    held.push_back([this, key, secret, label, done = std::move(done)](bool keep) {
      const bool kept = keep && writeSecret(key, secret, label);
      if (done) done(kept);
    });
    if (!hold_writes) QTimer::singleShot(0, &context_, [this] { answerWrites(true); });
  }
  // The held writes end: kept (when the store is available) or refused.
  void answerWrites(bool keep) {
    std::vector<std::function<void(bool)>> ending;
    ending.swap(held);
    for (auto& end : ending) end(keep);
  }
  std::optional<QString> readSecret(const QString& key) override {
    ++asked;
    auto it = secrets.find(key);
    if (!available || it == secrets.end()) return std::nullopt;
    return it->second;
  }
  bool deleteSecret(const QString& key) override {
    ++asked;
    if (!available) return false;
    secrets.erase(key);
    return true;
  }

  bool available = true;
  bool hold_writes = false;
  std::map<QString, QString> secrets;
  std::vector<std::function<void(bool keep)>> held;  // writes not yet answered
  int asked = 0;  // calls of any kind

 private:
  QObject context_;  // the queued answers go with the fake
};

// The desktop's idle time as the test sets it (nullopt: a desktop that
// cannot tell); counts the questions.
class FakeUserIdle : public UserIdleSource {
 public:
  FakeUserIdle() { UserIdleSource::setCurrent(this); }
  ~FakeUserIdle() override { UserIdleSource::setCurrent(nullptr); }

  std::optional<int64_t> idleMs() override {
    ++asked;
    return idle_ms;
  }

  std::optional<int64_t> idle_ms;
  int asked = 0;
};

// The core as the login window and the connection watch see it: records
// every call; beginLogin, login, relogin and setAllPresOffline answer
// |services| (false: the service is missing); linkState answers
// |link_state|.
// Reachability flags set by the test; Change() tells the watcher, as a
// network change would.
class FakeReachabilitySource : public ReachabilitySource {
 public:
  bool getFlags(uint32_t* out) override {
    *out = flags;
    return readable;
  }
  bool start(std::function<void()> changed) override {
    changed_ = std::move(changed);
    return true;
  }
  void stop() override { changed_ = nullptr; }
  void Change(uint32_t new_flags) {
    flags = new_flags;
    if (changed_) changed_();
  }
  uint32_t flags = 0;
  bool readable = true;

 private:
  std::function<void()> changed_;
};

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
  bool relogin(bool hidden) override {
    calls << QStringLiteral("relogin %1").arg(hidden);
    return services;
  }
  void setLoggedIn(bool logged_in) override {
    calls << QStringLiteral("logged-in %1").arg(logged_in);
  }
  bool setAllPresOffline() override {
    calls << QStringLiteral("all-offline");
    return services;
  }
  uint32_t linkState() override { return link_state; }
  void setLinkState(uint32_t state) override { calls << QStringLiteral("link-state %1").arg(state); }
  void requestEnterpriseInfo() override { calls << QStringLiteral("enterprise-info"); }
  bool addConnectionObservers(void*) override {
    calls << QStringLiteral("observe-connection");
    return services;
  }

  bool services = true;
  uint32_t link_state = 0;
  QStringList calls;
};

}  // namespace zem_test

#endif  // UI_TESTING_FAKES_H_
