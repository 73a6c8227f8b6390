// Ciphers and digests of the stand-in, straight on OpenSSL 3: the RC4
// stream of the link, the raw RSA step of the key exchange, MD5 of the
// credential and PBKDF2 for stored password hashes.
#ifndef TOOLS_STANDIN_CRYPTO_H_
#define TOOLS_STANDIN_CRYPTO_H_

#include <cstdint>
#include <memory>
#include <string>

namespace standin {

// Loads OpenSSL's legacy (RC4) and default providers once per process.
bool EnsureCryptoProviders();

// One direction of an RC4 stream; the key stream continues from call to call.
class Rc4 {
 public:
  Rc4();
  ~Rc4();
  Rc4(const Rc4&) = delete;
  Rc4& operator=(const Rc4&) = delete;
  // Keys with exactly |key| (the link uses 16 bytes). False on failure.
  bool SetKey(const std::string& key);
  bool ready() const { return ready_; }
  // Transforms |data| in place.
  bool Apply(std::string* data);
  bool Apply(char* data, size_t size);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
  bool ready_ = false;
};

// m^e mod n with e = 65537 and no padding: |block| must be exactly the
// modulus size. |modulus_hex| is the modulus in hexadecimal (either case).
// Modulus sizes from 512 to 4096 bits are accepted.
bool RsaPublicEncryptRaw(const std::string& modulus_hex, const std::string& block,
                         std::string* out, std::string* error);
// Size in bytes of the modulus given in hex, or 0 when it is not valid hex.
size_t RsaModulusBytes(const std::string& modulus_hex);

// "" when the generator fails.
std::string RandomBytes(size_t n);
std::string Md5Hex(const std::string& data);
std::string Pbkdf2Sha256(const std::string& secret, const std::string& salt,
                         uint32_t iterations, size_t length = 32);
// Compares without an early exit.
bool ConstantTimeEquals(const std::string& a, const std::string& b);

}  // namespace standin

#endif  // TOOLS_STANDIN_CRYPTO_H_
