// Test stand-ins for the core's small seams: the core session's facts
// (CoreSession), the preferences (PreferenceStore), the own presence and
// signature (OwnPresence), the message text (MessageText), the history's
// counters (HistoryCounters) and the statistics (StatCounters). Each
// installs itself while it lives and restores the core's on destruction.
//
// As built each answers as the core's does without a core object (nullopt,
// 0, false; nothing recorded); a test sets the fields it needs. What the
// fakes send is recorded in |sent| as one line per call.
//
// Threads: the test's thread.
#ifndef UI_TESTING_CORE_SEAM_FAKES_H_
#define UI_TESTING_CORE_SEAM_FAKES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/bridge/core_session.h"
#include "ui/bridge/history_counters.h"
#include "ui/bridge/message_text.h"
#include "ui/bridge/own_presence.h"
#include "ui/bridge/preference_store.h"
#include "ui/bridge/stat_counters.h"

namespace zem_test {

class FakeCoreSession : public CoreSession {
 public:
  FakeCoreSession() { CoreSession::setCurrent(this); }
  ~FakeCoreSession() override { CoreSession::setCurrent(nullptr); }

  bool has_core = false;
  bool logged_in = false;
  std::optional<std::string> user_id, user_password, data_dir;
  uint32_t build_number = 0;
  std::string location_host;
  std::optional<NameAndPortrait> face;  // for every user
  std::vector<std::string> sent;

  bool hasCore() override { return has_core; }
  bool isLoggedIn() override { return has_core && logged_in; }
  std::optional<std::string> user() override { return user_id; }
  std::optional<std::string> password() override { return user_password; }
  std::optional<std::string> dataDir() override { return data_dir; }
  void saveDocument() override {
    if (has_core) sent.push_back("saveDocument");
  }
  uint32_t clientBuildNumber() override { return build_number; }
  std::string defaultLocationHost() override { return location_host; }
  std::optional<NameAndPortrait> nameAndPortrait(const std::string&) override { return face; }
};

// The stored texts by key; a number is read from the text's leading
// decimal digits, as the preference service reads it.
class FakePreferenceStore : public PreferenceStore {
 public:
  FakePreferenceStore() { PreferenceStore::setCurrent(this); }
  ~FakePreferenceStore() override { PreferenceStore::setCurrent(nullptr); }

  bool available = false;
  std::map<uint32_t, std::string> values;

  std::optional<std::string> text(uint32_t key) override {
    if (!available) return std::nullopt;
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }
  std::optional<uint32_t> number(uint32_t key) override {
    const std::optional<std::string> stored = text(key);
    if (!stored) return std::nullopt;
    uint32_t value = 0;
    for (char c : *stored) {
      if (c < '0' || c > '9') break;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
  }
  bool setText(uint32_t key, const std::string& text) override {
    if (available) values[key] = text;
    return available;
  }
  bool setNumber(uint32_t key, uint32_t value) override {
    return setText(key, std::to_string(value));
  }
};

class FakeOwnPresence : public OwnPresence {
 public:
  FakeOwnPresence() { OwnPresence::setCurrent(this); }
  ~FakeOwnPresence() override { OwnPresence::setCurrent(nullptr); }

  std::optional<uint32_t> presence;     // nullopt: no presence service
  std::optional<std::string> own_sign;  // nullopt: no signature service
  std::vector<std::string> sent;

  std::optional<uint32_t> state() override { return presence; }
  bool updateState(uint32_t state) override {
    if (!presence) return false;
    sent.push_back("state " + std::to_string(state));
    return true;
  }
  std::optional<std::string> signature() override { return own_sign; }
  bool storeSignature(const std::string& text, OwnEditDone done) override {
    if (!own_sign) return false;
    sent.push_back("signature " + text);
    waiting.emplace_back(text, std::move(done));
    if (answers) answer(*answers);
    return true;
  }
  // The server's answer to every signature sent and not yet answered: 200
  // stores it (own_sign), as the signature service does.
  void answer(int32_t result) {
    std::vector<std::pair<std::string, OwnEditDone>> answering;
    answering.swap(waiting);
    for (auto& [text, done] : answering) {
      if (result == kOwnEditTaken) own_sign = text;
      if (done) done(result);
    }
  }
  // The answer a signature gets at once; nullopt: it waits for answer().
  std::optional<int32_t> answers = kOwnEditTaken;
  std::vector<std::pair<std::string, OwnEditDone>> waiting;
};

// Answers a body found in |by_body| with its segments, every other body
// with |segments| (nullopt: no message-text service), and every text with
// |urls|. A test scripts |by_body| as the service cuts those bodies.
class FakeMessageText : public MessageText {
 public:
  FakeMessageText() { MessageText::setCurrent(this); }
  ~FakeMessageText() override { MessageText::setCurrent(nullptr); }

  std::optional<std::vector<MessageSegment>> segments;
  std::map<std::string, std::vector<MessageSegment>> by_body;
  std::vector<std::string> urls;

  std::optional<std::vector<MessageSegment>> parse(const std::string& body) override {
    const auto it = by_body.find(body);
    if (it != by_body.end()) return it->second;
    return segments;
  }
  std::vector<std::string> scanUrls(const std::string&) override { return urls; }
};

class FakeHistoryCounters : public HistoryCounters {
 public:
  FakeHistoryCounters() { HistoryCounters::setCurrent(this); }
  ~FakeHistoryCounters() override { HistoryCounters::setCurrent(nullptr); }

  bool available = false;
  std::map<std::pair<std::string, uint32_t>, uint32_t> unread;  // by (id, type)
  std::vector<std::string> sent;

  uint32_t unreadCount(const std::string& id, uint32_t msg_type) override {
    if (!available) return 0;
    uint32_t total = 0;
    for (const auto& [key, count] : unread)
      if (key.first == id && (msg_type == 0 || key.second == msg_type)) total += count;
    return total;
  }
  bool markAllRead() override {
    if (!available) return false;
    unread.clear();
    sent.push_back("markAllRead");
    return true;
  }
  bool setRecentTime(const std::string& id, uint32_t unix_seconds) override {
    if (!available) return false;
    sent.push_back("recent " + id + " " + std::to_string(unix_seconds));
    return true;
  }
};

class FakeStatCounters : public StatCounters {
 public:
  FakeStatCounters() { StatCounters::setCurrent(this); }
  ~FakeStatCounters() override { StatCounters::setCurrent(nullptr); }

  bool available = false;
  std::vector<std::string> sent;

  void count(uint32_t item) override {
    if (available) sent.push_back("count " + std::to_string(item));
  }
  void postReport() override {
    if (available) sent.push_back("report");
  }
};

}  // namespace zem_test

#endif  // UI_TESTING_CORE_SEAM_FAKES_H_
