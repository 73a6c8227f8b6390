// The facts of the core object and its account that the windows ask about:
// whether there is a core and a login, the user id and password it holds,
// the user's data folder, the document store's save, this client's build
// number, the location service's default host and what the saved logins
// show of an account. The real one (ui/bridge/core_session_core.cc) reads
// the core; tests install their own with setCurrent
// (ui/testing/core_seam_fakes.h).
//
// Without a core object every read answers nothing (nullopt, false) and
// saveDocument does nothing; the build number and the default host do not
// need the core.
//
// Threads: the GUI thread (the core's getters take any thread).
#ifndef UI_BRIDGE_CORE_SESSION_H_
#define UI_BRIDGE_CORE_SESSION_H_

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// What the saved logins show of an account: the directory's name of the
// employee (UTF-8) and the portrait id of its user information.
struct NameAndPortrait {
  std::string name;
  uint32_t portrait = 0;
};

class CoreSession {
 public:
  virtual ~CoreSession() = default;

  // Whether the core object exists / exists and is logged in.
  virtual bool hasCore() = 0;
  virtual bool isLoggedIn() = 0;
  // The user id / password the core object holds.
  virtual std::optional<std::string> user() = 0;
  virtual std::optional<std::string> password() = 0;
  // The per-user data folder the core object holds (ends with "/").
  virtual std::optional<std::string> dataDir() = 0;
  // Writes the logged-in user's document store.
  virtual void saveDocument() = 0;
  // This client's build number (the one the update check compares).
  virtual uint32_t clientBuildNumber() = 0;
  // The location service's default host (the proxy test's default target).
  virtual std::string defaultLocationHost() = 0;
  // |user|'s name and portrait as the core holds them now; nullopt unless
  // both the user information (21) and the enterprise (400) services are
  // registered.
  virtual std::optional<NameAndPortrait> nameAndPortrait(const std::string& user) = 0;

  // The installed one, else the core's.
  static CoreSession& current();
  static void setCurrent(CoreSession* session);  // not owned; null: the core's
};

// The current one's user id as the windows compare ids with it; a null
// QString without a core object.
QString OwnUserId();

#endif  // UI_BRIDGE_CORE_SESSION_H_
