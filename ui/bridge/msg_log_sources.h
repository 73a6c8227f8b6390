// What the history window reads of the core beyond the history pages
// (ChatHistory), the models (ModelSources) and the contact and team
// helpers: the history's list of recent contacts and of people with file
// transfers, and the company directory's root departments and a user's
// department path. The real one (ui/bridge/msg_log_sources_core.cc) calls
// the history (1004) and enterprise services directly; tests install their
// own with setCurrent.
//
// Threads: the GUI thread. Without a core object or the service each read
// answers nullopt or empty.
#ifndef UI_BRIDGE_MSG_LOG_SOURCES_H_
#define UI_BRIDGE_MSG_LOG_SOURCES_H_

#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class MsgLogSources {
 public:
  // (conversation id, msg_time of its newest row).
  using Contacts = std::vector<std::pair<std::string, int64_t>>;

  virtual ~MsgLogSources() = default;

  // One entry per conversation whose newest row is a one-to-one row,
  // newest first; nullopt without the history.
  virtual std::optional<Contacts> recentContacts() = 0;
  // One entry per person with file-transfer rows; nullopt without the
  // history.
  virtual std::optional<Contacts> fileTransContacts() = 0;
  // The directory's top-level departments.
  virtual QStringList rootDepartments() = 0;
  // The department ids from the top-level one down to the user's own;
  // empty when the user has none. A parent chain that comes back to a
  // department already met ends there.
  virtual QStringList fullDeptPathOfUser(const QString& user_id) = 0;

  // The installed sources, else the core's.
  static MsgLogSources& current();
  static void setCurrent(MsgLogSources* sources);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_MSG_LOG_SOURCES_H_
