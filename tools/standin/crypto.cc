#include "tools/standin/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <mutex>

#include "tools/standin/wire.h"

namespace standin {

namespace {

// Filled once inside EnsureCryptoProviders' call_once and released by UnloadProviders at exit.
OSSL_PROVIDER* g_legacy = nullptr;
OSSL_PROVIDER* g_default = nullptr;

// Runs before OpenSSL's own clean-up, which was registered first.
void UnloadProviders() {
  if (g_legacy) OSSL_PROVIDER_unload(g_legacy);
  if (g_default) OSSL_PROVIDER_unload(g_default);
  g_legacy = g_default = nullptr;
}

}  // namespace

bool EnsureCryptoProviders() {
  // call_once makes concurrent first callers wait for a single load; later calls return the stored
  // result, so a failed load is never retried.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // Default first: once any provider is loaded by hand OpenSSL no longer
    // loads the default one on demand, so a digest or random call on another
    // thread of this process must not fall between the two loads.
    g_default = OSSL_PROVIDER_load(nullptr, "default");
    g_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    std::atexit(UnloadProviders);
    ok = g_legacy != nullptr && g_default != nullptr;
  });
  return ok;
}

// Owns the fetched cipher and its context; both free calls accept null, so a Ctx that was only
// partly built can still be destroyed.
struct Rc4::Ctx {
  EVP_CIPHER_CTX* ctx = nullptr;
  EVP_CIPHER* cipher = nullptr;
  ~Ctx() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }
};

Rc4::Rc4() : ctx_(std::make_unique<Ctx>()) {}
Rc4::~Rc4() = default;

bool Rc4::SetKey(const std::string& key) {
  // Cleared first, so a failed rekey leaves Apply refusing instead of continuing the old stream.
  ready_ = false;
  if (key.empty() || !EnsureCryptoProviders()) return false;
  // The cipher is fetched once per object and kept across rekeys, while the context is rebuilt
  // each time so the key stream restarts from the new key.
  if (!ctx_->cipher) ctx_->cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  if (!ctx_->cipher) return false;
  EVP_CIPHER_CTX_free(ctx_->ctx);
  ctx_->ctx = EVP_CIPHER_CTX_new();
  if (!ctx_->ctx) return false;
  // Two-stage init: the cipher alone first, so the key length can then be set to this key's size,
  // and only then the key bytes themselves.
  if (EVP_EncryptInit_ex2(ctx_->ctx, ctx_->cipher, nullptr, nullptr, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_set_key_length(ctx_->ctx, static_cast<int>(key.size())) != 1) return false;
  if (EVP_EncryptInit_ex2(ctx_->ctx, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          nullptr, nullptr) != 1)
    return false;
  ready_ = true;
  return true;
}

bool Rc4::Apply(char* data, size_t size) {
  if (!ready_) return false;
  size_t done = 0;
  while (done < size) {
    // EVP_EncryptUpdate takes an int length, so the data goes in chunks of at most 2^30 bytes (3
    // GiB takes three calls); RC4 writes exactly as many bytes as it reads, so any other count is
    // treated as failure.
    int chunk = static_cast<int>(std::min<size_t>(size - done, 1 << 30));
    int outl = 0;
    auto* p = reinterpret_cast<unsigned char*>(data + done);
    if (EVP_EncryptUpdate(ctx_->ctx, p, &outl, p, chunk) != 1 || outl != chunk) return false;
    done += static_cast<size_t>(chunk);
  }
  return true;
}

bool Rc4::Apply(std::string* data) { return Apply(data->data(), data->size()); }

size_t RsaModulusBytes(const std::string& modulus_hex) {
  // Accepts at most 4096 hex digits, all of them hex; the byte count follows the value, so 128
  // digits with a nonzero leading digit give 64, while "00ff" gives 1.
  if (modulus_hex.empty() || modulus_hex.size() > 4096) return 0;
  for (char c : modulus_hex)
    if (!isxdigit(static_cast<unsigned char>(c))) return 0;
  BIGNUM* n = nullptr;
  if (!BN_hex2bn(&n, modulus_hex.c_str())) return 0;
  size_t bytes = static_cast<size_t>(BN_num_bytes(n));
  BN_free(n);
  return bytes;
}

bool RsaPublicEncryptRaw(const std::string& modulus_hex, const std::string& block,
                         std::string* out, std::string* error) {
  auto fail = [error](const char* text) {
    if (error) *error = text;
    return false;
  };
  size_t bytes = RsaModulusBytes(modulus_hex);
  if (bytes == 0) return fail("modulus is not hexadecimal");
  // 64 to 512 bytes is 512 to 4096 bits; without padding, the block must fill the modulus exactly.
  if (bytes < 64 || bytes > 512) return fail("modulus size outside 512-4096 bits");
  if (block.size() != bytes) return fail("block size differs from the modulus size");
  EnsureCryptoProviders();

  BIGNUM* n = nullptr;
  BN_hex2bn(&n, modulus_hex.c_str());
  BIGNUM* e = BN_new();
  BN_set_word(e, 65537);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  // Builds a public-only RSA key from n and e through the fromdata parameters.
  EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  bool ok = from && params && EVP_PKEY_fromdata_init(from) == 1 &&
            EVP_PKEY_fromdata(from, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX* enc = ok ? EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr) : nullptr;
  ok = enc && EVP_PKEY_encrypt_init(enc) == 1 &&
       EVP_PKEY_CTX_set_rsa_padding(enc, RSA_NO_PADDING) == 1;
  size_t outlen = 0;
  if (ok) {
    // The output is sized to the modulus, and a shorter result also counts as failure.
    out->assign(bytes, '\0');
    outlen = bytes;
    ok = EVP_PKEY_encrypt(enc, reinterpret_cast<unsigned char*>(out->data()), &outlen,
                          reinterpret_cast<const unsigned char*>(block.data()),
                          block.size()) == 1 &&
         outlen == bytes;
  }
  // Every path reaches these frees, which accept null for steps that never ran.
  EVP_PKEY_CTX_free(enc);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(from);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(e);
  BN_free(n);
  if (!ok) return fail("RSA encryption failed");
  return true;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return "";  // callers refuse to go on without randomness
  return out;
}

std::string Md5Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  return HexLower(std::string(reinterpret_cast<char*>(md), len));
}

std::string Pbkdf2Sha256(const std::string& secret, const std::string& salt,
                         uint32_t iterations, size_t length) {
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), static_cast<int>(iterations),
                        EVP_sha256(), static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    return "";
  return out;
}

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  // Only the contents are compared in fixed time; a difference in length returns at once.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace standin
