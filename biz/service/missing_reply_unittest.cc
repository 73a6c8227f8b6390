// Requests that wait for their reply tell the caller why none came: 408 no
// answer in time, 5007 the link closed meanwhile, 5005 the reply could not
// be read (what the core's SendFrameAndWait leaves in the frame). An edit
// whose answer reads as a 200 but whose body is cut short was not taken
// either: 5005, and nothing of it is stored.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <tuple>

#include "biz/core/testing/fake_link_service.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/wire_bytes.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/cards/cards_service.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"

namespace {

constexpr char kMe[] = "me@example.com";

enum class Server { kSilent, kLinkDrops, kUnreadableReply };

struct Call {
  const char* name;
  // Registers the service (waits shortened to 1 s) and returns the request,
  // to be run on the core thread.
  std::function<std::function<int32_t()>(Vela_Impl*)> make;
};

const Call kCalls[] = {
    {"userinfo update own",
     [](Vela_Impl* vela) -> std::function<int32_t()> {
       auto* s = new UInfoService();
       s->SetWaitSecondsForTesting(1);
       vela->RegisterService(s);
       return [s] { return s->SendUpdateOwnInfo(Property()); };
     }},
    {"enterprise info",
     [](Vela_Impl* vela) -> std::function<int32_t()> {
       auto* s = new EnterpriseService();
       s->SetWaitSecondsForTesting(1);
       vela->RegisterService(s);
       return [s] { return s->DoGetEnterpriseInfo(kMe); };
     }},
    {"card update",
     [](Vela_Impl* vela) -> std::function<int32_t()> {
       auto* s = new UCardService();
       s->SetWaitSecondsForTesting(1);
       vela->RegisterService(s);
       return [s] { return s->SendUpdateCard(Property(), kMe); };
     }},
    {"signature update own",
     [](Vela_Impl* vela) -> std::function<int32_t()> {
       auto* s = new USignService();
       s->SetWaitSecondsForTesting(1);
       vela->RegisterService(s);
       return [s] { return s->SendUpdateOwnSignatures(MapProperty(), Property()); };
     }},
    {"contact add",
     [](Vela_Impl* vela) -> std::function<int32_t()> {
       auto* s = new FcListService();
       s->SetWaitSecondsForTesting(1);
       vela->RegisterService(s);
       return [s] {
         MapProperty contacts;
         contacts.SetProperty("bob@example.com", Property());
         return s->DoAddFc(contacts);
       };
     }},
};

class MissingReplyTest : public FakeLinkVelaTest,
                         public ::testing::WithParamInterface<std::tuple<int, Server>> {};

TEST_P(MissingReplyTest, CodeSaysWhyNoReplyCame) {
  const Call& call = kCalls[std::get<0>(GetParam())];
  const Server server = std::get<1>(GetParam());
  SCOPED_TRACE(call.name);
  LogInOnFakeLink(kMe);
  std::function<int32_t()> request = call.make(vela_);
  link_->set_responder([server](FakeLinkService* link, const LinkFrame& f) {
    switch (server) {
      case Server::kSilent:
        break;
      case Server::kLinkDrops:
        link->Drop(kLinkClosedBroken, 50);
        break;
      case Server::kUnreadableReply: {
        // Compressed (2,002 raw bytes) under the awaited serial, service and
        // command, with its declared raw length spoilt.
        std::string p = ReplyPacket(f.service_id_, f.command_id_, f.serial_, 200, std::string(2000, 'z'));
        p[18] = static_cast<char>(p[18] ^ 1);
        link->Deliver(p);
        break;
      }
    }
  });
  int32_t code = 0;
  RunOnCore([&] { code = request(); });
  const int32_t want = server == Server::kSilent      ? kResTimeout
                       : server == Server::kLinkDrops ? kResLinkClosed
                                                      : kResBadReply;
  EXPECT_EQ(want, code);
}

INSTANTIATE_TEST_SUITE_P(Calls, MissingReplyTest,
                         ::testing::Combine(
                             ::testing::Range(0, static_cast<int>(std::size(kCalls))),
                             ::testing::Values(Server::kSilent, Server::kLinkDrops,
                                               Server::kUnreadableReply)));

// The card's and the own signatures' answers are a varstr user and a u32
// time tag; each body here ends before the record does.
using ShortAnswerTest = FakeLinkVelaTest;

TEST_F(ShortAnswerTest, AnEditWhoseAnswerDoesNotReadIsNotTaken) {
  using zem_test::HexBytes;
  LogInOnFakeLink(kMe);
  auto* card = new UCardService();
  auto* sign = new USignService();
  ASSERT_TRUE(vela_->RegisterService(card) && vela_->RegisterService(sign));
  Property career;
  career.SetString(kUCardCareer, "Engineer");
  Property text;
  text.SetString(kUSignText, "at lunch");
  MapProperty signatures;
  signatures.SetProperty("0", text);
  struct Edit {
    const char* what;
    uint16_t service, command;
    std::function<int32_t()> send;
    std::string dataset, key;  // where a taken edit is stored
  };
  const Edit edits[] = {
      {"card", kServiceUCard, kUCardCmdUpdate, [&] { return card->SendUpdateCard(career, kMe); },
       kUCardDataset, kMe},
      {"signatures", kServiceUSign, kUSignCmdUpdateOwn,
       [&] { return sign->SendUpdateOwnSignatures(signatures, Property()); }, kUSignDataset,
       std::string(kMe) + ":0"},
  };
  const struct {
    const char* what;
    std::string body;
    int32_t code;
  } answers[] = {
      {"empty", "", kResBadReply},
      {"user cut", HexBytes("0e 00 'me@ex'"), kResBadReply},
      {"tag cut", zem_test::VarStr(kMe) + HexBytes("07 00"), kResBadReply},
      {"whole", zem_test::VarStr(kMe) + HexBytes("07 00 00 00"), kResSuccess},
  };
  for (const Edit& e : edits) {
    for (const auto& a : answers) {
      SCOPED_TRACE(testing::Message() << e.what << ", " << a.what);
      vela_->ClearDataset(e.dataset);
      link_->SetReply(e.service, e.command, a.body);
      // An exception out of the edit fails here, not at the end of the wait.
      int32_t code = 0;
      RunOnCore([&] {
        try {
          code = e.send();
        } catch (...) {
          code = -1;
        }
      });
      EXPECT_EQ(a.code, code);
      EXPECT_EQ(a.code == kResSuccess, vela_->HasDocItem(e.dataset, e.key));
    }
  }
}

}  // namespace
