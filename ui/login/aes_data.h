// AES for the app's own encrypted files (the saved logins "users_info" and
// the recent sessions "session_data"): one crypt routine over OpenSSL's EVP
// interface and the thin wrappers the front end calls.
//
// Rules of the crypt routine (they fix the file formats):
//   - key: exactly 32 bytes are used as they are; any other length (a pass
//     phrase) is replaced by its SHA-256 digest. Always AES-256.
//   - IV: none -> 16 zero bytes; 16 bytes -> as given; any other length ->
//     the first 16 bytes of its SHA-1 digest. Ignored in ECB mode.
//   - options: kAesPkcs7Padding (1), kAesEcbMode (2), both (3); the wrappers
//     default to 1 (CBC with PKCS#7). Without padding the input must be a
//     whole number of 16-byte blocks.
//   - output: at most (length / 16) * 16 + 16 bytes, trimmed to what the
//     cipher produced.
// Failures throw AesException with a fixed name and reason (kAes* below);
// callers that read files catch it and treat the file as unreadable.
//
// Threads: any; nothing here keeps state.
#ifndef UI_LOGIN_AES_DATA_H_
#define UI_LOGIN_AES_DATA_H_

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

// Raised by the crypt routine. name() and reason() are the texts below.
class AesException : public std::runtime_error {
 public:
  AesException(std::string name, std::string reason);
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string name_;
  std::string reason_;
};

// Names and reasons of the failures (the dots and spellings are fixed).
inline constexpr char kAesParameterErrorName[] = "IllegalParameterValueException";
inline constexpr char kAesParameterErrorReason[] = "Illegal parameter value.";
inline constexpr char kAesBufferTooSmallName[] = "InsufficentBufferException";
inline constexpr char kAesBufferTooSmallReason[] =
    "Insufficent buffer provided for specified operation.";
inline constexpr char kAesMemoryFailureName[] = "MemoryAllocationFailure.";
inline constexpr char kAesMemoryFailureReason[] = "Memory allocation failure.";
inline constexpr char kAesAlignmentErrorName[] = "InputAlignmentException";
inline constexpr char kAesAlignmentErrorReason[] = "Input size was not aligned properly. ";
inline constexpr char kAesDecodeErrorName[] = "DecryptionException.";
inline constexpr char kAesDecodeErrorReason[] = "Input data did not decode or decrypt properly.";
inline constexpr char kAesUnimplementedName[] = "FunctionNotImplementedException";
inline constexpr char kAesUnimplementedReason[] =
    "Function not implemented for the current algorithm.";
inline constexpr char kAesSha256ExceptionName[] = "SHA256Exception";
inline constexpr char kAesSha1ExceptionName[] = "SHA1Exception";
inline constexpr char kAesDigestExceptionReason[] = "Unknown";

enum AesOption : int {
  kAesPkcs7Padding = 1,
  kAesEcbMode = 2,
};

enum class AesOperation { kEncrypt = 0, kDecrypt = 1 };

// The one routine. |iv| nullopt is "no IV". |output|, when given, receives
// the result as well (it is grown to the output size first, as the routine
// fills it). Returns the result; throws AesException on failure.
QByteArray AesCrypt(const QByteArray& key, const QByteArray& data,
                    const std::optional<QByteArray>& iv, AesOperation operation, int options,
                    QByteArray* output = nullptr);

// The routine's encryption of |size| bytes at |data| (same rules, same
// failures) without a buffer of the whole output: the cipher text goes to
// |sink| in order, in pieces of at most 64 KiB. A sink that returns false
// stops it; the result is then false.
bool AesEncryptPieces(const QByteArray& key, const char* data, size_t size,
                      const std::optional<QByteArray>& iv, int options,
                      const std::function<bool(const char* piece, size_t size)>& sink);
// The routine's decryption of |size| bytes at |data| written over them;
// returns the length of the plain text (it starts at |data|).
size_t AesDecryptInPlace(const QByteArray& key, char* data, size_t size,
                         const std::optional<QByteArray>& iv, int options);

// The wrappers, named after the categories they stand for.
namespace aes {

// The data is the receiver (NSData(AES)).
QByteArray encrypt(const QByteArray& data, const QByteArray& key);
QByteArray encryptWithString(const QByteArray& data, const QString& pass_phrase);
QByteArray encrypt(const QByteArray& data, const QByteArray& key,
                   const std::optional<QByteArray>& iv);
QByteArray encryptWithPadding(const QByteArray& data, const QByteArray& key, int padding);
QByteArray encrypt(const QByteArray& data, const QByteArray& key,
                   const std::optional<QByteArray>& iv, int padding);
QByteArray decrypt(const QByteArray& data, const QByteArray& key);
QByteArray decryptWithString(const QByteArray& data, const QString& pass_phrase);
QByteArray decrypt(const QByteArray& data, const QByteArray& key,
                   const std::optional<QByteArray>& iv);
QByteArray decryptWithPadding(const QByteArray& data, const QByteArray& key, int padding);
QByteArray decrypt(const QByteArray& data, const QByteArray& key,
                   const std::optional<QByteArray>& iv, int padding);

// The key is the receiver (NSData(AESKey)).
QByteArray encryptValue(const QByteArray& key, const QByteArray& value, int padding = 1);
QByteArray decryptValue(const QByteArray& key, const QByteArray& value, int padding = 1);

// The data is the receiver (NSData(AESValue)).
QByteArray encryptWithKey(const QByteArray& data, const QByteArray& key, int padding = 1);
QByteArray decryptWithKey(const QByteArray& data, const QByteArray& key, int padding = 1);

// In place (NSMutableData(AES)): |data| is replaced by the result. On an
// exception |data| is left as it was.
void encryptInPlace(QByteArray& data, const QByteArray& key, int padding = 1);
void decryptInPlace(QByteArray& data, const QByteArray& key, int padding = 1);

}  // namespace aes

#endif  // UI_LOGIN_AES_DATA_H_
