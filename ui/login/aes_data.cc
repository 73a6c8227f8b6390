/*
 * Encrypts and decrypts with AES-256 through OpenSSL's EVP cipher calls, in CBC mode or, with
 * kAesEcbMode, ECB, and with PKCS#7 padding only when kAesPkcs7Padding is set. StartCipher checks
 * the options, operation and input length, turns the key and IV into the 32 and 16 bytes the
 * cipher needs, and returns a context; Run then feeds input through it and, when asked, finishes
 * the last block. AesCrypt works on a whole buffer, AesEncryptPieces passes the output to a sink
 * in 64 KiB pieces, and AesDecryptInPlace overwrites the caller's buffer. Every error is thrown as
 * an AesException. The aes wrappers pass no IV and, unless given options, PKCS#7 padding.
 */
#include "ui/login/aes_data.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

// The message reads "name: reason", and the two parts are also kept separately so callers can tell
// errors apart.
AesException::AesException(std::string name, std::string reason)
    : std::runtime_error(name + ": " + reason), name_(std::move(name)), reason_(std::move(reason)) {}

namespace {

// The AES block length in bytes, which sets the IV length, the alignment rule and the spare room
// in output buffers.
constexpr int kBlockSize = 16;
// AES-256 takes a 32-byte key; a key of any other length is hashed to this size.
constexpr int kKeySize = 32;

// Marked noreturn so that callers need no return after a failed check.
[[noreturn]] void Fail(const char* name, const char* reason) { throw AesException(name, reason); }

// |md| digest of |data|; false when the digest call fails.
bool Digest(const EVP_MD* md, const QByteArray& data, unsigned char* out, unsigned int* length) {
  // A null digest is caught here, before EVP_Digest is called, and reported as false.
  return md && EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, length, md,
                          nullptr) == 1;
}

// A key of exactly 32 bytes is used unchanged. Any other length, the empty key included, is
// replaced by its SHA-256 digest, so a 5-byte pass phrase becomes 32 digest bytes.
QByteArray NormaliseKey(const QByteArray& key) {
  if (key.size() == kKeySize) return key;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 always gives 32 bytes, so the length check only fails if the digest call itself fails.
  if (!Digest(EVP_sha256(), key, digest, &length) || length != kKeySize) {
    Fail(kAesSha256ExceptionName, kAesDigestExceptionReason);
  }
  return QByteArray(reinterpret_cast<const char*>(digest), kKeySize);
}

// No IV gives 16 zero bytes. A 16-byte IV is used unchanged. Any other length, the empty one
// included, becomes the first 16 of the 20 SHA-1 digest bytes.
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

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A context set up by the routine's rules for |operation| and |options|,
// for |size| bytes of input.
CipherContext StartCipher(const QByteArray& key, const std::optional<QByteArray>& iv,
                          AesOperation operation, int options, size_t size) {
  // Only the padding and ECB bits may be set, and the operation must be one of the two. Both are
  // checked before any hashing.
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
  if ((!padding || !encrypt) && size % kBlockSize != 0) {
    Fail(kAesAlignmentErrorName, kAesAlignmentErrorReason);
  }
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) Fail(kAesMemoryFailureName, kAesMemoryFailureReason);
  // ECB takes no IV, so a null IV is passed for it. The IV is still normalised above, so a bad IV
  // fails even in ECB.
  const EVP_CIPHER* cipher = ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr,
                        reinterpret_cast<const unsigned char*>(real_key.constData()),
                        ecb ? nullptr : reinterpret_cast<const unsigned char*>(real_iv.constData()),
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1) {
    Fail(kAesParameterErrorName, kAesParameterErrorReason);
  }
  return ctx;
}

// |size| bytes from |in| to |out| (which may be |in| itself), then the
// final block; gives the bytes written. |out| has room for size + a block.
size_t Run(EVP_CIPHER_CTX* ctx, const char* in, size_t size, char* out, bool encrypt,
           bool final_block) {
  auto* to = reinterpret_cast<unsigned char*>(out);
  int moved = 0;
  // An empty input skips the update step, and only the final step runs.
  if (size != 0 && EVP_CipherUpdate(ctx, to, &moved, reinterpret_cast<const unsigned char*>(in),
                                    static_cast<int>(size)) != 1) {
    Fail(kAesParameterErrorName, kAesParameterErrorReason);
  }
  // A piece that is not the last returns only what the update step wrote. The cipher keeps any
  // partial block for the next call.
  if (!final_block) return static_cast<size_t>(moved);
  int last = 0;
  // The final block goes directly after the bytes already written, which is why the output needs
  // one spare block. On decryption this step strips the padding.
  if (EVP_CipherFinal_ex(ctx, to + moved, &last) != 1) {
    // Only a decryption can fail here: bad padding, a wrong key, or no block.
    if (!encrypt) Fail(kAesDecodeErrorName, kAesDecodeErrorReason);
    Fail(kAesParameterErrorName, kAesParameterErrorReason);
  }
  return static_cast<size_t>(moved) + static_cast<size_t>(last);
}

}  // namespace

QByteArray AesCrypt(const QByteArray& key, const QByteArray& data,
                    const std::optional<QByteArray>& iv, AesOperation operation, int options,
                    QByteArray* output) {
  CipherContext ctx = StartCipher(key, iv, operation, options, static_cast<size_t>(data.size()));
  // The output has room for every whole block of input plus one more block. For example, 20 bytes
  // get 16 + 16 = 32, which is exactly what padded encryption writes.
  const qsizetype capacity = (data.size() / kBlockSize) * kBlockSize + kBlockSize;
  QByteArray result(capacity, Qt::Uninitialized);
  const size_t moved = Run(ctx.get(), data.constData(), static_cast<size_t>(data.size()),
                           result.data(), operation == AesOperation::kEncrypt, true);
  if (moved > static_cast<size_t>(capacity)) Fail(kAesBufferTooSmallName, kAesBufferTooSmallReason);
  // Trims the buffer to the bytes actually written. For example, decrypting 32 padded bytes drops
  // the pad.
  result.truncate(static_cast<qsizetype>(moved));
  // The optional output receives the same bytes as the return value.
  if (output) *output = result;
  return result;
}

bool AesEncryptPieces(const QByteArray& key, const char* data, size_t size,
                      const std::optional<QByteArray>& iv, int options,
                      const std::function<bool(const char* piece, size_t size)>& sink) {
  CipherContext ctx = StartCipher(key, iv, AesOperation::kEncrypt, options, size);
  // Pieces of whole blocks, so that each comes out whole; the last piece
  // carries the padding.
  constexpr size_t kPiece = 64 * 1024;
  // Each piece is followed by one spare block, which holds the padding block added after the last
  // piece.
  std::unique_ptr<char[]> out(new char[kPiece + kBlockSize]);
  size_t at = 0;
  // A do-while loop, so that empty input still makes one pass with take 0 and last true. With
  // padding, the sink then receives one 16-byte block.
  do {
    // 64 KiB is a multiple of 16. For example, 150000 bytes go in as 65536, 65536 and 18928 bytes.
    // Because 18928 is a whole number of blocks, padding adds a full block and the last output is
    // 18944 bytes.
    const size_t take = std::min(kPiece, size - at);
    const bool last = at + take == size;
    const size_t moved = Run(ctx.get(), data + at, take, out.get(), true, last);
    // A piece that produced no bytes is not passed to the sink. A sink that returns false ends the
    // loop, and the call returns false.
    if (moved != 0 && !sink(out.get(), moved)) return false;
    at += take;
  } while (at < size);
  return true;
}

// Returns the plaintext length. Any bytes of |data| past that length are left as they were.
size_t AesDecryptInPlace(const QByteArray& key, char* data, size_t size,
                         const std::optional<QByteArray>& iv, int options) {
  CipherContext ctx = StartCipher(key, iv, AesOperation::kDecrypt, options, size);
  // One update over the whole input: the cipher writes each block at or
  // before where it read it, and keeps the last one back for the final
  // step, which writes it after the others.
  return Run(ctx.get(), data, size, data, false, true);
}

namespace aes {

namespace {
// Puts the data and key into AesCrypt's key-first order, and asks for no separate output copy.
QByteArray Crypt(const QByteArray& data, const QByteArray& key,
                 const std::optional<QByteArray>& iv, AesOperation op, int padding) {
  return AesCrypt(key, data, iv, op, padding);
}
}  // namespace

// With no IV, CBC starts from 16 zero bytes, so the same data and key always give the same
// ciphertext.
QByteArray encrypt(const QByteArray& data, const QByteArray& key) {
  return encrypt(data, key, std::nullopt);
}
// The pass phrase's UTF-8 bytes become the key, and they are hashed with SHA-256 unless they come
// to exactly 32 bytes.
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

// Takes the key first and the value second, and passes no IV.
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

// Assigns only after AesCrypt returns, so when AesCrypt throws, |data| keeps its old bytes.
void encryptInPlace(QByteArray& data, const QByteArray& key, int padding) {
  data = AesCrypt(key, data, std::nullopt, AesOperation::kEncrypt, padding);
}
void decryptInPlace(QByteArray& data, const QByteArray& key, int padding) {
  data = AesCrypt(key, data, std::nullopt, AesOperation::kDecrypt, padding);
}

}  // namespace aes
