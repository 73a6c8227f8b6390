// main() of ui_unittests: one offscreen QApplication for every test, and a
// private XDG data and config folder so no test touches the user's real files (the
// document path is computed once, from this folder).
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/bridge/main_thread_hop.h"
#include "ui/platform/accessibility.h"
#include "ui/util/window_placement.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);  // an Xvfb run sets "xcb" itself
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/zem-ui-test.XXXXXX";
  const std::string data_home = mkdtemp(tmpl.data()) ? tmpl : std::string();
  if (data_home.empty()) return 2;
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  // The user defaults (an INI file under the config folder) too, and the
  // runtime folder (the single-instance socket).
  setenv("XDG_CONFIG_HOME", (data_home + "/config").c_str(), 1);
  const std::string runtime = data_home + "/runtime";
  if (mkdir(runtime.c_str(), 0700) != 0) return 2;
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  int result = 0;
  {
    QApplication app(argc, argv);
    // As the app does: the hop is made here, on the GUI thread, before any
    // core thread posts through it.
    MainThreadHop::instance();
    // As the app does: only the control that has the keyboard reports focus.
    accessibility::installOnlyTheFocusedControlReportsFocus(&app);
    // As the app does: menus and tips kept in the screen's usable area.
    installPopupsInUsableArea(&app);
    result = RUN_ALL_TESTS();
  }
  std::error_code ec;
  std::filesystem::remove_all(data_home, ec);
  return result;
}
