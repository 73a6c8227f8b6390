/*
 * Exercises the Encrypt_Impl facade through its public calls: choosing and registering methods,
 * published known-answer vectors, key normalisation, RC4 key-stream state, block padding and its
 * failures, key creation, RSA key blobs and padding limits, and agreement with the openssl command
 * line. Hex and Bin convert between raw bytes and lowercase hex text so that vectors and failure
 * messages stay readable. Each test gets its facade through Facade, which takes one reference at
 * construction and returns it when the test ends.
 */
#include "base/encrypt/encrypt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <list>
#include <string>

namespace qbase {
namespace {

// Writes two lowercase digits per byte, high nibble first, so byte 0xAB becomes "ab" and an empty
// string stays empty.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text.push_back(kDigits[c >> 4]);
    text.push_back(kDigits[c & 15]);
  }
  return text;
}

// Parses two hex digits at a time; an odd trailing digit is dropped, and an empty string gives no
// bytes.
std::string Bin(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Owns one reference to a facade for the length of a test.
struct Facade {
  // The new facade is given its one reference by AddRef in the constructor, and Release in the
  // destructor returns it.
  Encrypt_Impl* impl = new Encrypt_Impl;
  Facade() { impl->AddRef(); }
  ~Facade() { impl->Release(); }
  Encrypt_Impl* operator->() { return impl; }
};

// The current method is 0 until SetMethod succeeds. A failed SetMethod leaves the previous method
// current, and each method keeps its own key while it stays registered.
TEST(EncryptImplTest, MethodSelection) {
  Facade e;
  std::string out;
  // Without a current method every operation fails.
  EXPECT_EQ(0, e->GetMethod());
  EXPECT_FALSE(e->SetEncryptKey("k"));
  EXPECT_FALSE(e->Encrypt("abc", 3, out));
  EXPECT_FALSE(e->SetOption(3));

  // Unknown ids, and digests OpenSSL 3 no longer has, are refused.
  for (int id : {2, 11, 107, 301, int{ENCRYPT_HASH_MD2}, int{ENCRYPT_HASH_SHA}, int{ENCRYPT_HASH_DSS},
                 int{ENCRYPT_HASH_DSS1}}) {
    EXPECT_FALSE(e->SetMethod(id)) << id;
    EXPECT_EQ(nullptr, e->CreateMethod(id)) << id;
  }
  EXPECT_EQ(0, e->GetMethod());

  ASSERT_TRUE(e->SetMethod(ENCRYPT_AES128_ECB));
  EXPECT_EQ(ENCRYPT_AES128_ECB, e->GetMethod());
  ASSERT_TRUE(e->SetEncryptKey("first key"));
  std::string first;
  ASSERT_TRUE(e->Encrypt(std::string("payload"), first));
  EXPECT_FALSE(e->SetMethod(2));
  EXPECT_EQ(ENCRYPT_AES128_ECB, e->GetMethod());

  // Switching away and back reuses the registered object with its key.
  ASSERT_TRUE(e->SetMethod(ENCRYPT_RC4));
  ASSERT_TRUE(e->SetMethod(ENCRYPT_AES128_ECB));
  std::string again;
  ASSERT_TRUE(e->Encrypt(std::string("payload"), again));
  EXPECT_EQ(first, again);

  // The list starts with -1, which shows that GetRegisteredMethods appends to the list instead of
  // clearing it first.
  std::list<int> ids{-1};
  e->GetRegisteredMethods(ids);
  EXPECT_EQ((std::list<int>{-1, ENCRYPT_RC4, ENCRYPT_AES128_ECB}), ids);

  // Unregistering an id a second time still reports success, and a null method object is refused.
  EXPECT_TRUE(e->UnregisterMethod(ENCRYPT_RC4));
  EXPECT_TRUE(e->UnregisterMethod(ENCRYPT_RC4));
  EXPECT_FALSE(e->RegisterMethod(nullptr));
  ids.clear();
  e->GetRegisteredMethods(ids);
  // Only RC4 was removed, so the current AES method is the one left.
  EXPECT_EQ((std::list<int>{ENCRYPT_AES128_ECB}), ids);
}

// Published vectors: RFC 6229 (RC4), FIPS-197 appendix C and SP 800-38A
// (AES), the DES textbook vector, RFC 1320 / 1321 and FIPS 180 (digests).
// Block-cipher outputs carry one more block of padding after the listed one.
TEST(EncryptImplTest, KnownAnswers) {
  // Keys, inputs and expected outputs are hex text. Hash cases give an empty key, which
  // SetEncryptKey must still accept.
  struct Case {
    int method;
    const char* key;
    const char* input;
    const char* expected;
  } cases[] = {
      {ENCRYPT_RC4, "0102030405060708090a0b0c0d0e0f10", "", ""},
      {ENCRYPT_RC4, "0102030405060708090a0b0c0d0e0f10",
       "0000000000000000000000000000000000000000000000000000000000000000",
       "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
      {ENCRYPT_RC4, "ebb46227c6cc8b37641910833222772a", "00000000000000000000000000000000",
       "720c94b63edf44e131d950ca211a5a30"},
      {ENCRYPT_AES128_ECB, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {ENCRYPT_AES128_ECB, "2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a",
       "3ad77bb40d7a3660a89ecaf32466ef97"},
      {ENCRYPT_AES192_ECB, "000102030405060708090a0b0c0d0e0f1011121314151617",
       "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {ENCRYPT_AES256_ECB, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      // A 16-byte key is cut to DES's 8 bytes, so the vector's key comes first.
      {ENCRYPT_DES_ECB, "133457799bbcdff1ffffffffffffffff", "0123456789abcdef",
       "85e813540f0ab405"},
      {ENCRYPT_HASH_MD5, "", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {ENCRYPT_HASH_MD5, "", "616263", "900150983cd24fb0d6963f7d28e17f72"},
      {ENCRYPT_HASH_MD4, "", "616263", "a448017aaf21d8525fc10ae87aa6729d"},
      {ENCRYPT_HASH_SHA1, "", "616263", "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.input);
    Facade e;
    ASSERT_TRUE(e->SetMethod(c.method));
    ASSERT_TRUE(e->SetEncryptKey(Bin(c.key)));
    ASSERT_TRUE(e->SetDecryptKey(Bin(c.key)));
    std::string out;
    ASSERT_TRUE(e->Encrypt(Bin(c.input), out));
    // Relies on the ids from ENCRYPT_RC2_ECB to ENCRYPT_DES_ECB being the block ciphers; RC4 and
    // the digests fall outside that range.
    const bool block = c.method >= ENCRYPT_RC2_ECB && c.method <= ENCRYPT_DES_ECB;
    const std::string expected = Bin(c.expected);
    if (block) {
      // A 16-byte AES vector yields 32 bytes, and the 8-byte DES vector yields 16.
      ASSERT_EQ(expected.size() * 2, out.size());  // a full padding block follows
      EXPECT_EQ(c.expected, Hex(out.substr(0, expected.size())));
    } else {
      EXPECT_EQ(c.expected, Hex(out));  // digests: raw bytes, not text
    }
    // Ids below ENCRYPT_HASH_MD2 are reversible and must round-trip; digests have no inverse, so
    // Decrypt is refused.
    if (c.method < ENCRYPT_HASH_MD2) {
      std::string back;
      ASSERT_TRUE(e->Decrypt(out, back));
      EXPECT_EQ(Bin(c.input), back);
    } else {
      EXPECT_FALSE(e->Decrypt(out, out));
    }
  }
}

// A key shorter than the wanted length is replaced by its MD5 digest. Lengths up to 16 take that
// many raw digest bytes, and longer lengths take the lowercase hex text of the digest, cut to
// length. An empty key is hashed as well, and a key already long enough is only cut.
TEST(EncryptImplTest, KeyNormalisation) {
  const std::string md5_abc = Bin("900150983cd24fb0d6963f7d28e17f72");
  const std::string long_key = "0123456789abcdefghijklmnopqrstuvwxyz";
  struct Case {
    std::string key;
    size_t length;
    std::string used;
  } cases[] = {
      {"abc", 16, md5_abc},
      {"abc", 8, md5_abc.substr(0, 8)},
      {"abc", 32, "900150983cd24fb0d6963f7d28e17f72"},
      {"abc", 24, "900150983cd24fb0d6963f7d"},
      {"", 16, Bin("d41d8cd98f00b204e9800998ecf8427e")},
      {long_key, 16, long_key.substr(0, 16)},
      {long_key, 32, long_key.substr(0, 32)},
      // 17 bytes are kept but short of 40: the hex text doubles it twice.
      {"0123456789abcdef0", 40, Hex(Hex("0123456789abcdef0")).substr(0, 40)},
  };
  // Both sides are compared as hex, so a mismatch prints readable bytes.
  for (const Case& c : cases)
    EXPECT_EQ(Hex(c.used), Hex(NormalizeEncryptKey(c.key, c.length))) << c.key << "/" << c.length;

  // The ciphers really use the normalised key.
  for (int method : {ENCRYPT_AES128_ECB, ENCRYPT_AES256_ECB, ENCRYPT_DES_ECB, ENCRYPT_RC4}) {
    // One facade gets the raw "abc", the other the key normalised by hand. Equal ciphertexts show
    // that SetEncryptKey applies the same normalisation.
    Facade a, b;
    ASSERT_TRUE(a->SetMethod(method));
    ASSERT_TRUE(b->SetMethod(method));
    // DES cuts the 16-byte digest to 8 itself (a shorter key would be hashed again).
    const size_t length = method == ENCRYPT_AES256_ECB ? 32 : 16;
    ASSERT_TRUE(a->SetEncryptKey("abc"));
    ASSERT_TRUE(b->SetEncryptKey(NormalizeEncryptKey("abc", length)));
    std::string x, y;
    ASSERT_TRUE(a->Encrypt(std::string("some plain text"), x));
    ASSERT_TRUE(b->Encrypt(std::string("some plain text"), y));
    EXPECT_EQ(Hex(x), Hex(y)) << method;
  }
}

// whole encrypts in one call and parts in two, while unkeyed never gets a key.
TEST(EncryptImplTest, Rc4StreamContinuesAcrossCalls) {
  Facade whole, parts, unkeyed;
  for (Encrypt_Impl* e : {whole.impl, parts.impl, unkeyed.impl}) ASSERT_TRUE(e->SetMethod(ENCRYPT_RC4));
  for (Encrypt_Impl* e : {whole.impl, parts.impl}) {
    ASSERT_TRUE(e->SetEncryptKey("session key"));
    ASSERT_TRUE(e->SetDecryptKey("session key"));
  }
  std::string one;
  ASSERT_TRUE(whole->Encrypt(std::string("abcdefgh"), one));
  std::string a = "ab", b = "cdefgh";
  // The single-string overload replaces the buffer with its ciphertext.
  ASSERT_TRUE(parts->Encrypt(a));  // in place
  ASSERT_TRUE(parts->Encrypt(b));
  // The second call continues the key stream from where the first call stopped, so the pieces
  // concatenate to the one-call result.
  EXPECT_EQ(one, a + b);

  // The decrypting context has its own key stream from the start.
  std::string d1, d2;
  // Decrypts the 8 bytes as 3 plus 5, showing that the decrypt key stream also carries over
  // between calls.
  ASSERT_TRUE(whole->Decrypt(one.data(), 3, d1));
  ASSERT_TRUE(whole->Decrypt(one.data() + 3, one.size() - 3, d2));
  EXPECT_EQ("abcdefgh", d1 + d2);

  // Setting the key again starts the stream over.
  ASSERT_TRUE(parts->SetEncryptKey("session key"));
  std::string restart;
  ASSERT_TRUE(parts->Encrypt(std::string("abcdefgh"), restart));
  EXPECT_EQ(one, restart);

  // Without a key there is no ciphertext to give.
  std::string out = "untouched";
  EXPECT_FALSE(unkeyed->Encrypt(std::string("abc"), out));
  EXPECT_FALSE(unkeyed->Decrypt(one, out));
}

// 300 bytes let every tested length be taken as a prefix of one buffer.
TEST(EncryptImplTest, BlockCiphersRoundTripAndFailures) {
  const std::string plain(300, 'x');
  for (int method : {ENCRYPT_RC2_ECB, ENCRYPT_CAST5_ECB, ENCRYPT_AES128_ECB, ENCRYPT_AES192_ECB,
                     ENCRYPT_AES256_ECB, ENCRYPT_DES_ECB}) {
    SCOPED_TRACE(method);
    Facade e;
    ASSERT_TRUE(e->SetMethod(method));
    // Starts non-empty to show that a failed Encrypt clears its output.
    std::string out = "stale";
    EXPECT_FALSE(e->Encrypt(plain, out)) << "no key set";
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(e->SetEncryptKey("k"));
    // Relies on the three AES ids being contiguous: AES uses 16-byte blocks, and RC2, CAST5 and
    // DES use 8.
    const size_t block = method >= ENCRYPT_AES128_ECB && method <= ENCRYPT_AES256_ECB ? 16 : 8;
    for (size_t length : {size_t{0}, size_t{1}, block - 1, block, block + 1, plain.size()}) {
      std::string cipher, back;
      ASSERT_TRUE(e->Encrypt(plain.data(), length, cipher));
      // Padding always adds at least one byte. With 16-byte blocks, lengths 0 and 15 give 16 bytes
      // and length 16 gives 32. With 8-byte blocks, 300 bytes give 304.
      EXPECT_EQ((length / block + 1) * block, cipher.size()) << length;
      ASSERT_TRUE(e->Decrypt(cipher, back));
      EXPECT_EQ(plain.substr(0, length), back);
    }
    // Truncated ciphertext fails instead of yielding garbage.
    std::string cipher, back = "stale";
    ASSERT_TRUE(e->Encrypt(plain, cipher));
    // One byte short is no longer a whole number of blocks, so Decrypt fails and leaves its output
    // empty.
    EXPECT_FALSE(e->Decrypt(cipher.data(), cipher.size() - 1, back));
    EXPECT_TRUE(back.empty());
  }
}

// With ENCRYPT_NONE, CreateKey hands back the same fixed three-character text for both keys.
TEST(EncryptImplTest, CreateKey) {
  std::string k1, k2;
  Facade e;
  ASSERT_TRUE(e->SetMethod(ENCRYPT_NONE));
  ASSERT_TRUE(e->CreateKey(k1, k2));
  EXPECT_EQ("kpx", k1);
  EXPECT_EQ("kpx", k2);
  for (int method : {ENCRYPT_RC4, ENCRYPT_AES256_ECB}) {
    ASSERT_TRUE(e->SetMethod(method));
    std::string again, unused;
    // Stream and block ciphers give one 16-byte key for both roles and a fresh key on each call.
    // Digests can create no key and accept no option.
    ASSERT_TRUE(e->CreateKey(k1, k2));
    ASSERT_TRUE(e->CreateKey(again, unused));
    EXPECT_EQ(16u, k1.size());
    EXPECT_EQ(k1, k2);
    EXPECT_NE(k1, again);
  }
  ASSERT_TRUE(e->SetMethod(ENCRYPT_HASH_MD5));
  EXPECT_FALSE(e->CreateKey(k1, k2));
  EXPECT_FALSE(e->SetOption(1));
}

// The owner generates the pair. The peer holds only the public blob and the reader only the
// private one.
TEST(EncryptImplTest, RsaKeyBlobsAndBlockSizes) {
  Facade owner;
  ASSERT_TRUE(owner->SetMethod(ENCRYPT_RSA));
  std::string pub, priv;
  ASSERT_TRUE(owner->CreateKey(pub, priv));

  // Public blob: 40 00 00 00, 64 modulus bytes, 03 00 00 00, 01 00 01.
  ASSERT_EQ(4u + 64 + 4 + 3, pub.size());
  EXPECT_EQ(Bin("40000000"), pub.substr(0, 4));
  // The top bit set in the first modulus byte means the modulus uses all 64 bytes, which makes it
  // 512 bits.
  EXPECT_NE(0, pub[4] & 0x80) << "512-bit modulus fills 64 bytes";
  // Offset 68 is just past the 4-byte length and the 64 modulus bytes.
  EXPECT_EQ(Bin("03000000010001"), pub.substr(68));
  // Private blob: the public one, then the length-prefixed private exponent.
  ASSERT_GT(priv.size(), pub.size() + 4);
  EXPECT_EQ(pub, priv.substr(0, pub.size()));
  const unsigned char* d = reinterpret_cast<const unsigned char*>(priv.data()) + pub.size();
  // Reads the little-endian 32-bit prefix and checks that it counts every byte after it.
  EXPECT_EQ(priv.size() - pub.size() - 4, d[0] + (d[1] << 8) + (d[2] << 16) + (d[3] << 24));

  // The peer encrypts with the public blob; the owner decrypts.
  Facade peer, reader;
  ASSERT_TRUE(peer->SetMethod(ENCRYPT_RSA));
  ASSERT_TRUE(peer->SetEncryptKey(pub));
  ASSERT_TRUE(reader->SetMethod(ENCRYPT_RSA));
  ASSERT_TRUE(reader->SetDecryptKey(priv));

  // With a 64-byte modulus, PKCS#1 fits 53 bytes per block (64 - 11), so 54 bytes need two blocks.
  // OAEP fits 22. No padding needs whole 64-byte blocks, so 60 and 0 are refused. The SSLv23 and
  // X9.31 options are accepted by SetOption, but Encrypt refuses them.
  struct Case {
    int option;
    size_t input;
    int output;  // -1: refused
  } cases[] = {
      {RSA_OPTION_PKCS1, 1, 64},          {RSA_OPTION_PKCS1, 53, 64},
      {RSA_OPTION_PKCS1, 54, 128},        {RSA_OPTION_PKCS1, 60, 128},
      {RSA_OPTION_PKCS1_OAEP, 22, 64},    {RSA_OPTION_PKCS1_OAEP, 23, 128},
      {RSA_OPTION_NO_PADDING, 64, 64},    {RSA_OPTION_NO_PADDING, 128, 128},
      {RSA_OPTION_NO_PADDING, 60, -1},    {RSA_OPTION_NO_PADDING, 0, -1},
      {RSA_OPTION_SSLV23, 64, -1},        {RSA_OPTION_X931, 64, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "option " << c.option << " input " << c.input);
    std::string plain;
    // Every 64th byte is zero, so each unpadded 64-byte block starts with a zero byte and stays
    // below the modulus.
    for (size_t i = 0; i < c.input; ++i) plain.push_back(static_cast<char>(i % 64 == 0 ? 0 : i));
    ASSERT_TRUE(peer->SetOption(c.option));
    ASSERT_TRUE(reader->SetOption(c.option));
    std::string cipher, back;
    if (c.output < 0) {
      EXPECT_FALSE(peer->Encrypt(plain, cipher));
      continue;
    }
    ASSERT_TRUE(peer->Encrypt(plain, cipher));
    EXPECT_EQ(static_cast<size_t>(c.output), cipher.size());
    ASSERT_TRUE(reader->Decrypt(cipher, back));
    EXPECT_EQ(Hex(plain), Hex(back));
    // The key owner decrypts with its own generated key as well.
    ASSERT_TRUE(owner->SetOption(c.option));
    ASSERT_TRUE(owner->Decrypt(cipher, back));
    EXPECT_EQ(Hex(plain), Hex(back));
    // A truncated ciphertext is not a whole number of blocks and is refused.
    EXPECT_FALSE(reader->Decrypt(cipher.data(), cipher.size() - 1, back));
  }

  // Short or damaged blobs are refused; the public key cannot decrypt.
  EXPECT_FALSE(peer->SetEncryptKey(pub.substr(0, 70)));
  // A length prefix far larger than the blob has to be rejected.
  EXPECT_FALSE(peer->SetEncryptKey(std::string("\xff\xff\xff\xff", 4) + pub));
  EXPECT_FALSE(peer->SetDecryptKey(pub));
  std::string cipher, back;
  ASSERT_TRUE(peer->SetOption(RSA_OPTION_PKCS1));
  ASSERT_TRUE(peer->Encrypt(std::string("x"), cipher));
  // The peer holds only a public key, so it can encrypt but not decrypt.
  EXPECT_FALSE(peer->Decrypt(cipher, back));
  Facade empty;
  ASSERT_TRUE(empty->SetMethod(ENCRYPT_RSA));
  EXPECT_FALSE(empty->Encrypt(std::string("x"), cipher));
}

// A public key from the other side whose modulus leaves no room for the
// padding is refused instead of looping over empty blocks.
TEST(EncryptImplTest, RsaKeyTooSmallForPaddingIsRefused) {
  // Blob: uint32 LE length + big-endian modulus, then the exponent 3.
  const auto blob = [](size_t modulus_bytes) {
    // Only the low byte of the length is written, which is enough for the sizes used here. The
    // high first byte makes the modulus fill its stated length.
    std::string key = {static_cast<char>(modulus_bytes), 0, 0, 0};
    key.push_back(static_cast<char>(0xC5));
    for (size_t i = 1; i + 1 < modulus_bytes; ++i) key.push_back(static_cast<char>(0x11 * i));
    key.push_back(static_cast<char>(0xAB));
    return key + std::string("\x01\x00\x00\x00\x03", 5);
  };
  // PKCS#1 needs 11 bytes of overhead and OAEP needs 42, so moduli of 11 and 42 bytes leave no
  // room for data, and 8 and 30 bytes are smaller still.
  const struct {
    int option;
    size_t modulus_bytes;
  } cases[] = {
      {RSA_OPTION_PKCS1, 11}, {RSA_OPTION_PKCS1, 8}, {RSA_OPTION_PKCS1_OAEP, 42},
      {RSA_OPTION_PKCS1_OAEP, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "option " << c.option << " modulus " << c.modulus_bytes);
    Facade e;
    ASSERT_TRUE(e->SetMethod(ENCRYPT_RSA));
    ASSERT_TRUE(e->SetOption(c.option));
    ASSERT_TRUE(e->SetEncryptKey(blob(c.modulus_bytes)));
    std::string cipher = "old";
    EXPECT_FALSE(e->Encrypt(std::string("x"), cipher));
    // The refusal also clears the old contents of the output.
    EXPECT_TRUE(cipher.empty());
  }
}

// Our ciphers agree byte for byte with the openssl command line.
TEST(EncryptImplTest, MatchesOpensslCommandLine) {
  std::string plain;
  for (int i = 0; i < 1000; ++i) plain.push_back(static_cast<char>(i * 7 + 3));
  // mkdtemp replaces the trailing X characters in place, giving each run its own directory.
  char dir[] = "/tmp/zem_encrypt_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
  std::ofstream(in, std::ios::binary) << plain;

  struct Case {
    int method;
    const char* cipher;
  } cases[] = {{ENCRYPT_RC4, "rc4"}, {ENCRYPT_AES128_ECB, "aes-128-ecb"}};
  for (const Case& c : cases) {
    Facade e;
    ASSERT_TRUE(e->SetMethod(c.method));
    ASSERT_TRUE(e->SetEncryptKey("password"));  // normalised to MD5("password")
    std::string ours;
    ASSERT_TRUE(e->Encrypt(plain, ours));
    // -K passes the normalised key as raw hex. RC4 is in OpenSSL 3's legacy provider, hence both
    // providers are loaded. openssl pads ECB by default, which matches the extra padding block
    // seen above.
    const std::string command = std::string("openssl enc -") + c.cipher + " -K " +
                                Hex(NormalizeEncryptKey("password", 16)) +
                                " -provider legacy -provider default -in " + in + " -out " + out;
    // Needs an openssl binary on the PATH; a non-zero exit stops the test before the comparison.
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    std::ifstream file(out, std::ios::binary);
    const std::string theirs((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Hex(theirs), Hex(ours)) << c.cipher;
  }
  unlink(in.c_str());
  unlink(out.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace qbase
