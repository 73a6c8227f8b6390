// Test stand-ins for the status item's and dock menu's seams: scripted core
// reads for the unread list (UnreadSources) and a recording dock. Each
// installs itself while it lives and restores the real one on destruction.
#ifndef UI_TESTING_SHELL_FAKES_H_
#define UI_TESTING_SHELL_FAKES_H_

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/bridge/unread_sources.h"
#include "ui/platform/dock.h"

namespace zem_test {

// A core whose answers a test sets field by field. Without |core| every
// read answers as with no core object.
class ScriptedUnreadSources : public UnreadSources {
 public:
  ScriptedUnreadSources() { UnreadSources::setCurrent(this); }
  ~ScriptedUnreadSources() override { UnreadSources::setCurrent(nullptr); }

  bool core = true;
  bool logged_in = true;
  std::optional<uint32_t> own_presence = 1u;  // nullopt: no presence service
  QMap<QString, QString> names;
  QMap<QString, int> portraits;
  QMap<QString, uint32_t> presences;
  QMap<QString, QString> team_names;
  QMap<int64_t, NoticeRecord> notices;  // absent: the record's defaults
  bool has_history = true;
  QMap<QString, uint32_t> unread;
  std::vector<uint32_t> presence_updates;

  bool hasCore() override { return core; }
  bool isLoggedIn() override { return core && logged_in; }
  std::optional<uint32_t> ownPresence() override { return core ? own_presence : std::nullopt; }
  uint32_t presence(const QString& id) override { return core ? presences.value(id) : 0; }
  QString userName(const QString& id) override { return core ? names.value(id) : QString(); }
  int portrait(const QString& id) override { return core ? portraits.value(id) : 0; }
  QString teamName(const QString& id) override { return core ? team_names.value(id) : QString(); }
  std::optional<NoticeRecord> noticeBySerial(int64_t serial) override {
    if (!core || !has_history) return std::nullopt;
    return notices.value(serial, NoticeRecord{});
  }
  uint32_t unreadCount(const QString& id) override { return core ? unread.value(id) : 0; }
  void updateOnLineState(uint32_t state) override {
    if (core && own_presence) presence_updates.push_back(state);
  }
};

// Records the badge counts and attention requests.
class RecordingDock : public Dock {
 public:
  RecordingDock() { Dock::setCurrent(this); }
  ~RecordingDock() override { Dock::setCurrent(nullptr); }

  void setBadgeCount(int64_t count) override { badges.push_back(count); }
  void requestAttention(QWidget* window) override { attention.push_back(window); }

  std::vector<int64_t> badges;
  std::vector<QWidget*> attention;
};

}  // namespace zem_test

#endif  // UI_TESTING_SHELL_FAKES_H_
