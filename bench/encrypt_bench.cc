// Encryption facade against raw OpenSSL EVP calls doing the same work.
// Compare each Wrapper row with the Raw row of the same size.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "base/encrypt/encrypt.h"

namespace {

const std::string kKey = "0123456789abcdef";

struct Facade {
  // Each Facade owns one Encrypt_Impl: the constructor's AddRef pairs with Release in the
  // destructor, and the same key is set for both directions.
  qbase::Encrypt_Impl* impl = new qbase::Encrypt_Impl;
  explicit Facade(int method) {
    impl->AddRef();
    impl->SetMethod(method);
    impl->SetEncryptKey(kKey);
    impl->SetDecryptKey(kKey);
  }
  ~Facade() { impl->Release(); }
};

void BM_Rc4_Wrapper(benchmark::State& state) {
  Facade e(qbase::ENCRYPT_RC4);
  std::string data(state.range(0), 'a');
  for (auto _ : state) {
    e.impl->Encrypt(data);  // in place, as the link uses it
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Rc4_Raw(benchmark::State& state) {
  qbase::LoadLegacyCryptoProvider();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The context is keyed once, before the loop, so each iteration carries on one RC4 keystream and
  // only EVP_EncryptUpdate is timed.
  EVP_EncryptInit_ex2(ctx, cipher, reinterpret_cast<const unsigned char*>(kKey.data()), nullptr,
                      nullptr);
  std::vector<unsigned char> data(state.range(0), 'a');
  for (auto _ : state) {
    int n = 0;
    // The input and output buffers are the same, and RC4 is a stream cipher, so n ends up equal to
    // data.size().
    EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

void BM_Aes128Ecb_Wrapper(benchmark::State& state) {
  Facade e(qbase::ENCRYPT_AES128_ECB);
  const std::string plain(state.range(0), 'a');
  std::string out;
  for (auto _ : state) {
    e.impl->Encrypt(plain.data(), plain.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Aes128Ecb_Raw(benchmark::State& state) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const std::vector<unsigned char> plain(state.range(0), 'a');
  // ECB with default padding adds up to one 16-byte block. Every size registered below is a
  // multiple of 16, so a full padding block is added each time: 64 bytes in gives 80 bytes out.
  std::vector<unsigned char> out(plain.size() + 16);
  const auto* key = reinterpret_cast<const unsigned char*>(kKey.data());
  for (auto _ : state) {
    int n1 = 0, n2 = 0;
    // EncryptFinal_ex ends the operation, so the context is keyed again each iteration and key
    // setup is part of the timed work.
    EVP_EncryptInit_ex2(ctx, cipher, key, nullptr, nullptr);
    EVP_EncryptUpdate(ctx, out.data(), &n1, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

// Each Arg gives its own row with the same byte count per iteration, so a Raw row lines up with
// the Wrapper row of the same size.
BENCHMARK(BM_Rc4_Raw)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_Rc4_Wrapper)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_Aes128Ecb_Raw)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_Aes128Ecb_Wrapper)->Arg(64)->Arg(1024)->Arg(16384);

}  // namespace
