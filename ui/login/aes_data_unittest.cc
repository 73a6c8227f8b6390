/*
 * Checks the AES routine against the openssl command line, run as a separate process through
 * RunProgram, with the key and IV derived here on their own from the header's rules. The same
 * checks go the other way, decrypting each other's cipher text. It also checks that every wrapper,
 * the in-place forms and the piecewise encryption give exactly the routine's bytes, and that each
 * failure raises its named exception with its reason.
 */
#include "ui/login/aes_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ui/testing/run_program.h"

namespace {

using zem_test::RunProgram;

// Bytes seed + i * 7, wrapping within char, so that neighbouring blocks differ; Pattern(3, 'a') is
// "aho".
QByteArray Pattern(int length, char seed) {
  QByteArray out;
  for (int i = 0; i < length; ++i) out.append(static_cast<char>(seed + i * 7));
  return out;
}

// The digest |name| of |data|, computed by the openssl command line.
QByteArray OpensslDigest(const char* name, const QByteArray& data) {
  // The digest goes through stdin with -binary, so the raw bytes come back, not hex; a failed run
  // is only an expectation failure and yields whatever output there was.
  auto r = RunProgram("openssl", {"dgst", QString("-") + name, "-binary"}, data);
  EXPECT_EQ(0, r.exit_code) << r.err.toStdString();
  return r.out;
}

// `openssl enc` with the key and IV our rules derive, done independently.
QByteArray OpensslEnc(bool encrypt, bool ecb, bool pad, const QByteArray& raw_key,
                      const std::optional<QByteArray>& raw_iv, const QByteArray& data) {
  // The header's key rule: 32 bytes used as given, any other length (empty included) replaced by
  // its SHA-256 digest.
  const QByteArray key = raw_key.size() == 32 ? raw_key : OpensslDigest("sha256", raw_key);
  QByteArray iv(16, '\0');
  // The header's IV rule: none gives 16 zero bytes; 16 bytes are used as given; any other length,
  // empty included, gives the first 16 of SHA-1's 20 bytes.
  if (raw_iv) iv = raw_iv->size() == 16 ? *raw_iv : OpensslDigest("sha1", *raw_iv).left(16);
  // Key and IV go as hex through -K and -iv, so openssl does no pass-phrase derivation of its own.
  QStringList args{"enc", ecb ? "-aes-256-ecb" : "-aes-256-cbc", encrypt ? "-e" : "-d", "-K",
                   QString::fromLatin1(key.toHex())};
  // ECB takes no IV, so none is passed even when the case has one.
  if (!ecb) args << "-iv" << QString::fromLatin1(iv.toHex());
  if (!pad) args << "-nopad";
  auto r = RunProgram("openssl", args, data);
  EXPECT_EQ(0, r.exit_code) << r.err.toStdString();
  return r.out;
}

TEST(AesDataTest, MatchesOpensslForLengthsKeysAndIvs) {
  const QByteArray key32 = Pattern(32, 'k');
  struct Case {
    int length;
    QByteArray key;
    std::optional<QByteArray> iv;
    int options;
  };
  std::vector<Case> cases;
  // Lengths 0, 1, 15, 16, 17 and 1000 cover empty input, part of a block, exactly one block, one
  // byte over, and many blocks.
  for (int length : {0, 1, 15, 16, 17, 1000}) cases.push_back({length, key32, std::nullopt, 1});
  for (int key_length : {31, 33}) cases.push_back({17, Pattern(key_length, 'p'), std::nullopt, 1});
  cases.push_back({17, QByteArray(), std::nullopt, 1});             // empty pass phrase
  cases.push_back({33, key32, Pattern(16, 'i'), 1});                 // IV used as given
  cases.push_back({33, key32, Pattern(5, 'i'), 1});                  // IV hashed
  cases.push_back({33, key32, QByteArray(), 1});                     // empty IV is hashed too
  // 32 bytes are two whole blocks, as unpadded CBC requires.
  cases.push_back({32, key32, std::nullopt, 0});                     // CBC, no padding
  cases.push_back({17, key32, Pattern(16, 'i'), kAesPkcs7Padding | kAesEcbMode});  // IV ignored
  // 48 bytes are three blocks for unpadded ECB; the 10-byte key is hashed.
  cases.push_back({48, Pattern(10, 'e'), std::nullopt, kAesEcbMode});

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " key " << c.key.size() << " iv "
                                    << (c.iv ? c.iv->size() : -1) << " options " << c.options);
    const QByteArray plain = Pattern(c.length, 'a');
    const bool ecb = c.options & kAesEcbMode;
    const bool pad = c.options & kAesPkcs7Padding;
    const QByteArray ours = AesCrypt(c.key, plain, c.iv, AesOperation::kEncrypt, c.options);
    EXPECT_EQ(OpensslEnc(true, ecb, pad, c.key, c.iv, plain).toHex(), ours.toHex());
    // With padding a whole extra block is always added: 0 gives 16, 16 gives 32, 17 gives 32;
    // without padding the size is unchanged.
    EXPECT_EQ(pad ? (c.length / 16 + 1) * 16 : c.length, ours.size());
    // And back: what openssl encrypted we decrypt, what we encrypted it does.
    EXPECT_EQ(plain, AesCrypt(c.key, ours, c.iv, AesOperation::kDecrypt, c.options));
    EXPECT_EQ(plain, OpensslEnc(false, ecb, pad, c.key, c.iv, ours));
  }
}

TEST(AesDataTest, StringFormsUsePhraseBytesZeroIvAndPadding) {
  // The saved-logins file: SHA-256 of the phrase, zero IV, CBC, PKCS#7.
  const QString phrase = QStringLiteral("kvl_acct_store_pwq");
  const QByteArray plain("bplist00 of some length");
  const QByteArray sealed = aes::encryptWithString(plain, phrase);
  // The phrase is 18 UTF-8 bytes, so its SHA-256 digest is the key.
  EXPECT_EQ(OpensslEnc(true, false, true, phrase.toUtf8(), std::nullopt, plain), sealed);
  EXPECT_EQ(plain, aes::decryptWithString(sealed, phrase));
  // Empty plain text still yields one full padding block, and 16 bytes yield two.
  EXPECT_EQ(16, aes::encryptWithString(QByteArray(), phrase).size());
  EXPECT_EQ(32, aes::encryptWithString(QByteArray(16, 'x'), phrase).size());

  // A 32-character phrase is the key itself.
  const QString direct = QStringLiteral("0123456789abcdef0123456789abcdef");
  // 32 UTF-8 bytes are taken as the key itself, not hashed.
  EXPECT_EQ(OpensslEnc(true, false, true, direct.toUtf8(), std::nullopt, plain),
            aes::encryptWithString(plain, direct));
}

TEST(AesDataTest, WrappersAreTheSameRoutine) {
  const QByteArray key("a pass phrase");
  const QByteArray data("sixteen bytes!!!and more");
  // Options 1 is CBC with PKCS#7, which is what the wrappers default to.
  const QByteArray cbc = AesCrypt(key, data, std::nullopt, AesOperation::kEncrypt, 1);
  EXPECT_EQ(cbc, aes::encrypt(data, key));
  EXPECT_EQ(cbc, aes::encrypt(data, key, std::nullopt));
  EXPECT_EQ(cbc, aes::encryptWithPadding(data, key, 1));
  EXPECT_EQ(cbc, aes::encryptValue(key, data));
  EXPECT_EQ(cbc, aes::encryptWithKey(data, key));
  EXPECT_EQ(data, aes::decrypt(cbc, key));
  EXPECT_EQ(data, aes::decryptValue(key, cbc));
  EXPECT_EQ(data, aes::decryptWithKey(cbc, key));
  // Options 3 is padding with ECB.
  const QByteArray ecb = aes::encryptWithKey(data, key, 3);
  EXPECT_EQ(ecb, aes::encryptValue(key, data, 3));
  EXPECT_EQ(data, aes::decryptWithPadding(ecb, key, 3));

  QByteArray in_place = data;
  aes::encryptInPlace(in_place, key);
  EXPECT_EQ(cbc, in_place);
  aes::decryptInPlace(in_place, key);
  EXPECT_EQ(data, in_place);

  // The buffer starts with other contents, so the check shows they are replaced rather than kept
  // or appended to.
  QByteArray output("short");
  AesCrypt(key, data, std::nullopt, AesOperation::kEncrypt, 1, &output);
  EXPECT_EQ(cbc, output);
}

// The pieces and the in-place decryption are the routine's bytes exactly,
// also across the pieces' edges, for each mode.
TEST(AesDataTest, PiecesAndInPlaceAreTheRoutine) {
  const QByteArray key("a pass phrase");
  constexpr size_t kPiece = 64 * 1024;
  // The four options cover CBC and ECB, each with and without padding.
  for (const int options : {1, 0, 3, 2}) {
    // The sizes straddle the 64 KiB piece edge, one byte short of it, on it, a block past it, and
    // several pieces long.
    for (const size_t size : {size_t{0}, size_t{15}, size_t{16}, kPiece - 1, kPiece, kPiece + 16,
                              3 * kPiece + 5}) {
      const bool padding = (options & kAesPkcs7Padding) != 0;
      // Unpadded input must be whole blocks; the other sizes would throw.
      if (!padding && size % 16 != 0) continue;
      SCOPED_TRACE(testing::Message() << "options " << options << ", " << size << " bytes");
      const QByteArray data = Pattern(static_cast<int>(size), 'a');
      const QByteArray whole =
          AesCrypt(key, data, std::nullopt, AesOperation::kEncrypt, options);
      QByteArray pieces;
      size_t largest = 0;
      EXPECT_TRUE(AesEncryptPieces(key, data.constData(), size, std::nullopt, options,
                                   [&](const char* piece, size_t length) {
                                     pieces.append(piece, static_cast<qsizetype>(length));
                                     largest = std::max(largest, length);
                                     return true;
                                   }));
      EXPECT_EQ(whole, pieces);
      // A piece may carry one padding block beyond 64 KiB.
      EXPECT_LE(largest, kPiece + 16);

      QByteArray in_place = whole;
      const size_t plain = AesDecryptInPlace(key, in_place.data(),
                                             static_cast<size_t>(in_place.size()), std::nullopt,
                                             options);
      EXPECT_EQ(data, in_place.left(static_cast<qsizetype>(plain)));
    }
  }
  // A sink that refuses stops at once.
  int calls = 0;
  const QByteArray long_data = Pattern(3 * kPiece, 'b');
  EXPECT_FALSE(AesEncryptPieces(key, long_data.constData(), 3 * kPiece, std::nullopt, 1,
                                [&](const char*, size_t) { return ++calls, false; }));
  EXPECT_EQ(1, calls);
  // Damaged cipher text fails in place as it does whole.
  QByteArray sealed = aes::encrypt(QByteArray("secret text"), key);
  // The last cipher byte is changed and the wrong phrase is used, so the padding check cannot pass
  // and decryption must fail.
  sealed[sealed.size() - 1] = static_cast<char>(sealed[sealed.size() - 1] ^ 0x55);
  try {
    AesDecryptInPlace(QByteArray("another phrase"), sealed.data(),
                      static_cast<size_t>(sealed.size()), std::nullopt, 1);
    ADD_FAILURE() << "no exception";
  } catch (const AesException& e) {
    EXPECT_EQ("DecryptionException.", e.name());
  }
}

TEST(AesDataTest, FailuresRaiseTheirNamedExceptions) {
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* name;
    const char* reason;
  };
  const QByteArray key("phrase");
  const QByteArray sealed = aes::encrypt(QByteArray("secret text"), key);
  // An empty input fails as a decoding error, not as an alignment error, while 15 bytes fail as
  // unaligned; option bit 4 is outside the known options.
  const Case cases[] = {
      {"15 bytes without padding",
       [&] { aes::encryptWithPadding(QByteArray(15, 'x'), key, 0); },
       "InputAlignmentException", "Input size was not aligned properly. "},
      {"ECB without padding, 17 bytes",
       [&] { aes::encryptWithPadding(QByteArray(17, 'x'), key, 2); },
       "InputAlignmentException", "Input size was not aligned properly. "},
      {"cipher text cut short", [&] { aes::decrypt(sealed.left(15), key); },
       "InputAlignmentException", "Input size was not aligned properly. "},
      {"wrong pass phrase", [&] { aes::decryptWithString(sealed, QStringLiteral("other")); },
       "DecryptionException.", "Input data did not decode or decrypt properly."},
      {"nothing to decrypt", [&] { aes::decrypt(QByteArray(), key); }, "DecryptionException.",
       "Input data did not decode or decrypt properly."},
      {"unknown option bit", [&] { aes::encryptWithPadding(QByteArray(16, 'x'), key, 4); },
       "IllegalParameterValueException", "Illegal parameter value."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (const AesException& e) {
      EXPECT_EQ(c.name, e.name());
      EXPECT_EQ(c.reason, e.reason());
    }
  }
  // An in-place call that fails leaves the data as it was.
  QByteArray data = sealed;
  // The in-place wrapper throws before it assigns, so the data keeps its sealed bytes.
  EXPECT_THROW(aes::decryptInPlace(data, QByteArray("wrong")), AesException);
  EXPECT_EQ(sealed, data);
}

}  // namespace
