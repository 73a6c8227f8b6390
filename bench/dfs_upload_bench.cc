// A 256 MiB upload with dfs::Nmmp::UploadData to the stand-in file service
// on loopback. Only the data transfer is timed; verify and preparesend are
// set-up. The baselines live in standin_file_bench.cc: the same bytes through
// a plain loopback socket (BM_PlainLoopbackCopy256MiB), the protocol's
// stop-and-wait floor and a raw client's upload. Run them in one go:
//   zem_bench --benchmark_filter='256MiB|NmmpUploadData'
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "dfs/net/base_tcp_socket.h"
#include "dfs/nmmp/nmmp.h"
#include "tools/standin/crypto.h"
#include "tools/standin/standin.h"

namespace {

constexpr size_t kTotal = 256u << 20;
const char kUser[] = "bench@files.zem";
const char kProduct[] = "vela.personal";

std::string Data() {
  std::string s(kTotal, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < kTotal; ++i) {
    x = x * 1103515245u + 12345;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

void BM_NmmpUploadData(benchmark::State& state) {
  dfs::SetNetworkCheckHost("");
  standin::Standin server;
  server.accounts().AddAccount(kUser, "pw", 1000);
  // The stand-in keeps its store (and the source file lies) in memory when
  // it can, so that its disk is not what is measured.
  const std::string scratch =
      (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
      std::string("/zem_dfs_bench_") + std::to_string(getpid());
  std::filesystem::create_directories(scratch + "/store");
  standin::StandinOptions options;
  options.file_capacity = 4ull << 30;
  options.file_store = scratch + "/store";
  std::string error;
  if (!server.Start(options, &error)) {
    std::filesystem::remove_all(scratch);
    state.SkipWithError(error.c_str());
    return;
  }
  server.files().SetRecording(false);
  const std::string data = Data();
  const std::string md5 = standin::Md5Hex(data);
  const std::string path = scratch + "/source.bin";
  std::ofstream(path, std::ios::binary) << data;
  std::atomic<bool> go{true};

  for (auto _ : state) {
    state.PauseTiming();
    dfs::INmmpProtocol* nmmp = new dfs::Nmmp;
    std::string cid;
    dfs::DfsVerifyInfo verify;
    dfs::DfsUploadInfo info;
    bool ready = nmmp->Init(false) == 0 &&
                 nmmp->Connect("127.0.0.1", server.file_port(), nullptr, &go) == 0 &&
                 nmmp->Verify(4, kProduct, kUser, standin::Md5Hex("pw"), "", &cid, "", &verify,
                              &go) == 0 &&
                 nmmp->PrepareUploadFile(kProduct, "bench.bin", kTotal, md5, path, &go, &info) == 0 &&
                 info.existlen == 0;
    state.ResumeTiming();
    int32_t result = ready ? nmmp->UploadData(path, kTotal, &info, nullptr, &go, &error) : -1;
    state.PauseTiming();
    if (result != 0) state.SkipWithError(("upload failed: " + std::to_string(result)).c_str());
    std::map<std::string, bool> deleted;
    nmmp->DeleteFiles(kProduct, {info.uri}, &go, &deleted, false);  // the next round uploads again
    nmmp->Release();
    state.ResumeTiming();
  }
  server.Stop();
  std::filesystem::remove_all(scratch);
  dfs::SetNetworkCheckHost(dfs::kDefaultNetworkCheckHost);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_NmmpUploadData)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
