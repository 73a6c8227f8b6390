// Document store: save and load of 100,000 rows in ten datasets (one of them
// local), four fields a row, against the bare file work on the same bytes.
//
// Compare DocStoreSave with RawWriteSameBytes (the atomic file writer alone:
// temporary file, write, fsync, rename of a buffer as large as both files) and DocStoreLoad with
// RawReadSameBytes (reading both files into memory).
//
// Memory: each row also reports peak_rss_growth_MiB, measured in a forked
// child that does the operation once: ru_maxrss (getrusage) after the
// operation minus the resident size (/proc/self/statm) before it, with the
// high-water mark reset first. NoopPeakRss is the method's own floor, and
// RawReadSameBytes' row the growth of holding the file bytes alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/util/file_util.h"
#include "bench/peak_rss.h"
#include "biz/core/doc_store.h"

namespace {

using zem_bench::PeakRssGrowthMiB;

constexpr int kRows = 100000;
constexpr int kDatasets = 10;

std::string DatasetName(int i) { return "dataset" + std::to_string(i); }

void Register(DocStore& store) {
  for (int d = 0; d < kDatasets; ++d)
    store.RegisterDataset(nullptr, DatasetName(d), true, false, d == kDatasets - 1);
}

void Fill(DocStore& store) {
  Register(store);
  char key[32];
  for (int i = 0; i < kRows; ++i) {
    Property row;
    row.SetUint32(0x1900001, 1000000 + i);
    row.SetString(0x1900002, "Employee name " + std::to_string(i));
    row.SetUint32(0x1900003, i % 7);
    row.SetString(0x1900004, "dept/" + std::to_string(i % 300));
    snprintf(key, sizeof(key), "user%06d@corp", i);
    if (DocTask* t = store.SetDocItem(DatasetName(i % kDatasets), key, row, false)) t->Discard();
  }
}

// A folder with the two files of the filled store.
struct Files {
  Files() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/docbench.XXXXXX";
    dir = mkdtemp(tmpl.data()) ? tmpl : "";
    DocStore store;
    Fill(store);
    store.SaveDoc(dir);
    bytes = std::filesystem::file_size(dir + "/user.dat") +
            std::filesystem::file_size(dir + "/local_user.dat");
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  size_t bytes = 0;
};

Files& SharedFiles() {
  static Files files;
  return files;
}

void BM_DocStoreSave(benchmark::State& state) {
  Files& files = SharedFiles();
  std::string dir = files.dir + "/save";
  std::filesystem::create_directories(dir);
  DocStore store;
  Fill(store);
  int n = 0;
  for (auto _ : state) {
    // One changed row: every save rewrites both files whole.
    if (DocTask* t =
            store.SetDocValue(DatasetName(0), "user000000@corp", 1, std::to_string(++n), false))
      t->Discard();
    if (!store.SaveDoc(dir)) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * files.bytes);
  DocStore* measured = nullptr;
  state.counters["peak_rss_growth_MiB"] = PeakRssGrowthMiB(
      [&] {
        measured = new DocStore;
        Fill(*measured);
      },
      [&] {
        if (DocTask* t = measured->SetDocValue(DatasetName(0), "user000000@corp", 1, "x", false))
          t->Discard();
        measured->SaveDoc(dir);
      });
  state.counters["file_MiB"] = static_cast<double>(files.bytes) / (1 << 20);
}

void BM_RawWriteSameBytes(benchmark::State& state) {
  Files& files = SharedFiles();
  std::string data(files.bytes, 'x');
  std::string path = files.dir + "/raw.dat";
  for (auto _ : state) {
    if (!qbase::WriteFileAtomically(path, data, ".tmp")) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * files.bytes);
}

void BM_DocStoreLoad(benchmark::State& state) {
  Files& files = SharedFiles();
  for (auto _ : state) {
    auto store = std::make_unique<DocStore>();
    // Datasets registered first are filled by the load.
    Register(*store);
    if (!store->Load(files.dir, nullptr)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(store->HasDocItem(DatasetName(0), "user000000@corp"));
    state.PauseTiming();  // freeing the store is not part of the load
    store.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * files.bytes);
  state.counters["peak_rss_growth_MiB"] = PeakRssGrowthMiB(nullptr, [&] {
    auto* store = new DocStore;
    Register(*store);
    store->Load(files.dir, nullptr);
  });
  state.counters["file_MiB"] = static_cast<double>(files.bytes) / (1 << 20);
}

void BM_RawReadSameBytes(benchmark::State& state) {
  Files& files = SharedFiles();
  for (auto _ : state) {
    std::string bytes;
    for (const char* name : {"/user.dat", "/local_user.dat"}) {
      int fd = open((files.dir + name).c_str(), O_RDONLY | O_CLOEXEC);
      char buf[65536];
      ssize_t n;
      while ((n = read(fd, buf, sizeof(buf))) > 0) bytes.append(buf, static_cast<size_t>(n));
      close(fd);
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * files.bytes);
  state.counters["peak_rss_growth_MiB"] = PeakRssGrowthMiB(nullptr, [&] {
    auto* bytes = new std::string(files.bytes, '\0');
    benchmark::DoNotOptimize(bytes->data());
  });
}

void BM_NoopPeakRss(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
  state.counters["peak_rss_growth_MiB"] = PeakRssGrowthMiB(nullptr, [] {});
}

}  // namespace

BENCHMARK(BM_DocStoreSave)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawWriteSameBytes)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DocStoreLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawReadSameBytes)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NoopPeakRss)->Iterations(1);
