#include "ui/login/aes_data.h"

#include <openssl/evp.h>

#include <memory>

AesException::AesException(std::string name, std::string reason)
    : std::runtime_error(name + ": " + reason), name_(std::move(name)), reason_(std::move(reason)) {}

namespace {

constexpr int kBlockSize = 16;
constexpr int kKeySize = 32;

[[noreturn]] void Fail(const char* name, const char* reason) { throw AesException(name, reason); }

// |md| digest of |data|; false when the digest call fails.
bool Digest(const EVP_MD* md, const QByteArray& data, unsigned char* out, unsigned int* length) {
  return md && EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, length, md,
                          nullptr) == 1;
}

QByteArray NormaliseKey(const QByteArray& key) {
  if (key.size() == kKeySize) return key;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!Digest(EVP_sha256(), key, digest, &length) || length != kKeySize) {
    Fail(kAesSha256ExceptionName, kAesDigestExceptionReason);
  }
  return QByteArray(reinterpret_cast<const char*>(digest), kKeySize);
}

QByteArray NormaliseIv(const std::optional<QByteArray>& iv) {
  if (!iv) return QByteArray(kBlockSize, '\0');
  if (iv->size() == kBlockSize) return *iv;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!Digest(EVP_sha1(), *iv, digest, &length) || length < kBlockSize) {
    Fail(kAesSha1ExceptionName, kAesDigestExceptionReason);
  }
  return QByteArray(reinterpret_cast<const char*>(digest), kBlockSize);
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

QByteArray AesCrypt(const QByteArray& key, const QByteArray& data,
                    const std::optional<QByteArray>& iv, AesOperation operation, int options,
                    QByteArray* output) {
  if ((options & ~(kAesPkcs7Padding | kAesEcbMode)) != 0 ||
      (operation != AesOperation::kEncrypt && operation != AesOperation::kDecrypt)) {
    Fail(kAesParameterErrorName, kAesParameterErrorReason);
  }
  const QByteArray real_key = NormaliseKey(key);
  const QByteArray real_iv = NormaliseIv(iv);
  const bool padding = (options & kAesPkcs7Padding) != 0;
  const bool ecb = (options & kAesEcbMode) != 0;
  const bool encrypt = operation == AesOperation::kEncrypt;

  // Without padding only whole blocks go in; a ciphertext is always whole
  // blocks.
  if ((!padding || !encrypt) && data.size() % kBlockSize != 0) {
    Fail(kAesAlignmentErrorName, kAesAlignmentErrorReason);
  }

  const qsizetype capacity = (data.size() / kBlockSize) * kBlockSize + kBlockSize;
  QByteArray result(capacity, Qt::Uninitialized);

  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) Fail(kAesMemoryFailureName, kAesMemoryFailureReason);
  const EVP_CIPHER* cipher = ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr,
                        reinterpret_cast<const unsigned char*>(real_key.constData()),
                        ecb ? nullptr : reinterpret_cast<const unsigned char*>(real_iv.constData()),
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1) {
    Fail(kAesParameterErrorName, kAesParameterErrorReason);
  }
  auto* out = reinterpret_cast<unsigned char*>(result.data());
  int moved = 0;
  if (!data.isEmpty()) {
    if (EVP_CipherUpdate(ctx.get(), out, &moved,
                         reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<int>(data.size())) != 1) {
      Fail(kAesParameterErrorName, kAesParameterErrorReason);
    }
  }
  int last = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out + moved, &last) != 1) {
    // Only a decryption can fail here: bad padding, a wrong key, or no block.
    if (!encrypt) Fail(kAesDecodeErrorName, kAesDecodeErrorReason);
    Fail(kAesParameterErrorName, kAesParameterErrorReason);
  }
  moved += last;
  if (moved > capacity) Fail(kAesBufferTooSmallName, kAesBufferTooSmallReason);
  result.truncate(moved);
  if (output) *output = result;
  return result;
}

namespace aes {

namespace {
QByteArray Crypt(const QByteArray& data, const QByteArray& key,
                 const std::optional<QByteArray>& iv, AesOperation op, int padding) {
  return AesCrypt(key, data, iv, op, padding);
}
}  // namespace

QByteArray encrypt(const QByteArray& data, const QByteArray& key) {
  return encrypt(data, key, std::nullopt);
}
QByteArray encryptWithString(const QByteArray& data, const QString& pass_phrase) {
  return encrypt(data, pass_phrase.toUtf8(), std::nullopt);
}
QByteArray encrypt(const QByteArray& data, const QByteArray& key,
                   const std::optional<QByteArray>& iv) {
  return encrypt(data, key, iv, kAesPkcs7Padding);
}
QByteArray encryptWithPadding(const QByteArray& data, const QByteArray& key, int padding) {
  return encrypt(data, key, std::nullopt, padding);
}
QByteArray encrypt(const QByteArray& data, const QByteArray& key,
                   const std::optional<QByteArray>& iv, int padding) {
  return Crypt(data, key, iv, AesOperation::kEncrypt, padding);
}

QByteArray decrypt(const QByteArray& data, const QByteArray& key) {
  return decrypt(data, key, std::nullopt);
}
QByteArray decryptWithString(const QByteArray& data, const QString& pass_phrase) {
  return decrypt(data, pass_phrase.toUtf8(), std::nullopt);
}
QByteArray decrypt(const QByteArray& data, const QByteArray& key,
                   const std::optional<QByteArray>& iv) {
  return decrypt(data, key, iv, kAesPkcs7Padding);
}
QByteArray decryptWithPadding(const QByteArray& data, const QByteArray& key, int padding) {
  return decrypt(data, key, std::nullopt, padding);
}
QByteArray decrypt(const QByteArray& data, const QByteArray& key,
                   const std::optional<QByteArray>& iv, int padding) {
  return Crypt(data, key, iv, AesOperation::kDecrypt, padding);
}

QByteArray encryptValue(const QByteArray& key, const QByteArray& value, int padding) {
  return encryptWithPadding(value, key, padding);
}
QByteArray decryptValue(const QByteArray& key, const QByteArray& value, int padding) {
  return decryptWithPadding(value, key, padding);
}

QByteArray encryptWithKey(const QByteArray& data, const QByteArray& key, int padding) {
  return encryptWithPadding(data, key, padding);
}
QByteArray decryptWithKey(const QByteArray& data, const QByteArray& key, int padding) {
  return decryptWithPadding(data, key, padding);
}

void encryptInPlace(QByteArray& data, const QByteArray& key, int padding) {
  data = AesCrypt(key, data, std::nullopt, AesOperation::kEncrypt, padding);
}
void decryptInPlace(QByteArray& data, const QByteArray& key, int padding) {
  data = AesCrypt(key, data, std::nullopt, AesOperation::kDecrypt, padding);
}

}  // namespace aes
