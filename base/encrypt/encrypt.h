// Encryption facade over OpenSSL's libcrypto.
//
// One object, Encrypt_Impl, offers a uniform set of operations (set keys,
// encrypt, decrypt, make a key) over an algorithm chosen by numeric id:
//
//   Encrypt_Impl* rc4 = new Encrypt_Impl;      // reference count starts at 0
//   rc4->AddRef();
//   rc4->SetMethod(ENCRYPT_RC4);
//   rc4->SetEncryptKey(session_key);           // keys are normalised, see below
//   rc4->SetDecryptKey(session_key);
//   rc4->Encrypt(buffer);                      // in place, key stream continues
//   rc4->Release();
//
// Security: RC4 (1) and unpadded 512-bit RSA (300 with option 3) exist only
// because the link protocol to the messaging server requires them. They are
// weak; never use them for anything stored locally.
//
// Key normalisation (every cipher key passes through it, never an error):
//   1. a key shorter than 16 bytes is replaced by its raw 16-byte MD5;
//   2. while the cipher wants more than 16 bytes and the key is shorter, the
//      key is replaced by its lower-case hexadecimal text;
//   3. a key longer than the cipher's length is cut to that length.
//
// Failures are reported as false (or null); nothing here throws. Objects are
// not thread-safe: one Encrypt_Impl belongs to one thread.
#ifndef BASE_ENCRYPT_ENCRYPT_H_
#define BASE_ENCRYPT_ENCRYPT_H_

#include <cstddef>
#include <list>
#include <map>
#include <string>

#include "base/framework/ref_counted.h"

namespace qbase {

enum EncryptMethod {
  ENCRYPT_NONE = 0,         // identity
  ENCRYPT_RC4 = 1,          // stream cipher, 16-byte key
  ENCRYPT_RC2_ECB = 10,     // block ciphers, ECB with standard padding
  ENCRYPT_CAST5_ECB = 13,
  ENCRYPT_AES128_ECB = 14,
  ENCRYPT_AES192_ECB = 15,
  ENCRYPT_AES256_ECB = 16,
  ENCRYPT_DES_ECB = 17,
  ENCRYPT_HASH_MD2 = 100,   // digests: Encrypt gives the raw digest bytes
  ENCRYPT_HASH_MD4 = 101,
  ENCRYPT_HASH_MD5 = 102,
  ENCRYPT_HASH_SHA = 103,
  ENCRYPT_HASH_SHA1 = 104,
  ENCRYPT_HASH_DSS = 105,
  ENCRYPT_HASH_DSS1 = 106,
  ENCRYPT_RSA = 300,        // 512-bit RSA with length-prefixed key blobs
};

// RSA padding options for SetOption (OpenSSL's RSA_*_PADDING values).
enum RsaPadding {
  RSA_OPTION_PKCS1 = 1,       // blocks of key size - 11 bytes
  RSA_OPTION_SSLV23 = 2,      // not available in OpenSSL 3: operations fail
  RSA_OPTION_NO_PADDING = 3,  // whole 64-byte blocks (the link's key exchange)
  RSA_OPTION_PKCS1_OAEP = 4,  // blocks of key size - 42 bytes
  RSA_OPTION_X931 = 5,        // signature-only padding: encryption fails
};

// Loads OpenSSL's "legacy" provider (RC4, RC2, CAST5, DES, MD4) next to the
// default one. Runs once per process; later calls return the first result.
// Encrypt_Impl calls it on construction.
bool LoadLegacyCryptoProvider();

// One algorithm. The three-argument forms are the real work; the in-place
// forms (data replaced by the result) and the string forms reduce to them.
class EncryptMethodInterface : public RefCount {
 public:
  ~EncryptMethodInterface() override = default;

  virtual bool SetEncryptKey(const std::string& key) = 0;
  virtual bool SetDecryptKey(const std::string& key) = 0;
  virtual int GetMethod() = 0;
  virtual bool Encrypt(std::string& data);
  virtual bool Decrypt(std::string& data);
  virtual bool Encrypt(const std::string& in, std::string& out);
  virtual bool Decrypt(const std::string& in, std::string& out);
  virtual bool Encrypt(const void* data, size_t length, std::string& out) = 0;
  virtual bool Decrypt(const void* data, size_t length, std::string& out) = 0;
  // Makes new keys: a random 16-byte key into both (ciphers), "kpx" (identity)
  // or a new RSA key pair (key1 public blob, key2 private blob).
  virtual bool CreateKey(std::string& key1, std::string& key2) = 0;
  // RSA padding (RsaPadding); false for every other method.
  virtual bool SetOption(int option) = 0;
};

class EncryptInterface : public EncryptMethodInterface {
 public:
  virtual bool SetMethod(int method) = 0;
  // Appends the ids of the registered methods in ascending order.
  virtual void GetRegisteredMethods(std::list<int>& methods) = 0;
  virtual bool RegisterMethod(EncryptMethodInterface* method) = 0;
  virtual bool UnregisterMethod(int method) = 0;
  virtual EncryptMethodInterface* CreateMethod(int method) = 0;
};

class Encrypt_Impl : public EncryptInterface {
 public:
  Encrypt_Impl();
  ~Encrypt_Impl() override;

  // Forwarded to the current method; false (GetMethod: 0) without one.
  bool SetEncryptKey(const std::string& key) override;
  bool SetDecryptKey(const std::string& key) override;
  int GetMethod() override;
  bool Encrypt(std::string& data) override;
  bool Decrypt(std::string& data) override;
  bool Encrypt(const std::string& in, std::string& out) override;
  bool Decrypt(const std::string& in, std::string& out) override;
  bool Encrypt(const void* data, size_t length, std::string& out) override;
  bool Decrypt(const void* data, size_t length, std::string& out) override;
  bool CreateKey(std::string& key1, std::string& key2) override;
  bool SetOption(int option) override;

  // Makes the registered method of that id current, else creates and
  // registers one. False (current method unchanged) for an unknown id or an
  // algorithm this OpenSSL no longer has (MD2, SHA-0, DSS, DSS1).
  bool SetMethod(int method) override;
  void GetRegisteredMethods(std::list<int>& methods) override;
  // Takes a reference; replaces a method registered under the same id.
  bool RegisterMethod(EncryptMethodInterface* method) override;
  bool UnregisterMethod(int method) override;
  // A new method object with no references yet, or null. The caller takes a
  // reference (or hands it to RegisterMethod).
  EncryptMethodInterface* CreateMethod(int method) override;

 private:
  std::map<int, scoped_refptr<EncryptMethodInterface>> methods_;
  std::map<int, int> supported_methods_;
  scoped_refptr<EncryptMethodInterface> current_method_;
};

// Key normalisation as described at the top (exposed for tests and callers
// that need to know the key a cipher really uses).
std::string NormalizeEncryptKey(const std::string& key, size_t length);

}  // namespace qbase

#endif  // BASE_ENCRYPT_ENCRYPT_H_
