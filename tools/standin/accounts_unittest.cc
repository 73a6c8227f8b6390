/*
 * Tests Accounts and password hashing. The demo fixture must accept each user's MD5 credential,
 * reject wrong and clear-text ones, and hold neither the password nor its MD5 text. Malformed JSON
 * must be refused with a message while the account loaded earlier keeps working. Hashes must be
 * salted and 32 bytes long, and must match a fixed PBKDF2 value.
 */
#include "tools/standin/accounts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tools/standin/crypto.h"
#include "tools/standin/standin.h"

namespace standin {
namespace {

TEST(AccountsTest, DemoCompanyLogsInWithItsDocumentedPasswords) {
  Accounts accounts;
  std::string error;
  ASSERT_TRUE(accounts.LoadFile(DemoCompanyFile(), &error)) << error;
  EXPECT_EQ(accounts.company().domain, "demo.zem");
  EXPECT_FALSE(accounts.Departments().empty());
  const char* users[] = {"alice", "bob", "carol", "dave", "erin"};
  for (const char* u : users) {
    SCOPED_TRACE(u);
    std::string user = std::string(u) + "@demo.zem";
    // The credential is the MD5 hex of "demo-" plus the user name, e.g. Md5Hex("demo-alice") for
    // alice.
    EXPECT_TRUE(accounts.Check(user, Md5Hex(std::string("demo-") + u)));
    EXPECT_FALSE(accounts.Check(user, Md5Hex(std::string("demo-") + u + "x")));
    // The stored hash covers the MD5 text, so sending the raw password fails.
    EXPECT_FALSE(accounts.Check(user, std::string("demo-") + u));  // clear text is not the credential
    Account a;
    ASSERT_TRUE(accounts.Find(user, &a));
    EXPECT_FALSE(a.user_key.empty());
  }
  // The file holds no password or credential in the clear.
  std::ifstream in(DemoCompanyFile());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("demo-alice"), std::string::npos);
  // The raw file text is searched for both the password and its MD5 form.
  EXPECT_EQ(text.str().find(Md5Hex("demo-alice")), std::string::npos);
}

TEST(AccountsTest, RefusesMalformedFilesAndKeepsWhatItHad) {
  // One valid hash is reused in every case, so each case breaks only the field it names.
  PasswordHash h = HashCredential(Md5Hex("pw"), 1000);
  std::string good_pw = PasswordHashJson(h);
  struct Case {
    const char* name;
    std::string json;
  } cases[] = {
      {"not json", "{"},
      {"not an object", "[]"},
      {"no accounts", "{\"company\":{}}"},
      {"user without domain", "{\"accounts\":[{\"user\":\"bob\",\"password\":" + good_pw + "}]}"},
      {"clear password", "{\"accounts\":[{\"user\":\"b@x\",\"password\":\"pw\"}]}"},
      {"short salt", "{\"accounts\":[{\"user\":\"b@x\",\"password\":{\"salt\":\"00\","
                     "\"iterations\":1000,\"hash\":\"" + std::string(64, '0') + "\"}}]}"},
      {"zero iterations", "{\"accounts\":[{\"user\":\"b@x\",\"password\":{\"salt\":\"" +
                              std::string(32, '0') + "\",\"iterations\":0,\"hash\":\"" +
                              std::string(64, '0') + "\"}}]}"},
      {"twice", "{\"accounts\":[{\"user\":\"b@x\",\"password\":" + good_pw +
                    "},{\"user\":\"b@x\",\"password\":" + good_pw + "}]}"},
      {"department without id", "{\"departments\":[{\"name\":\"x\"}],\"accounts\":[]}"},
  };
  Accounts accounts;
  std::string error;
  ASSERT_TRUE(accounts.LoadJson("{\"accounts\":[{\"user\":\"a@x\",\"password\":" + good_pw + "}]}",
                                &error))
      << error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    error.clear();
    EXPECT_FALSE(accounts.LoadJson(c.json, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(accounts.Check("a@x", Md5Hex("pw")));
  }
  // An unopenable path must also fail.
  EXPECT_FALSE(accounts.LoadFile("/nonexistent/standin.json", &error));
}

TEST(AccountsTest, HashesAreSaltedAndChecked) {
  PasswordHash a = HashCredential("cred", 1000);
  PasswordHash b = HashCredential("cred", 1000);
  // The same credential gives different salts, and therefore different hashes.
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.hash, b.hash);
  EXPECT_EQ(a.hash.size(), 32u);
  EXPECT_TRUE(VerifyCredential(a, "cred"));
  // A single trailing space changes the credential and must fail.
  EXPECT_FALSE(VerifyCredential(a, "cred "));
  // PBKDF2-HMAC-SHA256 as published (RFC 7914 test vector, 1 iteration).
  EXPECT_EQ(HexLower(Pbkdf2Sha256("passwd", "salt", 1, 16)), "554dd37fe6a9693b2cee02541a3cf978");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace standin
