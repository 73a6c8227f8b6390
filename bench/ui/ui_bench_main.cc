// main() of zem_ui_bench: one offscreen QApplication for every benchmark,
// the hop made on its thread as the program makes it, and private XDG data,
// config and runtime folders so no benchmark touches the user's files. A
// core left by a benchmark is released before main returns.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "biz/core/vela.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/zem-ui-bench.XXXXXX";
  if (!mkdtemp(tmpl.data())) return 2;
  const std::string home = tmpl;
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  const std::string runtime = home + "/runtime";
  if (mkdir(runtime.c_str(), 0700) != 0) return 2;
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  benchmark::Initialize(&argc, argv);
  int result = 0;
  {
    QApplication app(argc, argv);
    MainThreadHop::instance();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      result = 1;
    } else {
      benchmark::RunSpecifiedBenchmarks();
    }
    // A core some benchmark keeps for the whole run (a history world, the
    // search's data) is released here, as quitting releases the program's:
    // its services stop and join their threads (the history's indexer among
    // them) before the application, the data folder and the statics go.
    DestroyVela();
    LoginCore::waitForReleasedCores();
    benchmark::Shutdown();
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return result;
}
