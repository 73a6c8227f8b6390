// VELAUtil's shared windows: the installed makers and the Popup* methods,
// which raise the window the WindowsManager registry holds or make one.
#include "ui/util/vela_util.h"

#include <QWidget>

#include <functional>
#include <utility>

#include "ui/util/windows_manager.h"

namespace {

// The installed window makers (GUI thread only).
struct WindowMakers {
  ContactInfoWindowMaker contactInfo;
  TeamInfoWindowMaker teamInfo;
  MsgLogWindowMaker msgLog;
  PreferencesWindowMaker preferences;
};

// A function-local static, built on first use, so the setters and Popup methods share one set of
// makers whichever of them runs first.
WindowMakers& Factories() {
  static WindowMakers makers;
  return makers;
}

}  // namespace

// Replaces any earlier maker; an empty one makes later Popup calls only raise a window already
// registered.
void VELAUtil::setContactInfoWindowMaker(ContactInfoWindowMaker make) {
  Factories().contactInfo = std::move(make);
}

void VELAUtil::setTeamInfoWindowMaker(TeamInfoWindowMaker make) {
  Factories().teamInfo = std::move(make);
}

void VELAUtil::setMsgLogWindowMaker(MsgLogWindowMaker make) {
  Factories().msgLog = std::move(make);
}

void VELAUtil::setPreferencesWindowMaker(PreferencesWindowMaker make) {
  Factories().preferences = std::move(make);
}

namespace {

// The window registered under |id|, or a new one from |make| registered
// under it; raised either way.
void PopupById(const QString& id, const std::function<QWidget*()>& make) {
  WindowsManager* manager = WindowsManager::sharedManager();
  QWidget* window = manager->findWindowWithWindowID(id);
  // A new window is made only when none is registered under |id| and a maker is given; a null
  // result leaves nothing registered or raised.
  if (!window && make) {
    window = make();
    if (window) manager->registerWithWindowConteroller(window, id);
  }
  if (window) WindowsManager::raiseWindow(window);
}

}  // namespace

void VELAUtil::PopupContactInfoWindow(const QString& user_id) {
  const auto& make = Factories().contactInfo;
  // The window is keyed by the user id itself. The lambda holds make and user_id by reference,
  // which holds because PopupById calls it before returning.
  PopupById(user_id, make ? std::function<QWidget*()>([&] { return make(user_id); }) : nullptr);
}

// |selected_index| reaches only the maker: a team window already open is raised as it is.
void VELAUtil::PopupTeamInfoWindow(const QString& team_id, int selected_index) {
  const auto& make = Factories().teamInfo;
  PopupById(team_id, make ? std::function<QWidget*()>([&] { return make(team_id, selected_index); })
                          : nullptr);
}

// One window under a fixed id serves every messager.
void VELAUtil::PopupMsgLogViewCWindowWithSection(int section, const QString& messager_id,
                                                 const QString& parent_id) {
  WindowsManager* manager = WindowsManager::sharedManager();
  const QString id = QString::fromLatin1(kWindowIdMessageManager);
  if (QWidget* window = manager->findWindowWithWindowID(id)) {
    // An open log window is turned to the new section when it implements MsgLogWindowInterface;
    // otherwise it is only raised.
    if (auto* log = dynamic_cast<MsgLogWindowInterface*>(window)) {
      log->showMsgLogWithSection(section, messager_id, parent_id);
    }
    WindowsManager::raiseWindow(window);
    return;
  }
  if (!Factories().msgLog) return;
  QWidget* window = Factories().msgLog(section, messager_id, parent_id);
  if (!window) return;
  manager->registerWithWindowConteroller(window, id);
  WindowsManager::raiseWindow(window);
}

void VELAUtil::PopupPreferenceWindow(int section) {
  WindowsManager* manager = WindowsManager::sharedManager();
  const QString id = QString::fromLatin1(kWindowIdPreference);
  QWidget* window = manager->findWindowWithWindowID(id);
  if (!window) {
    window = Factories().preferences ? Factories().preferences() : nullptr;
    if (!window) return;
    manager->registerWithWindowConteroller(window, id);
  }
  // Unlike the message log, the section is applied after raising, to a new window as well as an
  // open one.
  WindowsManager::raiseWindow(window);
  if (auto* preferences = dynamic_cast<PreferencesWindowInterface*>(window)) {
    preferences->showViewWithSection(section);
  }
}
