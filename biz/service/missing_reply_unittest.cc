// Requests that wait for their reply tell the caller why none came: 408 no
// answer in time, 5007 the link closed meanwhile, 5005 the reply could not
// be read (what the core's SendFrameAndWait leaves in the frame).
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <tuple>

#include "biz/core/testing/fake_link_service.h"
#include "biz/core/testing/fake_link_vela_test.h"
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

}  // namespace
