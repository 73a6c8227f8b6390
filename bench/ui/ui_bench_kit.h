// The kit of the front-end benchmarks (zem_ui_bench): every ui/*_bench.cc
// runs on the GUI thread of one offscreen QApplication (ui_bench_main.cc),
// with the hop made and private XDG folders, as the program has them.
//
//   GuiStallProbe  a 1 ms timer on the GUI thread; the largest gap between
//                  two of its ticks is the longest the event loop was held
//                  (no painting, no input) while it ran, and the most
//                  processor time the GUI thread used between two ticks
//                  tells the work on it from waiting for a processor
//   PeakRss        the process's peak resident size over a stretch, and its
//                  growth over the size at the start
//   SpinUntil      runs the event loop until a condition holds
//   ReportGui      the probe's and PeakRss's figures as counters
//   BenchCore      the core object a window reads: a private data folder,
//                  the user, the benchmark's services, logged in
//   HistoryPage    a conversation page over the real history service
//   CountingConversation  a conversation view counting the messages it is
//                  handed to draw
//   MostFigures    the largest of each figure over the runs, as counters
//   RunFolderTemplate  a folder template inside the run's private home, for
//                  what lives until the program ends (main removes the home)
//
// A benchmark that drives a window:
//
//   void MyWindowBench(benchmark::State& state) {
//     MyWindow window;                  // set up, not measured
//     window.show();
//     zem_bench::PeakRss rss;           // from here on
//     zem_bench::GuiStallProbe probe;
//     for (auto _ : state) {
//       ... start the work (e.g. post from a core thread) ...
//       zem_bench::SpinUntil([&] { return window.done(); });
//     }
//     zem_bench::ReportGui(state, probe, rss);
//   }
//   BENCHMARK(MyWindowBench)->Unit(benchmark::kMillisecond)->UseRealTime();
//
// Threads: GUI thread only, every class and function here.
#ifndef BENCH_UI_UI_BENCH_KIT_H_
#define BENCH_UI_UI_BENCH_KIT_H_

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/session/session_view_controller.h"

class IService;
class MsgLogService;

namespace zem_bench {

// The calling thread's processor time.
int64_t ThreadCpuNs();
// The time the calling thread waited on a run queue (its schedstat); 0 when
// it cannot be read.
int64_t ThreadRunQueueNs();

class GuiStallProbe : public QObject {
  Q_OBJECT

 public:
  // A gap longer than this holds a 60 Hz frame back.
  static constexpr double kFrameMs = 16.0;

  // Starts ticking at once.
  GuiStallProbe();
  ~GuiStallProbe() override;

  // Forgets the gaps so far (e.g. those of the set-up).
  void Reset();

  double max_gap_ms() const { return max_gap_ms_; }
  // The most processor time the GUI thread used between two ticks; a gap
  // far longer than this waited for a processor (the machine's load).
  double max_busy_ms() const { return max_busy_ms_; }
  // Within the longest gap: the GUI thread's own processor time, and the
  // time it stood ready to run while the processors ran other threads
  // (the kernel's run-queue wait); the rest of the gap it was blocked (a
  // lock, a file, a system call).
  double max_gap_busy_ms() const { return max_gap_busy_ms_; }
  double max_gap_runq_ms() const { return max_gap_runq_ms_; }
  // The gap 99% of the ticks stayed within.
  double p99_gap_ms() const;
  // Gaps longer than a frame.
  int64_t stalls() const { return stalls_; }
  int64_t ticks() const { return ticks_; }

 private:
  void Tick();

  QTimer timer_;
  QElapsedTimer clock_;
  int64_t last_ns_ = 0;
  int64_t last_cpu_ns_ = 0;
  double max_gap_ms_ = 0;
  double max_busy_ms_ = 0;
  double max_gap_busy_ms_ = 0;
  double max_gap_runq_ms_ = 0;
  int schedstat_fd_ = -1;  // /proc/thread-self/schedstat of the GUI thread
  int64_t last_runq_ns_ = 0;
  int64_t stalls_ = 0;
  int64_t ticks_ = 0;
  std::vector<float> gaps_ms_;
};

class PeakRss {
 public:
  // Starts the stretch: hands free heap back and resets the process's
  // high-water mark where the kernel allows it.
  PeakRss();
  // The peak resident size since the start, and its growth over the
  // resident size at the start, in MiB.
  double PeakMiB() const;
  double GrowthMiB() const;

 private:
  double start_mib_ = 0;
};

// Runs the GUI thread's event loop (waiting for events, not spinning the
// processor) until |done| or |timeout_ms|; false on the time-out.
bool SpinUntil(const std::function<bool()>& done, int timeout_ms = 60000);

// Counters: "max_gap_ms", "max_busy_ms", "max_gap_busy_ms", "max_gap_runq_ms", "p99_gap_ms" and
// "stalls" (gaps over a frame) of |probe|,
// "peak_rss_mib" and "rss_growth_mib" of |rss|.
void ReportGui(benchmark::State& state, const GuiStallProbe& probe, const PeakRss& rss);

// The core object of a benchmark, destroyed (DestroyVela) with this.
class BenchCore {
 public:
  BenchCore() = default;
  ~BenchCore();
  BenchCore(const BenchCore&) = delete;
  BenchCore& operator=(const BenchCore&) = delete;

  // Creates the core object and marks it logged in with |services|
  // registered (it owns them). Without |log_in|: the private data folder,
  // then |user|, as the window tests' fakes have it. With it: |user|, the
  // pre-login services and |log_in| (a login to a stand-in, say), then the
  // data folder. False when the core object or |log_in| failed.
  bool Start(const std::string& user, const std::vector<IService*>& services,
             const std::function<bool()>& log_in = {});
  bool ok() const { return ok_; }
  // The data folder, ending in '/'.
  std::string dataDir() const { return (dir_.path() + QStringLiteral("/")).toStdString(); }

 private:
  QTemporaryDir dir_;
  bool created_ = false;
  bool ok_ = false;
};

class MostFigures;

// A conversation page over the real history: a BenchCore with the message
// helper, the emoticons (loaded) and the history service on an encrypted
// "msg.db" in its data folder, and a SessionViewController of 700 x 600,
// shown and painted. The page goes before the core.
class HistoryPage {
 public:
  HistoryPage();
  ~HistoryPage();
  HistoryPage(const HistoryPage&) = delete;
  HistoryPage& operator=(const HistoryPage&) = delete;

  // Starts the core as |user| with the history and emoticon services and
  // |more| (the core's), opens the history with |key|, then shows the page.
  // False, with |state| skipped ("no core object", "no history"), when
  // either failed.
  bool Start(benchmark::State& state, const std::string& user, const std::string& key,
             const std::vector<IService*>& more = {});
  MsgLogService* history() const { return history_; }
  SessionViewController& view() const { return *view_; }

  // The page asked to show |peer|'s conversation and painted, then every
  // unread row shown and 300 ms of turns after, kept in |most|: "open_ms"
  // until the paint, "open_max_gap_ms" (|probe|'s, reset here) until the
  // first turn after it, "load_ms" from the ask until every row is shown,
  // "after_max_gap_ms" from the first turn on; with |busy_figures| also
  // "open_max_gap_busy_ms", "after_max_gap_busy_ms" and "after_max_busy_ms".
  void OpenMeasured(const std::string& peer, GuiStallProbe* probe, MostFigures* most,
                    bool busy_figures = false);

 private:
  BenchCore core_;
  MsgLogService* history_ = nullptr;  // the core's
  std::unique_ptr<SessionViewController> view_;
};

// The conversation, counting what it draws.
class CountingConversation : public SessionViewController {
 public:
  void receiveSessionMsg(const HistoryRecord& record) override {
    SessionViewController::receiveSessionMsg(record);
    ++shown;
  }
  int shown = 0;
};

// A QTemporaryDir template for |name| inside the run's private home
// (XDG_DATA_HOME, which ui_bench_main.cc makes and removes on its way out):
// a folder kept for the whole run by an object never destroyed (a world
// made once for every benchmark of a file) goes with the home.
QString RunFolderTemplate(const char* name);

// The largest value of each named figure over the runs of a benchmark.
class MostFigures {
 public:
  void Keep(const char* name, double value);
  // Each figure as the counter of its name.
  void Report(benchmark::State& state) const;

 private:
  std::map<std::string, double> most_;
};

}  // namespace zem_bench

#endif  // BENCH_UI_UI_BENCH_KIT_H_
