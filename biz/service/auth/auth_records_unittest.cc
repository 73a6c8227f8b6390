// The auth service's records against hand-written bytes, and its handling of
// the kick-out push.
#include <gtest/gtest.h>

#include <string>

#include "base/util/marshall.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/auth/auth_service.h"

namespace {

using zem_test::Bytes;
using zem_test::Marshal;

// A string goes out as a little-endian 16-bit length and its bytes. A property bag goes out as a
// 32-bit count, then each 32-bit tag and its string. Integers are little-endian.
TEST(AuthRecordsTest, Bytes) {
  EXPECT_EQ(Marshal(VerifyPassRequest("ab12")), Bytes({0x04, 0x00, 'a', 'b', '1', '2'}));

  std::string verify = Bytes({0x09, 0x00, '1', '2', '7', '.', '0', '.', '0', '.', '1'});
  VerifyPassResponse response;
  qbase::Unpack(verify.data(), verify.size()).pop(response);
  EXPECT_EQ(response.text_, "127.0.0.1");

  LoginRequst login;
  login.pres_.SetString(0xA0001, "1");
  EXPECT_EQ(Marshal(login),
            Bytes({0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x01, 0x00, '1'}));

  std::string login_reply = Bytes({0x78, 0x56, 0x34, 0x12});
  LoginResponse login_response;
  qbase::Unpack(login_reply.data(), login_reply.size()).pop(login_response);
  EXPECT_EQ(login_response.value_, 0x12345678u);

  // The second word, FE FF FF FF, must read as 0xFFFFFFFE.
  std::string kick = Bytes({0x01, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF});
  KickoutNotify notify;
  qbase::Unpack(kick.data(), kick.size()).pop(notify);
  EXPECT_EQ(notify.first_, 1u);
  EXPECT_EQ(notify.second_, 0xFFFFFFFEu);
}

// The credential is the lower-case hex MD5 of the password's bytes (values
// from RFC 1321's test suite).
TEST(AuthRecordsTest, LoginCredential) {
  EXPECT_EQ(MakeLoginCredential(""), "d47674ac2c7e54972b55dccb0338e717");
  EXPECT_EQ(MakeLoginCredential("abc"), "9098b617171e5464c43a69093fed6963");
  EXPECT_EQ(MakeLoginCredential("message digest"), "f96f29e1242dd8c5deea1f2da236645d");
}

// The cases run in order on one service, so the two refused ones come before any write and expect
// 0. The kick-out then stores 0x012A = 298, and the large value overwrites it.
TEST(AuthRecordsTest, KickoutPush) {
  ASSERT_TRUE(CreateVela());
  IVela* vela = GetVela();
  // The kick-out value is stored in the row of this user, so it is read back under the same name.
  vela->SetUser("me@corp");
  auto* auth = new AuthService();
  ASSERT_TRUE(vela->RegisterService(auth));
  struct Case {
    const char* name;
    uint16_t command;
    uint16_t error;
    std::string body;
    int32_t result;
    uint32_t stored;
  } cases[] = {
      {"other command", 5, 200, Bytes({1, 0, 0, 0, 9, 0, 0, 0}), kPacketUnknownCommand, 0},
      {"failed kick-out", 101, 500, Bytes({1, 0, 0, 0, 9, 0, 0, 0}), kPacketResultNotSuccess, 0},
      {"kick-out", 101, 200, Bytes({1, 0, 0, 0, 0x2A, 0x01, 0, 0}), kPacketHandled, 298},
      {"large value", 101, 200, Bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), kPacketHandled,
       0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    LinkFrame frame(kServiceAuth, c.command);
    frame.error_ = c.error;
    qbase::Unpack up(c.body.data(), c.body.size());
    // The task is passed as null; OnPacket does not use it.
    EXPECT_EQ(auth->OnPacket(nullptr, frame, up), c.result) << c.name;
    uint32_t stored = 0;
    vela->GetDocUInt(kAuthDataset, "me@corp", kAuthKickoutTag, stored);
    EXPECT_EQ(stored, c.stored) << c.name;
  }
  // A short notice is a marshalling error (the dispatch task's wrapper takes it).
  std::string cut = Bytes({1, 0, 0, 0, 2});
  // Five bytes cannot hold the two 32-bit words, so pop throws straight out of OnPacket.
  LinkFrame frame(kServiceAuth, 101);
  qbase::Unpack up(cut.data(), cut.size());
  EXPECT_THROW(auth->OnPacket(nullptr, frame, up), qbase::NException);
  DestroyVela();
}

}  // namespace
