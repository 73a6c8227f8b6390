// The whole receive path of the link to the messaging server, from the
// bytes after the key exchange to the services. The input is the stream the
// server would send before its RC4 cipher (the harness enciphers it, so the
// fuzzer steers the plain frames), handed over in two reads cut where the
// first byte says. The link socket deciphers it and cuts frames by their
// length words; the core unpacks and inflates each frame and, logged in,
// dispatches it to the registered services (all of the pre- and post-login
// sets), which read the bodies and store what they read. Each run waits
// until the core thread has handled everything the input produced.
//
// Seeds: biz/service/testdata/receive_path_corpus/ (see the README there).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "base/encrypt/encrypt.h"
#include "base/util/log.h"
#include "biz/core/link_socket.h"
#include "biz/core/vela.h"
#include "biz/core/vela_impl.h"
#include "biz/service/service_sets.h"

namespace {

constexpr char kSessionKey[] = "0123456789abcdef";
// A fresh document store every so many runs keeps memory flat.
constexpr uint64_t kRunsPerStore = 4096;

struct Harness {
  Harness() {
    qbase::Log_Impl::GetInstance()->SetLevel(0);
    char dir[] = "/tmp/zem-fuzz.XXXXXX";
    if (!mkdtemp(dir) || !CreateVela()) abort();
    vela = static_cast<Vela_Impl*>(GetVela());
    vela->SetDataDir(dir);
    vela->SetUser("fuzz0@example.com");
    if (!RegisterPreLoginServices() || !RegisterPostLoginServices()) abort();
    socket.Init("fuzz0@example.com", nullptr);
    socket.SetCallback(vela);
  }

  // Every task posted so far, and what those posted, has run.
  void Drain() {
    for (int pass = 0; pass < 2; ++pass) {
      auto done = std::make_shared<std::promise<void>>();
      std::future<void> finished = done->get_future();
      vela->PostTask([done] { done->set_value(); });
      finished.wait();
    }
  }

  Vela_Impl* vela = nullptr;
  LinkSocket socket;
  uint64_t runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness();  // lives for the process
  if (++h->runs % kRunsPerStore == 0)
    h->vela->SetUser((h->runs / kRunsPerStore) % 2 ? "fuzz1@example.com" : "fuzz0@example.com");
  h->vela->SetLoggedIn(true);  // a bad length word closed the last stream
  h->socket.StartStreamForTesting(kSessionKey);

  qbase::Encrypt_Impl server_cipher;
  server_cipher.SetMethod(qbase::ENCRYPT_RC4);
  server_cipher.SetEncryptKey(kSessionKey);
  std::string sealed;
  if (size > 0) server_cipher.Encrypt(reinterpret_cast<const char*>(data), size, sealed);
  const size_t cut = size > 0 ? static_cast<size_t>(data[0]) * sealed.size() / 256 : 0;
  if (h->socket.ReceiveForTesting(sealed.data(), cut))
    h->socket.ReceiveForTesting(sealed.data() + cut, sealed.size() - cut);
  h->Drain();
  return 0;
}
