/*
 * Implements the kit's measuring tools and fixtures. GuiStallProbe ticks every millisecond, and
 * each tick compares wall time, the GUI thread's processor time and its run-queue wait against the
 * previous tick's values, so Reset must come right before the stretch to be measured. PeakRss
 * trims the heap and resets the kernel's high-water mark, then later reads VmHWM for the peak.
 * BenchCore::Start creates the core object and orders the user, data folder, login and service
 * registration. HistoryPage builds a conversation page on a BenchCore, and OpenMeasured resets the
 * probe around each phase and keeps each phase's maxima in MostFigures.
 */
#include "bench/ui/ui_bench_kit.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bench/peak_rss.h"
#include "biz/core/vela.h"
#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/service_sets.h"
#include "ui/session/session_view_controller.h"
#include "ui/util/vela_util.h"

namespace zem_bench {

namespace {

// The time the thread of |fd| (its /proc schedstat) waited on a run queue;
// 0 when it cannot be read.
int64_t RunQueueNs(int fd) {
  char text[96];
  // pread at offset 0 rereads the same open file without seeking. One byte is kept for the
  // terminator, and a closed fd (-1) falls through to 0.
  const ssize_t n = fd < 0 ? -1 : pread(fd, text, sizeof(text) - 1, 0);
  if (n <= 0) return 0;
  text[n] = '\0';
  // "<on the processor ns> <waiting on a run queue ns> <time slices>"
  char* end = nullptr;
  // Skips the first field, leaving |end| after it, so the next strtoll reads the wait: "5000 1200
  // 3" gives 1200.
  strtoll(text, &end, 10);
  return strtoll(end, nullptr, 10);
}

// VmHWM of /proc/self/status, in MiB; 0 when it cannot be read.
double HighWaterMiB() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (fgets(line, sizeof(line), f)) {
    if (strncmp(line, "VmHWM:", 6) == 0) {
      // The value is in kB, e.g. "VmHWM:   204800 kB" gives 200 MiB.
      kib = strtol(line + 6, nullptr, 10);
      break;
    }
  }
  fclose(f);
  return kib / 1024.0;
}

}  // namespace

int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  // E.g. 2 s and 500 ns give 2000000500.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t ThreadRunQueueNs() {
  // Opened and closed per call, unlike the probe, which keeps its fd for every tick.
  const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  const int64_t waited = RunQueueNs(fd);
  if (fd >= 0) close(fd);
  return waited;
}

GuiStallProbe::GuiStallProbe() {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(1);
  connect(&timer_, &QTimer::timeout, this, &GuiStallProbe::Tick);
  // Kept open so each Tick costs one pread rather than an open and close.
  schedstat_fd_ = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  clock_.start();
  // Baselines are taken before the timer starts, so the first tick's gap, processor time and wait
  // run from construction.
  last_ns_ = clock_.nsecsElapsed();
  last_cpu_ns_ = ThreadCpuNs();
  last_runq_ns_ = RunQueueNs(schedstat_fd_);
  timer_.start();
}

GuiStallProbe::~GuiStallProbe() {
  if (schedstat_fd_ >= 0) close(schedstat_fd_);
}

void GuiStallProbe::Reset() {
  last_ns_ = clock_.nsecsElapsed();
  last_cpu_ns_ = ThreadCpuNs();
  last_runq_ns_ = RunQueueNs(schedstat_fd_);
  max_gap_ms_ = 0;
  max_busy_ms_ = 0;
  max_gap_busy_ms_ = 0;
  max_gap_runq_ms_ = 0;
  stalls_ = 0;
  ticks_ = 0;
  gaps_ms_.clear();
}

double GuiStallProbe::p99_gap_ms() const {
  if (gaps_ms_.empty()) return 0;
  std::vector<float> sorted = gaps_ms_;
  // With 250 gaps, at = 247, and nth_element puts the 248th smallest there. With one gap, at = 0.
  const size_t at = sorted.size() * 99 / 100;
  std::nth_element(sorted.begin(), sorted.begin() + at, sorted.end());
  return sorted[at];
}

void GuiStallProbe::Tick() {
  const int64_t now = clock_.nsecsElapsed();
  // Includes the 1 ms interval itself, so an idle loop reports gaps of about 1 ms.
  const double gap_ms = (now - last_ns_) / 1e6;
  last_ns_ = now;
  const int64_t cpu = ThreadCpuNs();
  const double busy_ms = (cpu - last_cpu_ns_) / 1e6;
  max_busy_ms_ = std::max(max_busy_ms_, busy_ms);
  last_cpu_ns_ = cpu;
  const int64_t runq = RunQueueNs(schedstat_fd_);
  const double runq_ms = (runq - last_runq_ns_) / 1e6;
  last_runq_ns_ = runq;
  ++ticks_;
  // Processor time and wait are copied only with a new longest gap, so all three describe the same
  // interval. max_busy_ms_ is tracked over every tick.
  if (gap_ms > max_gap_ms_) {
    max_gap_ms_ = gap_ms;
    max_gap_busy_ms_ = busy_ms;
    max_gap_runq_ms_ = runq_ms;
  }
  if (gap_ms > kFrameMs) ++stalls_;
  gaps_ms_.push_back(static_cast<float>(gap_ms));
}

PeakRss::PeakRss() {
  // Returning free heap first lowers the current size that the reset below makes the new peak.
  malloc_trim(0);
  const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    // "5" resets the peak resident size to the current one.
    if (write(fd, "5", 1) != 1) {
    }
    close(fd);
  }
  start_mib_ = CurrentRssBytes() / 1048576.0;
}

double PeakRss::PeakMiB() const { return HighWaterMiB(); }

double PeakRss::GrowthMiB() const { return HighWaterMiB() - start_mib_; }

bool SpinUntil(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  QEventLoop loop;
  // Wakes the wait at least this often, so the time-out is seen.
  QTimer wake;
  // Without this timer, WaitForMoreEvents could block with no events and never recheck |done| or
  // the time-out.
  wake.start(10);
  while (!done()) {
    // Checked before each wait, so a time-out is seen up to about 10 ms late, plus the time spent
    // handling events.
    if (timer.elapsed() > timeout_ms) return false;
    loop.processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void ReportGui(benchmark::State& state, const GuiStallProbe& probe, const PeakRss& rss) {
  state.counters["max_gap_ms"] = probe.max_gap_ms();
  state.counters["max_busy_ms"] = probe.max_busy_ms();
  state.counters["max_gap_busy_ms"] = probe.max_gap_busy_ms();
  state.counters["max_gap_runq_ms"] = probe.max_gap_runq_ms();
  state.counters["p99_gap_ms"] = probe.p99_gap_ms();
  state.counters["stalls"] = static_cast<double>(probe.stalls());
  state.counters["peak_rss_mib"] = rss.PeakMiB();
  state.counters["rss_growth_mib"] = rss.GrowthMiB();
}

QString RunFolderTemplate(const char* name) {
  return QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QLatin1Char('/') +
         QString::fromLatin1(name) + QStringLiteral("-XXXXXX");
}

BenchCore::~BenchCore() {
  if (created_) DestroyVela();
}

bool BenchCore::Start(const std::string& user, const std::vector<IService*>& services,
                      const std::function<bool()>& log_in) {
  // A second Start fails. created_ is set before later steps, so the destructor destroys the core
  // even if login fails; ok_ then stays false.
  if (created_ || !CreateVela()) return false;
  created_ = true;
  IVela* vela = GetVela();
  if (log_in) {
    vela->SetUser(user.c_str());
    // With a login, the data folder is set only after it succeeds.
    if (!RegisterPreLoginServices() || !log_in()) return false;
    vela->SetDataDir(dataDir().c_str());
  } else {
    vela->SetDataDir(dataDir().c_str());
    vela->SetUser(user.c_str());
  }
  for (IService* s : services) vela->RegisterService(s);
  vela->SetLoggedIn(true);
  ok_ = true;
  return true;
}

HistoryPage::HistoryPage() = default;
HistoryPage::~HistoryPage() = default;

bool HistoryPage::Start(benchmark::State& state, const std::string& user, const std::string& key,
                        const std::vector<IService*>& more) {
  auto* history = new MsgLogService();
  auto* emoticons = new EmoticonService();
  // The helper, emoticons and history come before |more|, which the core then owns with them.
  std::vector<IService*> services = {new MsgHelpService(), emoticons, history};
  services.insert(services.end(), more.begin(), more.end());
  if (!core_.Start(user, services)) {
    state.SkipWithError("no core object");
    return false;
  }
  emoticons->LoadEmoticons(VELAUtil::getEmoticonXMLFilePath());
  // dataDir() ends in '/', so the file name is appended directly.
  if (!history->OpenFile(core_.dataDir() + kMsgLogFileName, key, false)) {
    state.SkipWithError("no history");
    return false;
  }
  history_ = history;
  view_ = std::make_unique<SessionViewController>();
  view_->resize(700, 600);
  view_->show();
  SpinUntil([this] { return view_->isVisible(); }, 1000);
  view_->repaint();
  QCoreApplication::processEvents();
  return true;
}

void HistoryPage::OpenMeasured(const std::string& peer, GuiStallProbe* probe, MostFigures* most,
                               bool busy_figures) {
  // A condition that is never true runs the loop for exactly |ms|, letting the probe tick and
  // posted work run.
  auto let_ticks = [](int ms) { SpinUntil([] { return false; }, ms); };
  probe->Reset();
  QElapsedTimer timer;
  timer.start();
  view_->openSession(QString::fromStdString(peer), SessionViewController::kSessionPerson);
  view_->repaint();
  most->Keep("open_ms", timer.nsecsElapsed() / 1e6);
  let_ticks(1);
  most->Keep("open_max_gap_ms", probe->max_gap_ms());
  if (busy_figures) most->Keep("open_max_gap_busy_ms", probe->max_gap_busy_ms());
  probe->Reset();
  // The result is ignored: after ten minutes load_ms is simply the time-out.
  SpinUntil([this] { return !view_->loadingUnread(); }, 600000);
  most->Keep("load_ms", timer.nsecsElapsed() / 1e6);
  let_ticks(300);
  most->Keep("after_max_gap_ms", probe->max_gap_ms());
  if (busy_figures) {
    most->Keep("after_max_gap_busy_ms", probe->max_gap_busy_ms());
    most->Keep("after_max_busy_ms", probe->max_busy_ms());
  }
}

void MostFigures::Keep(const char* name, double value) {
  // operator[] starts a new figure at 0, so a first value below 0 is kept as 0.
  double& most = most_[name];
  most = std::max(most, value);
}

void MostFigures::Report(benchmark::State& state) const {
  for (const auto& [name, value] : most_) state.counters[name] = value;
}

}  // namespace zem_bench
