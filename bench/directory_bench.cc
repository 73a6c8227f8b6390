// The company directory at 100,000 employees in 5,000 departments (six
// levels), and again at 200,000, the client against `zem-standin --demo
// --employees N` run as a child process, so the memory figures are the
// client's alone.
//
// Directory/FirstSync/N (one run each) reports as counters:
//   sync_push_s          GetEnterpriseInfo until the last employee row is
//                        stored and reported (every department and employee
//                        push applied)
//   baseline_parse_s     the same rows' push bodies only unmarshalled (no
//                        store, no index): the floor of any client
//   getter_max_wait_ms   the longest single getter call of a reader thread
//                        that lists departments all through the push
//   index_build_s        BuildDirectoryIndex over the stored 100k rows
//   all_employees_ms     GetAllEmployees
//   list_2k_us           the own employees of a 2,000-member department
//   baseline_copy_2k_us  copying a 2,000-string vector (the floor)
//   peak_rss_MiB         the client's peak resident size after the sync
//   relogin_s            a second login on the saved store with nothing
//                        changed: login step 9 to the sync's reply, with the
//                        index built from the stored tables on the way
//
// With the directory stored (the files the client saved after the sync),
// the document store's save and load against the bare file work on the same
// bytes, best of three each:
//   store_file_MiB        "user.dat" and "local_user.dat" together
//   store_load_s          Load of the folder, then the three directory
//                         datasets registered as the service does
//   raw_read_s            reading both files into memory
//   store_save_s          SaveDoc with one employee row changed (both files
//                         rewritten through temporary file, fsync, rename)
//   raw_write_s           the atomic writer alone on the same two files' bytes
//   store_load_growth_MiB, store_save_growth_MiB  peak resident growth of one
//                         load (one save of the loaded store), measured in a
//                         forked child (bench/peak_rss.h)
//
// The machine these run on is shared, so the CPU time each took is reported
// beside the wall time: sync_push_core_cpu_s (the core thread "vela" during
// the push), index_build_cpu_s and all_employees_cpu_ms (the calling thread),
// relogin_cpu_s (the whole process). A fresh page of memory costs a page
// fault, and on a virtual machine that is tens of microseconds, far more
// than filling it: the minor faults are reported beside the figures they
// weigh on (sync_push_core_minflt, index_build_minflt, all_employees_minflt,
// store_load_minflt, raw_read_minflt, store_save_minflt).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/network/http.h"
#include "base/util/file_util.h"
#include "bench/peak_rss.h"
#include "base/util/marshall.h"
#include "biz/core/callback_param.h"
#include "biz/core/doc_store.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/auth/auth_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/lbs/lbs_service.h"
#include "biz/service/service_sets.h"
#include "biz/service/timetag/timetag_service.h"
#include "tools/standin/accounts.h"
#include "tools/standin/company_data.h"
#include "tools/standin/presence.h"
#include "tools/standin/standin.h"
#include "tools/standin/standin_child.h"
#include "tools/standin/timetag_handler.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kUser[] = "alice@demo.zem";
constexpr char kPassword[] = "demo-alice";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits for a count to reach a target, reported from the core thread. The
// waiter is woken only when the target is reached, so counting 100,000 rows
// does not wake it (and take the core thread's time) 100,000 times.
struct Counter {
  std::mutex mutex;
  std::condition_variable cv;
  size_t count = 0;
  size_t target = SIZE_MAX;  // no waiter yet
  void Add() {
    std::lock_guard<std::mutex> lock(mutex);
    if (++count >= target) cv.notify_all();
  }
  bool WaitFor(size_t wanted, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    target = wanted;
    return cv.wait_for(lock, timeout, [&] { return count >= wanted; });
  }
};

bool LogIn(const standin::StandinChild& child) {
  if (!CreateVela()) return false;
  IVela* vela = GetVela();
  vela->SetUser(kUser);
  RegisterPreLoginServices();
  auto* lbs = GetService<LbsService>();
  auto* auth = GetService<AuthService>();
  LbsSettings settings;
  settings.location_host = "127.0.0.1";
  settings.location_ports = {child.lbs_port(0), child.lbs_port(1)};
  settings.letter_host = "127.0.0.1";
  settings.default_link_host = "127.0.0.1";
  lbs->SetSettings(settings);
  Counter done;
  std::atomic<int> last{0};
  vela->InitLink(kUser);
  auth->Login(kUser, MakeLoginCredential(kPassword), false, 0,
              ParamCallback<LoginResultParam>([&](const LoginResultParam& p) {
                if (p.step_ == kLoginStepDone || p.step_ == kLoginStepFailed) {
                  last = p.step_;
                  done.Add();
                }
              }));
  done.WaitFor(1, std::chrono::seconds(60));
  return last == kLoginStepDone;
}

// CPU seconds of the calling thread.
double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// CPU seconds of the whole process.
double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// CPU seconds of the threads named |name| (/proc/self/task/*/stat, user and
// system time, in clock ticks); their minor page faults into |minflt|.
double NamedThreadsCpuSeconds(const std::string& name, double* minflt = nullptr) {
  double total = 0;
  if (minflt) *minflt = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string thread_name;
    if (!std::getline(comm, thread_name) || thread_name != name) continue;
    std::ifstream stat_file(task.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0, faults = 0;
    // Fields 3..13 come before utime (14) and stime (15); minflt is 10.
    for (int i = 3; i <= 13 && fields >> field; ++i) {
      if (i == 10) faults = std::strtoull(field.c_str(), nullptr, 10);
    }
    fields >> utime >> stime;
    if (minflt) *minflt += static_cast<double>(faults);
    total += static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
  }
  return total;
}

// Minor page faults of the calling thread so far.
double ThreadMinorFaults() {
  struct rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  return static_cast<double>(ru.ru_minflt);
}

long PeakRssMiB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

// The document store with the directory the client saved into |dir|.
void MeasureDirectoryStore(benchmark::State& state, const std::string& dir) {
  const std::string user_file = dir + "/" + kUserDocFile;
  const std::string local_file = dir + "/" + kLocalUserDocFile;
  std::string user_bytes, local_bytes;
  int err = 0;
  if (qbase::ReadRegularFile(user_file, 1u << 30, &user_bytes, &err) !=
          qbase::FileReadStatus::kRead ||
      qbase::ReadRegularFile(local_file, 1u << 30, &local_bytes, &err) !=
          qbase::FileReadStatus::kRead) {
    state.SkipWithError("no stored directory");
    return;
  }
  const double file_mib = static_cast<double>(user_bytes.size() + local_bytes.size()) / (1 << 20);
  state.counters["store_file_MiB"] = file_mib;

  auto load = [&dir](DocStore& store) {
    bool ok = store.Load(dir, nullptr);
    for (const char* name : {kEnterpriseDataset, kDepartmentsDataset, kEmployeesDataset})
      store.RegisterDataset(nullptr, name, true, true, false);
    return ok;
  };
  std::string out_dir = dir + "/out";
  std::filesystem::create_directories(out_dir);
  // One changed employee row: every save rewrites both files whole.
  std::string someone;
  auto save = [&](DocStore& store, int n) {
    if (DocTask* t = store.SetDocValue(kEmployeesDataset, someone, kEntTagName,
                                       "renamed " + std::to_string(n), false))
      t->Discard();
    return store.SaveDoc(out_dir);
  };

  constexpr int kRuns = 3;
  double load_s = 1e9, read_s = 1e9, save_s = 1e9, write_s = 1e9;
  // Minor page faults of the best run of each: a fresh page costs far more
  // than copying it, so these say whether a figure met recycled heap or new
  // memory.
  double load_faults = 0, read_faults = 0, save_faults = 0;
  auto best = [](double s, double faults, double* best_s, double* best_faults) {
    if (s < *best_s) {
      *best_s = s;
      *best_faults = faults;
    }
  };
  for (int i = 0; i < kRuns; ++i) {
    auto store = std::make_unique<DocStore>();
    double f0 = ThreadMinorFaults();
    auto t0 = Clock::now();
    bool ok = load(*store);
    best(Seconds(Clock::now() - t0), ThreadMinorFaults() - f0, &load_s, &load_faults);
    if (!ok) state.SkipWithError("load failed");
    if (someone.empty()) {
      std::list<std::string> keys;
      store->GetDocKeys(kEmployeesDataset, keys);
      if (!keys.empty()) someone = keys.back();
    }
    f0 = ThreadMinorFaults();
    t0 = Clock::now();
    if (!save(*store, i)) state.SkipWithError("save failed");
    best(Seconds(Clock::now() - t0), ThreadMinorFaults() - f0, &save_s, &save_faults);

    f0 = ThreadMinorFaults();
    t0 = Clock::now();
    std::string a, b;
    qbase::ReadRegularFile(user_file, 1u << 30, &a, &err);
    qbase::ReadRegularFile(local_file, 1u << 30, &b, &err);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    best(Seconds(Clock::now() - t0), ThreadMinorFaults() - f0, &read_s, &read_faults);

    t0 = Clock::now();
    if (!qbase::WriteFileAtomically(out_dir + "/raw_user.dat", user_bytes, ".tmp") ||
        !qbase::WriteFileAtomically(out_dir + "/raw_local.dat", local_bytes, ".tmp"))
      state.SkipWithError("raw write failed");
    write_s = std::min(write_s, Seconds(Clock::now() - t0));
  }
  state.counters["store_load_minflt"] = load_faults;
  state.counters["raw_read_minflt"] = read_faults;
  state.counters["store_save_minflt"] = save_faults;
  state.counters["store_load_s"] = load_s;
  state.counters["raw_read_s"] = read_s;
  state.counters["store_save_s"] = save_s;
  state.counters["raw_write_s"] = write_s;

  user_bytes.clear();
  user_bytes.shrink_to_fit();
  local_bytes.clear();
  local_bytes.shrink_to_fit();
  state.counters["store_load_growth_MiB"] = zem_bench::PeakRssGrowthMiB(nullptr, [&] {
    auto* store = new DocStore;  // left to the child's exit
    load(*store);
  });
  DocStore* loaded = nullptr;
  state.counters["store_save_growth_MiB"] = zem_bench::PeakRssGrowthMiB(
      [&] {
        loaded = new DocStore;
        load(*loaded);
      },
      [&] { save(*loaded, kRuns); });
}

void BM_Directory_FirstSync(benchmark::State& state) {
  const auto employees = static_cast<uint32_t>(state.range(0));
  qbase::Http::GlobalInit(3);
  standin::StandinChild child;
  std::string error;
  if (!child.Start(standin::StandinChild::DefaultBinary(),
                   {"--demo", "--employees", std::to_string(employees), "--quiet"}, &error)) {
    state.SkipWithError(("stand-in: " + error).c_str());
    return;
  }
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/dirbench.XXXXXX";
  std::string data_dir = mkdtemp(tmpl.data()) ? tmpl : "";

  for (auto _ : state) {
    if (!LogIn(child)) {
      state.SkipWithError("login failed");
      break;
    }
    IVela* vela = GetVela();
    vela->SetDataDir(data_dir.c_str());
    vela->RegisterService(new TimetagService());
    auto* enterprise = new EnterpriseService();
    vela->RegisterService(enterprise);
    const size_t expected = employees + 5;  // and the demo company's five
    Counter rows;
    vela->AddDocObserver(&rows, [&rows](const std::string&, const std::string&,
                                        const std::set<uint32_t>&, int32_t) { rows.Add(); },
                         kEmployeesDataset, kDocKeyAll, kDocTagRowAdded);

    // A reader lists departments all through the push.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> max_wait_ns{0};
    std::thread reader([&] {
      std::vector<std::string> out;
      while (!stop) {
        auto t0 = Clock::now();
        enterprise->GetSubDepartments("1", out);
        out.clear();
        enterprise->GetDepartmentEmployees("2", out, false);
        int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        if (ns > max_wait_ns) max_wait_ns = ns;
        std::this_thread::yield();
      }
    });
    double core_faults0 = 0, core_faults = 0;
    double core_cpu0 = NamedThreadsCpuSeconds("vela", &core_faults0);
    auto t0 = Clock::now();
    enterprise->GetEnterpriseInfo("demo.zem", AsynCallback());
    bool all = rows.WaitFor(expected, std::chrono::seconds(120));
    double sync_s = Seconds(Clock::now() - t0);
    double core_cpu_s = NamedThreadsCpuSeconds("vela", &core_faults) - core_cpu0;
    stop = true;
    reader.join();
    vela->RemoveDocObservers(&rows);
    if (!all) {
      state.SkipWithError("not every employee arrived");
      break;
    }
    state.counters["sync_push_s"] = sync_s;
    state.counters["sync_push_core_cpu_s"] = core_cpu_s;
    state.counters["sync_push_core_minflt"] = core_faults - core_faults0;
    state.counters["getter_max_wait_ms"] = max_wait_ns / 1e6;
    state.counters["peak_rss_MiB"] = static_cast<double>(PeakRssMiB());

    double cpu0 = ThreadCpuSeconds();
    double index_faults0 = ThreadMinorFaults();
    t0 = Clock::now();
    enterprise->BuildDirectoryIndex();
    state.counters["index_build_s"] = Seconds(Clock::now() - t0);
    state.counters["index_build_cpu_s"] = ThreadCpuSeconds() - cpu0;
    state.counters["index_build_minflt"] = ThreadMinorFaults() - index_faults0;

    std::vector<std::string> everyone;
    cpu0 = ThreadCpuSeconds();
    double faults0 = ThreadMinorFaults();
    t0 = Clock::now();
    enterprise->GetAllEmployees(everyone);
    state.counters["all_employees_ms"] = Seconds(Clock::now() - t0) * 1e3;
    state.counters["all_employees_cpu_ms"] = (ThreadCpuSeconds() - cpu0) * 1e3;
    state.counters["all_employees_minflt"] = ThreadMinorFaults() - faults0;
    state.counters["all_employees"] = static_cast<double>(everyone.size());

    // A department of 2,000, pushed as the server would.
    MapProperty big;
    for (int i = 0; i < 2000; ++i) {
      Property p;
      p.SetString(kEntTagDomain, "demo.zem");
      p.SetString(kEntTagDepartment, "bench2k");
      p.SetString(kEntTagListed, "1");
      p.SetString(kEntTagStatus, "0");
      big.SetProperty("b" + std::to_string(i), p);
    }
    qbase::PackBuffer buffer;
    qbase::Pack pk(buffer);
    big.marshal(pk);
    std::string bytes(pk.data(), pk.size());
    vela->PostTask([enterprise, bytes] {
      qbase::Unpack up(bytes.data(), bytes.size());
      enterprise->OnPacket(nullptr, LinkFrame(kServiceEnterprise, kEntCmdEmployeesPush), up);
    });
    Counter drained;
    vela->PostTask([&drained] { drained.Add(); });
    drained.WaitFor(1, std::chrono::seconds(60));
    std::vector<std::string> list;
    constexpr int kLists = 200;
    t0 = Clock::now();
    for (int i = 0; i < kLists; ++i) {
      list.clear();
      enterprise->GetDepartmentEmployees("bench2k", list, false);
    }
    state.counters["list_2k_us"] = Seconds(Clock::now() - t0) * 1e6 / kLists;
    std::vector<std::string> copy;
    t0 = Clock::now();
    for (int i = 0; i < kLists; ++i) {
      copy.clear();
      copy.insert(copy.end(), list.begin(), list.end());
    }
    state.counters["baseline_copy_2k_us"] = Seconds(Clock::now() - t0) * 1e6 / kLists;
    benchmark::DoNotOptimize(copy);

    DestroyVela();  // saves the store

    // A relogin with nothing changed.
    if (!LogIn(child)) {
      state.SkipWithError("relogin failed");
      break;
    }
    vela = GetVela();
    double process_cpu0 = ProcessCpuSeconds();
    t0 = Clock::now();
    vela->SetDataDir(data_dir.c_str());
    auto* timetag = new TimetagService();
    vela->RegisterService(timetag);
    enterprise = new EnterpriseService();
    vela->RegisterService(enterprise);
    Counter synced;
    vela->AddDocObserver(&synced, [&synced](const std::string&, const std::string&,
                                            const std::set<uint32_t>&, int32_t) { synced.Add(); },
                         kTimetagDataset, kTimetagOverallKey, kDocTagAll);
    enterprise->GetEnterpriseInfo("demo.zem", AsynCallback());
    if (!synced.WaitFor(1, std::chrono::seconds(60))) state.SkipWithError("no relogin sync");
    state.counters["relogin_s"] = Seconds(Clock::now() - t0);
    state.counters["relogin_cpu_s"] = ProcessCpuSeconds() - process_cpu0;
    vela->RemoveDocObservers(&synced);
    DestroyVela();
  }

  // The floor: unmarshalling the same pushes, nothing else.
  standin::Accounts accounts;
  standin::CompanyData data;
  if (accounts.LoadFile(standin::DemoCompanyFile(), &error) &&
      data.Load(accounts, "", employees, &error)) {
    standin::PresenceBook presence;
    std::vector<standin::Frame> frames;
    for (const char* category : {standin::kCatDepartments, standin::kCatEmployees})
      for (standin::Frame& f : standin::BuildSyncFrames(data, presence, kUser, category, 0))
        frames.push_back(std::move(f));
    auto t0 = Clock::now();
    size_t parsed = 0;
    for (const standin::Frame& f : frames) {
      MapProperty rows;
      qbase::Unpack up(f.body.data(), f.body.size());
      rows.unmarshal(up);
      parsed += rows.size();
    }
    state.counters["baseline_parse_s"] = Seconds(Clock::now() - t0);
    state.counters["baseline_rows"] = static_cast<double>(parsed);
  }
  child.Stop();
  if (!data_dir.empty()) MeasureDirectoryStore(state, data_dir);
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);
}

BENCHMARK(BM_Directory_FirstSync)->Arg(100000)->Arg(200000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
