/*
 * Implements the encryption facade on OpenSSL 3. Encrypt_Impl keeps a map of method objects keyed
 * by numeric id, creates one on the first SetMethod for an id, and forwards every call to the
 * current one. Each method class wraps one kind of algorithm: identity, a stream cipher with
 * persistent contexts, an ECB block cipher re-keyed on every call, a digest, or 512-bit RSA built
 * from raw key numbers. The string and in-place forms of Encrypt and Decrypt in the base class
 * reduce to the pointer-and-length forms. Ciphers and digests are fetched by name from the default
 * and legacy providers, which Encrypt_Impl's constructor loads once per process; the method object
 * then owns and frees what was fetched.
 */
#include "base/encrypt/encrypt.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/util/log.h"
#include "base/util/string_util.h"

namespace qbase {

namespace {

// EVP update calls take an int length; larger inputs go through in slices.
constexpr size_t kMaxUpdate = size_t{1} << 30;

// Maps cipher ids to OpenSSL fetch names. Any other id yields null, and CreateMethod then tries it
// as a digest.
const char* CipherName(int method) {
  switch (method) {
    case ENCRYPT_RC4: return "RC4";
    case ENCRYPT_RC2_ECB: return "RC2-ECB";
    case ENCRYPT_CAST5_ECB: return "CAST5-ECB";
    case ENCRYPT_AES128_ECB: return "AES-128-ECB";
    case ENCRYPT_AES192_ECB: return "AES-192-ECB";
    case ENCRYPT_AES256_ECB: return "AES-256-ECB";
    case ENCRYPT_DES_ECB: return "DES-ECB";
    default: return nullptr;
  }
}

// Digests this OpenSSL still has; MD2, SHA-0, DSS and DSS1 are gone and get
// no name, so those methods are refused instead of being imitated.
const char* DigestName(int method) {
  switch (method) {
    case ENCRYPT_HASH_MD4: return "MD4";
    case ENCRYPT_HASH_MD5: return "MD5";
    case ENCRYPT_HASH_SHA1: return "SHA1";
    default: return nullptr;
  }
}

// Gives the raw 16-byte MD5, or an empty string when OpenSSL fails; RandomKey catches that case by
// checking the size.
std::string Md5(const void* data, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data, length, digest, &n, EVP_md5(), nullptr) != 1) return std::string();
  return std::string(reinterpret_cast<char*>(digest), n);
}

// 16 random bytes: the MD5 of 32 bytes from OpenSSL's self-seeding generator.
bool RandomKey(std::string& key) {
  unsigned char random[32];
  if (RAND_bytes(random, sizeof(random)) != 1) return false;
  key = Md5(random, sizeof(random));
  // Wipes the seed bytes so they do not stay on the stack after the key is derived.
  OPENSSL_cleanse(random, sizeof(random));
  return key.size() == 16;
}

// The symmetric methods hand out one random key for both directions.
bool RandomSharedKey(std::string& key1, std::string& key2) {
  // key2 is a plain copy, so both directions use the same 16 bytes.
  if (!RandomKey(key1)) return false;
  key2 = key1;
  return true;
}

// Frees the held pointer with the given function when it leaves scope, so early returns need no
// clean-up. Copying is deleted so the pointer is freed only once; class template argument
// deduction picks T and Free from the constructor arguments.
template <typename T, typename Free>
struct Owned {
  T* p = nullptr;
  Free free;
  explicit Owned(T* q, Free f) : p(q), free(f) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { if (p) free(p); }
};

}  // namespace

namespace {

// The providers loaded below, unloaded at exit.
OSSL_PROVIDER* g_default_provider = nullptr;
OSSL_PROVIDER* g_legacy_provider = nullptr;

// Unloads legacy before default and nulls both pointers, so a second call does nothing.
void UnloadCryptoProviders() {
  if (g_legacy_provider) OSSL_PROVIDER_unload(g_legacy_provider);
  if (g_default_provider) OSSL_PROVIDER_unload(g_default_provider);
  g_legacy_provider = g_default_provider = nullptr;
}

}  // namespace

bool LoadLegacyCryptoProvider() {
  // Loading any provider explicitly stops OpenSSL from loading the default
  // one on demand, so both are loaded here. They stay for the process and
  // are unloaded at its exit; OpenSSL registered its own clean-up when it
  // started, before this, so ours runs first.
  static const bool loaded = [] {
    g_default_provider = OSSL_PROVIDER_load(nullptr, "default");
    g_legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
    std::atexit(UnloadCryptoProviders);
    if (!g_default_provider || !g_legacy_provider)
      ZLOG(kLogError, "OpenSSL legacy provider could not be loaded");
    // True needs both providers. The static caches a failure too, so later calls cannot retry the
    // load.
    return g_default_provider != nullptr && g_legacy_provider != nullptr;
  }();
  return loaded;
}

// Example: a 3-byte key with AES-256's length 32 becomes its 16-byte MD5, then 32 hex characters,
// used whole. With AES-192 (24) the same hex is cut to 24, and with DES (8) the raw MD5 is cut to
// 8. A 20-byte key skips the MD5 and is cut to 16 for AES-128.
std::string NormalizeEncryptKey(const std::string& key, size_t length) {
  std::string k = key.size() < 16 ? Md5(key.data(), key.size()) : key;
  // The hex loop runs only for lengths above 16, so shorter keys stay binary. Each pass doubles
  // the size.
  if (length > 16) {
    while (k.size() < length) k = BinaryToHexString(k);
  }
  if (k.size() > length) k.resize(length);
  return k;
}

// ---------------------------------------------------------------------------
// Shared forms of EncryptMethodInterface.

bool EncryptMethodInterface::Encrypt(std::string& data) {
  // Copies the input first, because the three-argument form may resize or clear out before reading
  // it, and out is data itself.
  const std::string in(data);
  return Encrypt(in.data(), in.size(), data);
}

bool EncryptMethodInterface::Decrypt(std::string& data) {
  const std::string in(data);
  return Decrypt(in.data(), in.size(), data);
}

bool EncryptMethodInterface::Encrypt(const std::string& in, std::string& out) {
  // When in and out are the same object, the call goes through the in-place form, which copies
  // before writing.
  if (&in == &out) return Encrypt(out);
  return Encrypt(in.data(), in.size(), out);
}

bool EncryptMethodInterface::Decrypt(const std::string& in, std::string& out) {
  if (&in == &out) return Decrypt(out);
  return Decrypt(in.data(), in.size(), out);
}

// ---------------------------------------------------------------------------
// Method classes.

template <EncryptMethod M>
class Dummy_Encrypt : public EncryptMethodInterface {
 public:
  using EncryptMethodInterface::Decrypt;
  using EncryptMethodInterface::Encrypt;
  // Identity method: keys are ignored, data passes through unchanged, and the in-place forms leave
  // data as it is.
  bool SetEncryptKey(const std::string&) override { return true; }
  bool SetDecryptKey(const std::string&) override { return true; }
  int GetMethod() override { return M; }
  bool Encrypt(std::string&) override { return true; }
  bool Decrypt(std::string&) override { return true; }
  bool Encrypt(const void* data, size_t length, std::string& out) override {
    out.assign(static_cast<const char*>(data), length);
    return true;
  }
  bool Decrypt(const void* data, size_t length, std::string& out) override {
    out.assign(static_cast<const char*>(data), length);
    return true;
  }
  // Returns a fixed three-letter key for both outputs; it has no effect here because the key
  // setters ignore their argument.
  bool CreateKey(std::string& key1, std::string& key2) override {
    key1 = "kpx";
    key2 = "kpx";
    return true;
  }
  bool SetOption(int) override { return false; }
};

// Stream cipher: one context per direction, kept open so that the key stream
// continues from call to call.
template <EncryptMethod M>
class Openssl_Encrypt_Stream : public EncryptMethodInterface {
 public:
  using EncryptMethodInterface::Decrypt;
  using EncryptMethodInterface::Encrypt;

  // Takes ownership of cipher. Either context may be null if allocation fails; InitContext then
  // reports false.
  explicit Openssl_Encrypt_Stream(EVP_CIPHER* cipher)
      : cipher_(cipher), encrypt_ctx_(EVP_CIPHER_CTX_new()), decrypt_ctx_(EVP_CIPHER_CTX_new()) {}
  ~Openssl_Encrypt_Stream() override {
    EVP_CIPHER_CTX_free(encrypt_ctx_);
    EVP_CIPHER_CTX_free(decrypt_ctx_);
    EVP_CIPHER_free(cipher_);
    // key_ holds the normalised key from the most recent setter, for either direction. It is wiped
    // before the string frees it.
    OPENSSL_cleanse(key_.data(), key_.size());
  }

  bool SetEncryptKey(const std::string& key) override {
    return InitContext(key, encrypt_ctx_, &encrypt_ready_);
  }
  bool SetDecryptKey(const std::string& key) override {
    return InitContext(key, decrypt_ctx_, &decrypt_ready_);
  }
  int GetMethod() override { return M; }

  // Works in place without going through Process: the context reads and writes the same buffer,
  // and each output byte comes from exactly one input byte.
  bool Encrypt(std::string& data) override {
    return encrypt_ready_ && Run(encrypt_ctx_, data.data(), data.size(), data.data());
  }
  bool Decrypt(std::string& data) override {
    return decrypt_ready_ && Run(decrypt_ctx_, data.data(), data.size(), data.data());
  }
  bool Encrypt(const void* data, size_t length, std::string& out) override {
    return Process(encrypt_ctx_, encrypt_ready_, data, length, out);
  }
  bool Decrypt(const void* data, size_t length, std::string& out) override {
    return Process(decrypt_ctx_, decrypt_ready_, data, length, out);
  }
  bool CreateKey(std::string& key1, std::string& key2) override {
    return RandomSharedKey(key1, key2);
  }
  bool SetOption(int) override { return false; }

 private:
  // Re-keying resets the context, so the key stream starts again from its beginning. ready stays
  // false after any failure, so later calls refuse. The encrypt flag is 1 for both contexts,
  // because a stream cipher combines data with the same key stream in both directions.
  bool InitContext(const std::string& key, EVP_CIPHER_CTX* ctx, bool* ready) {
    *ready = false;
    if (!ctx || !cipher_) return false;
    key_ = NormalizeEncryptKey(key, EVP_CIPHER_get_key_length(cipher_));
    EVP_CIPHER_CTX_reset(ctx);
    *ready = EVP_CipherInit_ex2(ctx, cipher_, reinterpret_cast<const unsigned char*>(key_.data()),
                                nullptr, 1, nullptr) == 1;
    return *ready;
  }

  bool Process(EVP_CIPHER_CTX* ctx, bool ready, const void* data, size_t length, std::string& out) {
    // An unkeyed context would hand back no ciphertext at all.
    if (!ready) return false;
    const auto* in = static_cast<const unsigned char*>(data);
    // When out already is the input buffer and is long enough, it is only shrunk and then
    // processed in place.
    if (out.data() == reinterpret_cast<const char*>(in) && out.size() >= length) {
      out.resize(length);
      return Run(ctx, out.data(), length, out.data());
    }
    out.resize(length);
    return Run(ctx, in, length, out.data());
  }

  // Feeds the input in slices of at most kMaxUpdate bytes, because EVP_CipherUpdate takes an int
  // length. A stream cipher returns as many bytes as it is given, so any other count counts as
  // failure. The context advances with each slice, so the key stream continues across slices and
  // across calls.
  static bool Run(EVP_CIPHER_CTX* ctx, const void* in, size_t length, char* out) {
    const auto* src = static_cast<const unsigned char*>(in);
    auto* dst = reinterpret_cast<unsigned char*>(out);
    while (length > 0) {
      const size_t n = length < kMaxUpdate ? length : kMaxUpdate;
      int written = 0;
      if (EVP_CipherUpdate(ctx, dst, &written, src, static_cast<int>(n)) != 1 ||
          static_cast<size_t>(written) != n)
        return false;
      src += n;
      dst += n;
      length -= n;
    }
    return true;
  }

  EVP_CIPHER* cipher_;
  std::string key_;
  EVP_CIPHER_CTX* encrypt_ctx_;
  EVP_CIPHER_CTX* decrypt_ctx_;
  // Set only by a successful InitContext. Every operation checks the flag for its own direction
  // first.
  bool encrypt_ready_ = false;
  bool decrypt_ready_ = false;
};

// ECB block cipher with standard padding; one key for both directions and
// nothing kept between calls.
template <EncryptMethod M>
class Openssl_Encrypt_Symmetry_Key : public EncryptMethodInterface {
 public:
  using EncryptMethodInterface::Decrypt;
  using EncryptMethodInterface::Encrypt;

  // Takes ownership of cipher. The single context is initialised again on every operation, so
  // encrypt and decrypt calls can be mixed in any order.
  explicit Openssl_Encrypt_Symmetry_Key(EVP_CIPHER* cipher)
      : cipher_(cipher), ctx_(EVP_CIPHER_CTX_new()) {}
  ~Openssl_Encrypt_Symmetry_Key() override {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
    OPENSSL_cleanse(key_.data(), key_.size());
  }

  // Only stores the normalised key; a bad key shows up on the next Encrypt or Decrypt. Both
  // setters write the same key_, so the last one set applies to both directions.
  bool SetEncryptKey(const std::string& key) override {
    key_ = NormalizeEncryptKey(key, EVP_CIPHER_get_key_length(cipher_));
    return true;
  }
  bool SetDecryptKey(const std::string& key) override { return SetEncryptKey(key); }
  int GetMethod() override { return M; }
  bool Encrypt(const void* data, size_t length, std::string& out) override {
    return Run(1, data, length, out);
  }
  bool Decrypt(const void* data, size_t length, std::string& out) override {
    return Run(0, data, length, out);
  }
  bool CreateKey(std::string& key1, std::string& key2) override {
    return RandomSharedKey(key1, key2);
  }
  bool SetOption(int) override { return false; }

 private:
  // The length limit keeps length plus one padding block within int, both for EVP_CipherUpdate and
  // for the resize below.
  bool Run(int enc, const void* data, size_t length, std::string& out) {
    // Without a key OpenSSL would read key bytes that are not there.
    if (!ctx_ || key_.empty() || length > static_cast<size_t>(INT_MAX) - 64 ||
        EVP_CipherInit_ex2(ctx_, cipher_, reinterpret_cast<const unsigned char*>(key_.data()),
                           nullptr, enc, nullptr) != 1) {
      out.clear();
      return false;
    }
    // Every byte kept is overwritten; resizing a reused buffer in place
    // spares zero-filling it first.
    out.resize(length + EVP_CIPHER_get_block_size(cipher_));
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    // Padding adds between one byte and one full block, so the buffer reserved above is always
    // large enough. With AES's 16-byte blocks, 20 bytes encrypt to 32 and 32 bytes encrypt to 48.
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx_, dst, &n1, static_cast<const unsigned char*>(data),
                         static_cast<int>(length)) != 1 ||
        EVP_CipherFinal_ex(ctx_, dst + n1, &n2) != 1) {
      out.clear();
      return false;
    }
    // On decrypt, n1 + n2 leaves out the removed padding, so 48 bytes of AES ciphertext from a
    // 32-byte input give back 32 bytes.
    out.resize(static_cast<size_t>(n1) + n2);
    return true;
  }

  EVP_CIPHER* cipher_;
  EVP_CIPHER_CTX* ctx_;
  std::string key_;
};

// Treats a digest as a method: Encrypt yields the raw digest (16 bytes for MD5, 20 for SHA1) and
// takes ownership of md. Keys are ignored, and Decrypt and CreateKey always fail.
template <EncryptMethod M>
class Openssl_Encrypt_Hash : public EncryptMethodInterface {
 public:
  using EncryptMethodInterface::Decrypt;
  using EncryptMethodInterface::Encrypt;

  explicit Openssl_Encrypt_Hash(EVP_MD* md) : md_(md) {}
  ~Openssl_Encrypt_Hash() override { EVP_MD_free(md_); }

  bool SetEncryptKey(const std::string&) override { return true; }
  bool SetDecryptKey(const std::string&) override { return true; }
  int GetMethod() override { return M; }
  bool Encrypt(const void* data, size_t length, std::string& out) override {
    out.clear();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data, length, digest, &n, md_, nullptr) != 1) return false;
    out.append(reinterpret_cast<char*>(digest), n);
    return true;
  }
  bool Decrypt(const void*, size_t, std::string&) override { return false; }
  bool CreateKey(std::string&, std::string&) override { return false; }
  bool SetOption(int) override { return false; }

 private:
  EVP_MD* md_;
};

// 512-bit RSA. Key blobs: uint32 little-endian length + big-endian bytes of
// the modulus, then of the public exponent, then (private form only) of the
// private exponent.
class IEncryptRSAImpl : public EncryptMethodInterface {
 public:
  using EncryptMethodInterface::Decrypt;
  using EncryptMethodInterface::Encrypt;

  IEncryptRSAImpl() = default;
  ~IEncryptRSAImpl() override {
    ClearKeys();
  }

  // Reads the modulus, then the exponent; bytes left after them are ignored. The old keys are
  // dropped only after both numbers parse, so a bad blob leaves the old key in place. A public key
  // also drops any private exponent, so Decrypt fails until SetDecryptKey is called.
  bool SetEncryptKey(const std::string& key) override {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    size_t pos = 0;
    if (!ReadNumber(key, &pos, &n) || !ReadNumber(key, &pos, &e)) {
      BN_free(n);
      return false;
    }
    ClearKeys();
    n_ = n;
    e_ = e;
    return true;
  }

  // Works like SetEncryptKey, with the private exponent read as a third number from the same blob.
  bool SetDecryptKey(const std::string& key) override {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    BIGNUM* d = nullptr;
    size_t pos = 0;
    if (!ReadNumber(key, &pos, &n) || !ReadNumber(key, &pos, &e) || !ReadNumber(key, &pos, &d)) {
      BN_free(n);
      BN_free(e);
      return false;
    }
    ClearKeys();
    n_ = n;
    e_ = e;
    d_ = d;
    return true;
  }

  int GetMethod() override { return ENCRYPT_RSA; }

  // With a 512-bit key, size is 64. PKCS#1 blocks carry 53 bytes, OAEP blocks 22, and unpadded
  // blocks exactly 64, where the input must be a whole multiple of 64. For example, 100 bytes
  // under PKCS#1 split into 53 and 47 and give 128 bytes. Options 2 and 5 get no overhead here,
  // and OpenSSL decides in RunBlocks whether that padding works.
  bool Encrypt(const void* data, size_t length, std::string& out) override {
    out.clear();
    if (!n_ || !e_ || length == 0) return false;
    EVP_PKEY* key = PublicKey();
    if (!key) return false;
    const size_t size = EVP_PKEY_get_size(key);
    size_t overhead = 0;
    bool remainder_allowed = false;
    if (padding_ == RSA_PKCS1_PADDING) {
      overhead = RSA_PKCS1_PADDING_SIZE;
      remainder_allowed = true;
    } else if (padding_ == RSA_PKCS1_OAEP_PADDING) {
      // OAEP with SHA-1 takes at most size - 2 * 20 - 2 bytes.
      overhead = 42;
      remainder_allowed = true;
    }
    // A key (from the other side) too small to carry one byte per block.
    if (size <= overhead) return false;
    const size_t block = size - overhead;
    if (!remainder_allowed && length % block != 0) return false;
    return RunBlocks(key, true, static_cast<const unsigned char*>(data), length, block, out);
  }

  // Each 64-byte ciphertext block is decrypted on its own and the plaintexts are appended, so the
  // 128 bytes above give back the original 100.
  bool Decrypt(const void* data, size_t length, std::string& out) override {
    out.clear();
    if (!n_ || !e_ || !d_ || length == 0) return false;
    EVP_PKEY* key = PrivateKey();
    if (!key) return false;
    const size_t size = EVP_PKEY_get_size(key);
    if (length % size != 0) return false;
    return RunBlocks(key, false, static_cast<const unsigned char*>(data), length, size, out);
  }

  // Generates a 512-bit key pair and makes it the current key. key1 holds the modulus and
  // exponent; key2 is key1 followed by the private exponent. SetEncryptKey(key1) and
  // SetDecryptKey(key2) on another object rebuild the same key.
  bool CreateKey(std::string& key1, std::string& key2) override {
    Owned ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* pkey = nullptr;
    if (!ctx.p || EVP_PKEY_keygen_init(ctx.p) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.p, 512) != 1 || EVP_PKEY_generate(ctx.p, &pkey) != 1)
      return false;
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    BIGNUM* d = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e) != 1 ||
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d) != 1) {
      BN_free(n);
      BN_free(e);
      BN_clear_free(d);
      EVP_PKEY_free(pkey);
      return false;
    }
    // The old keys are dropped only after every number has been read. The generated EVP key is
    // kept, and its numbers are owned separately from it.
    ClearKeys();
    n_ = n;
    e_ = e;
    d_ = d;
    // The generated key carries its CRT factors: use it for both directions.
    private_key_ = pkey;
    key1.clear();
    WriteNumber(n_, key1);
    WriteNumber(e_, key1);
    key2 = key1;
    WriteNumber(d_, key2);
    return true;
  }

  // Any value is stored and reported as accepted; a padding OpenSSL cannot use fails only later,
  // in RunBlocks.
  bool SetOption(int option) override {
    padding_ = option;
    return true;
  }

 private:
  // Frees the cached EVP keys together with the numbers, so no cache outlives the numbers it was
  // built from. The private exponent is zeroed as it is freed.
  void ClearKeys() {
    EVP_PKEY_free(public_key_);
    EVP_PKEY_free(private_key_);
    public_key_ = private_key_ = nullptr;
    BN_free(n_);
    BN_free(e_);
    BN_clear_free(d_);
    n_ = e_ = d_ = nullptr;
  }

  // Reads a 4-byte little-endian length at *pos, then that many big-endian bytes, and moves *pos
  // past them. It rejects a blob too short for the prefix or the body, and any number longer than
  // 4096 bytes. Example: 03 00 00 00 01 00 01 reads 65537 and moves *pos by 7.
  static bool ReadNumber(const std::string& blob, size_t* pos, BIGNUM** out) {
    if (blob.size() - *pos < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(blob.data()) + *pos;
    const uint32_t length = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
    if (blob.size() - *pos - 4 < length || length > 4096) return false;
    *out = BN_bin2bn(p + 4, static_cast<int>(length), nullptr);
    *pos += 4 + length;
    return *out != nullptr;
  }

  // Does the inverse of ReadNumber: the length prefix with its lowest byte first, then the minimal
  // big-endian bytes, so 65537 becomes 03 00 00 00 01 00 01.
  static void WriteNumber(const BIGNUM* bn, std::string& out) {
    const int length = BN_num_bytes(bn);
    const char prefix[4] = {static_cast<char>(length), static_cast<char>(length >> 8),
                            static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
    out.append(prefix, 4);
    const size_t at = out.size();
    out.resize(at + length);
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data() + at));
  }

  // Builds an EVP key from the stored numbers alone, without CRT factors; with_private adds the
  // private exponent and asks for a key pair. Returns null on any failure, and Owned frees the
  // builder, parameters and context on every path.
  EVP_PKEY* BuildKey(bool with_private) const {
    Owned bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!bld.p || OSSL_PARAM_BLD_push_BN(bld.p, OSSL_PKEY_PARAM_RSA_N, n_) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.p, OSSL_PKEY_PARAM_RSA_E, e_) != 1 ||
        (with_private && OSSL_PARAM_BLD_push_BN(bld.p, OSSL_PKEY_PARAM_RSA_D, d_) != 1))
      return nullptr;
    Owned params(OSSL_PARAM_BLD_to_param(bld.p), OSSL_PARAM_free);
    Owned ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* pkey = nullptr;
    if (!params.p || !ctx.p || EVP_PKEY_fromdata_init(ctx.p) != 1 ||
        EVP_PKEY_fromdata(ctx.p, &pkey, with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.p) != 1)
      return nullptr;
    return pkey;
  }

  // Uses the private key when there is one, since it also holds the public part. Otherwise it
  // builds a public-only key and caches it until ClearKeys.
  EVP_PKEY* PublicKey() {
    if (private_key_) return private_key_;
    if (!public_key_) public_key_ = BuildKey(false);
    return public_key_;
  }

  EVP_PKEY* PrivateKey() {
    if (!private_key_) private_key_ = BuildKey(true);
    return private_key_;
  }

  // A fresh context per call applies padding_ as it is set now. Each block of up to block input
  // bytes is written into a key-sized slot appended to out, and the slot is then cut to the bytes
  // actually written. On any failure out is emptied. The input steps by block, so only the last
  // block can be shorter.
  bool RunBlocks(EVP_PKEY* key, bool encrypt, const unsigned char* in, size_t length,
                 size_t block, std::string& out) {
    Owned ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
    if (!ctx.p) return false;
    if ((encrypt ? EVP_PKEY_encrypt_init(ctx.p) : EVP_PKEY_decrypt_init(ctx.p)) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.p, padding_) <= 0)
      return false;
    const size_t size = EVP_PKEY_get_size(key);
    for (size_t at = 0; at < length; at += block) {
      const size_t n = length - at < block ? length - at : block;
      const size_t base = out.size();
      out.resize(base + size);
      size_t written = size;
      auto* dst = reinterpret_cast<unsigned char*>(out.data() + base);
      const int rc = encrypt ? EVP_PKEY_encrypt(ctx.p, dst, &written, in + at, n)
                             : EVP_PKEY_decrypt(ctx.p, dst, &written, in + at, n);
      if (rc != 1) {
        out.clear();
        return false;
      }
      out.resize(base + written);
    }
    return true;
  }

  BIGNUM* n_ = nullptr;
  BIGNUM* e_ = nullptr;
  BIGNUM* d_ = nullptr;
  EVP_PKEY* public_key_ = nullptr;
  EVP_PKEY* private_key_ = nullptr;
  // PKCS#1 padding by default; SetOption replaces it.
  int padding_ = RSA_PKCS1_PADDING;
};

// ---------------------------------------------------------------------------
// Encrypt_Impl

Encrypt_Impl::Encrypt_Impl() {
  // Loads the providers before any method fetches its algorithm. The result is ignored; a missing
  // algorithm shows up later as a failed CreateMethod.
  LoadLegacyCryptoProvider();
  // Lists the ids CreateMethod accepts; only a key's presence is checked. The list holds every
  // EncryptMethod id, including digests this OpenSSL lacks, which CreateMethod refuses with a log
  // message.
  for (int id : {0, 300, 1, 10, 13, 14, 15, 16, 17, 100, 101, 102, 103, 104, 105, 106})
    supported_methods_[id] = 1;
}

Encrypt_Impl::~Encrypt_Impl() = default;

bool Encrypt_Impl::SetEncryptKey(const std::string& key) {
  return current_method_.get() && current_method_.get()->SetEncryptKey(key);
}
bool Encrypt_Impl::SetDecryptKey(const std::string& key) {
  return current_method_.get() && current_method_.get()->SetDecryptKey(key);
}
// Without a method it returns 0, the same value that ENCRYPT_NONE reports.
int Encrypt_Impl::GetMethod() {
  return current_method_.get() ? current_method_.get()->GetMethod() : 0;
}
bool Encrypt_Impl::Encrypt(std::string& data) {
  return current_method_.get() && current_method_.get()->Encrypt(data);
}
bool Encrypt_Impl::Decrypt(std::string& data) {
  return current_method_.get() && current_method_.get()->Decrypt(data);
}
bool Encrypt_Impl::Encrypt(const std::string& in, std::string& out) {
  return current_method_.get() && current_method_.get()->Encrypt(in, out);
}
bool Encrypt_Impl::Decrypt(const std::string& in, std::string& out) {
  return current_method_.get() && current_method_.get()->Decrypt(in, out);
}
bool Encrypt_Impl::Encrypt(const void* data, size_t length, std::string& out) {
  return current_method_.get() && current_method_.get()->Encrypt(data, length, out);
}
bool Encrypt_Impl::Decrypt(const void* data, size_t length, std::string& out) {
  return current_method_.get() && current_method_.get()->Decrypt(data, length, out);
}
bool Encrypt_Impl::CreateKey(std::string& key1, std::string& key2) {
  return current_method_.get() && current_method_.get()->CreateKey(key1, key2);
}
bool Encrypt_Impl::SetOption(int option) {
  return current_method_.get() && current_method_.get()->SetOption(option);
}

// A registered method is reused with its keys and stream position intact, so switching back to an
// id continues where it stopped. A new object gets one reference from current_method_ and another
// from the map.
bool Encrypt_Impl::SetMethod(int method) {
  auto it = methods_.find(method);
  if (it != methods_.end()) {
    current_method_ = it->second;
    return true;
  }
  EncryptMethodInterface* created = CreateMethod(method);
  if (!created) return false;
  current_method_ = created;
  RegisterMethod(created);
  return true;
}

// Appends without clearing the list; std::map gives the ids in ascending order.
void Encrypt_Impl::GetRegisteredMethods(std::list<int>& methods) {
  for (const auto& entry : methods_) methods.push_back(entry.first);
}

// Stored under the method's own GetMethod value. The replaced object stays alive while
// current_method_ still refers to it.
bool Encrypt_Impl::RegisterMethod(EncryptMethodInterface* method) {
  if (!method) return false;
  methods_[method->GetMethod()] = method;
  return true;
}

// Removing an absent id is not an error. The current method keeps its own reference and stays
// usable, but the next SetMethod for that id creates a fresh object with no keys.
bool Encrypt_Impl::UnregisterMethod(int method) {
  methods_.erase(method);
  return true;
}

// Example: id 2 is not in supported_methods_ and yields null without a log message. Id 100 is
// supported but has no cipher or digest name, so it reaches the final log. A fetched cipher or
// digest passes to the new object, which frees it.
EncryptMethodInterface* Encrypt_Impl::CreateMethod(int method) {
  if (supported_methods_.find(method) == supported_methods_.end()) return nullptr;
  switch (method) {
    case ENCRYPT_NONE:
      return new Dummy_Encrypt<ENCRYPT_NONE>;
    case ENCRYPT_RSA:
      return new IEncryptRSAImpl;
    default:
      break;
  }
  if (const char* name = CipherName(method)) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!cipher) {
      ZLOG(kLogError, "encrypt method %d: cipher %s is not available", method, name);
      return nullptr;
    }
    switch (method) {
      case ENCRYPT_RC4: return new Openssl_Encrypt_Stream<ENCRYPT_RC4>(cipher);
      case ENCRYPT_RC2_ECB: return new Openssl_Encrypt_Symmetry_Key<ENCRYPT_RC2_ECB>(cipher);
      case ENCRYPT_CAST5_ECB: return new Openssl_Encrypt_Symmetry_Key<ENCRYPT_CAST5_ECB>(cipher);
      case ENCRYPT_AES128_ECB: return new Openssl_Encrypt_Symmetry_Key<ENCRYPT_AES128_ECB>(cipher);
      case ENCRYPT_AES192_ECB: return new Openssl_Encrypt_Symmetry_Key<ENCRYPT_AES192_ECB>(cipher);
      case ENCRYPT_AES256_ECB: return new Openssl_Encrypt_Symmetry_Key<ENCRYPT_AES256_ECB>(cipher);
      case ENCRYPT_DES_ECB: return new Openssl_Encrypt_Symmetry_Key<ENCRYPT_DES_ECB>(cipher);
      default: break;
    }
    EVP_CIPHER_free(cipher);
    return nullptr;
  }
  if (const char* name = DigestName(method)) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md) {
      ZLOG(kLogError, "encrypt method %d: digest %s is not available", method, name);
      return nullptr;
    }
    switch (method) {
      case ENCRYPT_HASH_MD4: return new Openssl_Encrypt_Hash<ENCRYPT_HASH_MD4>(md);
      case ENCRYPT_HASH_MD5: return new Openssl_Encrypt_Hash<ENCRYPT_HASH_MD5>(md);
      case ENCRYPT_HASH_SHA1: return new Openssl_Encrypt_Hash<ENCRYPT_HASH_SHA1>(md);
      default: break;
    }
    EVP_MD_free(md);
  }
  ZLOG(kLogError, "encrypt method %d is not supported: OpenSSL 3 no longer has it", method);
  return nullptr;
}

}  // namespace qbase
