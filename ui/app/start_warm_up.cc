#include "ui/app/start_warm_up.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>

#include <fontconfig/fontconfig.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

StartWarmUp::StartWarmUp() : thread_([this] { run(); }) {}

StartWarmUp::~StartWarmUp() { wait(); }

void StartWarmUp::applicationMade() {
  std::lock_guard<std::mutex> lock(mutex_);
  application_made_ = true;
  changed_.notify_all();
}

void StartWarmUp::wait() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

namespace {

// OpenSSL's configuration and the digests and cipher the saved logins are
// read with ("users_info", before the login window is made).
void LoadCrypto() {
  if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) return;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest("", 0, digest, &length, EVP_sha256(), nullptr);
  EVP_Digest("", 0, digest, &length, EVP_sha1(), nullptr);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_CIPHER_free(cipher);
}

}  // namespace

void StartWarmUp::run() {
  FcInit();
  LoadCrypto();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return application_made_ || ending_; });
    if (!application_made_) return;
  }
  QFontDatabase::families();
  // A reader asked for a named format with nothing to read tries every
  // plugin, as the GUI thread's first icon file does, and so loads them.
  QBuffer empty;
  QImageReader(&empty, "png").canRead();
}
