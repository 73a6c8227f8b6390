// The session service on the fake link: sends checked byte by byte against
// bodies written by hand, pushes delivered as the link thread delivers them,
// and what comes back (acknowledgements, refusals, callbacks, member map).
#include "biz/service/session/session_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/util/testing/log_capture.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/testing/wire_bytes.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/ppn/ppn_service.h"
#include "biz/service/user_data_requests.h"

namespace {

using std::chrono::seconds;
using zem_test::LeU32;
using zem_test::Marshal;
using zem_test::PropertyBytes;
using zem_test::SentFrame;
using zem_test::VarStr;

constexpr char kMe[] = "alice@x";

Property Msg(uint32_t type, const std::string& text) {
  Property p;
  p.SetUint32(kMsgTagType, type);
  p.SetString(kMsgTagText, text);
  return p;
}

// The tags of |p|, in order.
std::vector<uint32_t> Tags(const Property& p) {
  std::vector<uint32_t> tags;
  for (const auto& field : p.props()) tags.push_back(field.first);
  return tags;
}

struct Sent {
  uint16_t command;
  std::string body;
  bool operator==(const Sent& o) const { return command == o.command && body == o.body; }
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  // Long bodies shown by their start and size.
  os << "{" << s.command << ", ";
  for (size_t i = 0; i < s.body.size() && i < 160; ++i)
    os << std::hex << int(static_cast<unsigned char>(s.body[i])) << " ";
  if (s.body.size() > 160) os << std::dec << "... (" << s.body.size() << " bytes)";
  return os << std::dec << "}";
}

struct Received {
  std::string sender, session, text;
  bool flag;
  bool operator==(const Received& o) const {
    return sender == o.sender && session == o.session && text == o.text && flag == o.flag;
  }
};
std::ostream& operator<<(std::ostream& os, const Received& r) {
  return os << "{" << r.sender << ", " << r.session << ", " << r.text << ", " << r.flag << "}";
}

struct Command {
  int32_t type;
  std::string session, text;
  bool operator==(const Command& o) const {
    return type == o.type && session == o.session && text == o.text;
  }
};
std::ostream& operator<<(std::ostream& os, const Command& c) {
  return os << "{" << c.type << ", " << c.session << ", " << c.text << "}";
}

// Stands in for the peer-to-peer service: records the file commands.
class FakePpn : public IService, public ISessionFileCommandSink {
 public:
  explicit FakePpn(zem_test::CallbackRecord<std::string>* seen)
      : IService(kServicePpn), seen_(seen) {}
  void OnSessionMessage(const std::string& peer, const Property& message) override {
    seen_->Add(peer + ":" + message.GetString(kMsgTagText));
  }

 private:
  zem_test::CallbackRecord<std::string>* seen_;
};

// Stands in for the user-information service: records the requests.
class FakeUserInfo : public IService, public IUserInfoRequest {
 public:
  explicit FakeUserInfo(zem_test::CallbackRecord<std::string>* asked)
      : IService(kServiceUInfo), asked_(asked) {}
  void RequestUserInfo(const std::string& user_id) override { asked_->Add(user_id); }

 private:
  zem_test::CallbackRecord<std::string>* asked_;
};

class SessionServiceTest : public FakeLinkVelaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    vela_->SetUser(kMe);
    vela_->InitLink(kMe);
    vela_->SetLoggedIn(true);
    service_ = new SessionService();
    service_->SetWaitSecondsForTesting(1);
    ASSERT_TRUE(vela_->RegisterService(service_));
    service_->SetCommandCallback(ParamCallback<SessionCommandParam>(
        [this](const SessionCommandParam& p) { commands_.Add({p.type_, p.session_id_, p.text_}); }));
  }

  void SetReceiveCallback() {
    service_->SetReceiveMsgCallback(
        ParamCallback<SessionReceiveMsgParam>([this](const SessionReceiveMsgParam& p) {
          received_.Add({p.sender_, p.session_id_, p.message_.GetString(kMsgTagText), p.flag_});
        }));
  }

  // Lets the link thread and the core thread run everything queued (the
  // dispatch of a push posts its acknowledgement, which posts its send).
  void Settle() {
    link_->Flush();
    for (int i = 0; i < 3; ++i) RunOnCore();
  }

  // The service-50 frames sent since the last call.
  std::vector<Sent> TakeSent() {
    Settle();
    std::vector<Sent> out;
    for (const SentFrame& f : zem_test::DecodePackets(link_->TakePackets())) {
      EXPECT_EQ(kServiceSession, f.service);
      EXPECT_EQ("", f.key);
      out.push_back({f.command, f.body});
    }
    return out;
  }

  SessionService* service_ = nullptr;
  zem_test::CallbackRecord<Received> received_;
  zem_test::CallbackRecord<Command> commands_;
};

TEST_F(SessionServiceTest, GoldenSends) {
  struct Case {
    const char* name;
    std::string peer, session;
    Property message;
    std::vector<Sent> want;  // empty: refused, nothing sent
  };
  Property with_kind = Msg(8, "x");
  with_kind.SetString(0, "5");
  // A varstr holds at most 65,535 bytes: a message with a longer field
  // cannot be written, and is refused.
  const std::string longest(65535, 'w'), too_long(65536, 'w');
  const Case cases[] = {
      {"one-to-one text", "bob@x", "", Msg(1, "你好"),
       {{7, VarStr("bob@x") + PropertyBytes({{0x320002, "1"}, {0x320004, "你好"},
                                               {0x320014, "1"}, {0x320015, "1"}})}}},
      {"one-to-one file command", "bob@x", "", Msg(8, "a::b"),
       {{7, VarStr("bob@x") + PropertyBytes({{0x320002, "8"}, {0x320004, "a::b"},
                                               {0x320014, "0"}, {0x320015, "1"}})}}},
      {"one-to-one offline file", "bob@x", "", Msg(9, "f"),
       {{7, VarStr("bob@x") + PropertyBytes({{0x320002, "9"}, {0x320004, "f"},
                                               {0x320014, "1"}, {0x320015, "1"}})}}},
      {"tag 0 set", "bob@x", "", with_kind,
       {{7, VarStr("bob@x") + PropertyBytes({{0, "5"}, {0x320002, "8"}, {0x320004, "x"},
                                               {0x320014, "0"}, {0x320015, "0"}})}}},
      {"session message", "ignored", "s9", Msg(1, "hi all"),
       {{3, VarStr("s9") + PropertyBytes({{0x320002, "1"}, {0x320004, "hi all"}})}}},
      {"the longest text", "bob@x", "", Msg(1, longest),
       {{7, VarStr("bob@x") + PropertyBytes({{0x320002, "1"}, {0x320004, longest},
                                               {0x320014, "1"}, {0x320015, "1"}})}}},
      {"a longer text", "bob@x", "", Msg(1, too_long), {}},
      {"a longer text to a session", "", "s9", Msg(1, too_long), {}},
      {"a longer session id", "", too_long, Msg(1, "hi"), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service_->SayMsg(c.peer, c.session, c.message), !c.want.empty()) << c.name;
    EXPECT_EQ(TakeSent(), c.want) << c.name;
  }
  service_->SendLeave("s9");
  service_->SendInvite("s9", {"bob@x", "c"});
  EXPECT_EQ(TakeSent(),
            (std::vector<Sent>{{4, VarStr("s9")},
                               {2, VarStr("s9") + LeU32(2) + VarStr("bob@x") + VarStr("c")}}));
}

// command x serial x type x peer-to-peer registered x callback set: the
// acknowledgement sent, what the callback gets and what OnPacket returns.
TEST_F(SessionServiceTest, PushTable) {
  zem_test::CallbackRecord<std::string> ppn_seen;
  struct Case {
    uint16_t command, serial;
    uint32_t type;
    bool ppn, callback;
    bool acked;
    std::vector<Received> delivered;
    std::vector<std::string> to_ppn;
  };
  const Case cases[] = {
      {7, 5, 1, false, true, true, {{"bob@x", "", "t", false}}, {}},
      {7, 0, 1, false, true, false, {{"bob@x", "", "t", false}}, {}},
      {3, 5, 1, false, true, true, {{"bob@x", "s1", "t", false}}, {}},
      {3, 5, 9, false, true, true, {{"bob@x", "s1", "t", false}}, {}},
      {7, 5, 1, false, false, true, {}, {}},
      {7, 5, 2, false, true, true, {}, {}},
      {7, 5, 8, true, true, true, {}, {"bob@x:t"}},
      {7, 0, 8, true, true, false, {}, {"bob@x:t"}},
      {7, 5, 8, false, true, true, {}, {}},  // not an offer: nothing to refuse
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "command " << c.command << " serial " << c.serial
                                      << " type " << c.type << " ppn " << c.ppn << " callback "
                                      << c.callback);
    if (c.ppn && !vela_->GetService(kServicePpn)) vela_->RegisterService(new FakePpn(&ppn_seen));
    if (!c.ppn) {
      if (IService* ppn = vela_->GetService(kServicePpn)) {
        vela_->UnregisterService(ppn);
        ppn->Release();
      }
    }
    service_->SetReceiveMsgCallback(AsynCallback());
    if (c.callback) SetReceiveCallback();

    SessionMsgRequest request("s1", Msg(c.type, "t"));
    link_->Push(kServiceSession, c.command, c.serial, "bob@x", Marshal(request));
    std::vector<Sent> want;
    if (c.acked) {
      std::string id = c.command == 7 ? "" : "s1";
      want.push_back({10, VarStr("bob@x") + VarStr(id) +
                              PropertyBytes({{0x320002, std::to_string(c.type)},
                                             {0x320004, "t"},
                                             {0x320007, "ok"}})});
    }
    EXPECT_EQ(TakeSent(), want);
    EXPECT_EQ(received_.Take(), c.delivered);
    EXPECT_EQ(ppn_seen.Take(), c.to_ppn);
  }

  // OnPacket's results, called directly on the core thread.
  auto on_packet = [this](uint16_t command, uint16_t error, const std::string& body) {
    int32_t result = -1;
    RunOnCore([&] {
      LinkFrame frame(kServiceSession, command);
      frame.error_ = error;
      frame.key_ = "bob@x";
      qbase::Unpack up(body.data(), body.size());
      result = service_->OnPacket(nullptr, frame, up);
    });
    return result;
  };
  std::string text = Marshal(SessionMsgRequest("", Msg(1, "t")));
  EXPECT_EQ(on_packet(7, 200, text), kPacketHandled);
  EXPECT_EQ(on_packet(7, 500, text), kPacketResultNotSuccess);
  EXPECT_EQ(on_packet(5, 200, text), kPacketUnknownCommand);
  EXPECT_EQ(on_packet(7, 200, Marshal(SessionMsgRequest("", Msg(2, "t")))),
            kPacketUnknownCommand);
  EXPECT_EQ(on_packet(10, 200, text), kPacketHandled);
  TakeSent();
  received_.Take();
}

// A pushed message whose fields no part of the client reads come to more
// than their bound (here fields of 65,500 bytes, as a hostile sender repeats
// by the hundred) keeps the tags of a chat message only: the others are
// stepped over as the body is read, so neither the front end's copy nor the
// acknowledgement carries them.
TEST_F(SessionServiceTest, PushedMessageKeepsOnlyMessageTags) {
  zem_test::CallbackRecord<std::vector<uint32_t>> tags;
  service_->SetReceiveMsgCallback(ParamCallback<SessionReceiveMsgParam>(
      [&](const SessionReceiveMsgParam& p) { tags.Add(Tags(p.message_)); }));
  const std::string big(65500, 'u');
  const std::string body = VarStr("") + PropertyBytes({{0, "0"},
                                                      {0x320002, "1"},
                                                      {0x320004, "t"},
                                                      {0x320009, "f"},
                                                      {0x320063, big},
                                                      {0x320065, "c"},
                                                      {0x3200C9, big},
                                                      {0x510004, big}});
  link_->Push(kServiceSession, 7, 5, "bob@x", body);
  const std::vector<Sent> want = {
      {10, VarStr("bob@x") + VarStr("") +
               PropertyBytes({{0, "0"}, {0x320002, "1"}, {0x320004, "t"}, {0x320007, "ok"},
                              {0x320009, "f"}, {0x320065, "c"}})}};
  EXPECT_EQ(TakeSent(), want);
  EXPECT_EQ(tags.Take(), (std::vector<std::vector<uint32_t>>{{0, 0x320002, 0x320004, 0x320009, 0x320065}}));
}

// The acknowledgement is the message as it came, tag for tag, with 0x320007
// set to "ok": the fields this client does not read go back too, up to
// their bound (past it none do: the test above). The front end's copy
// carries only what a message is.
TEST_F(SessionServiceTest, AcknowledgementIsTheMessageAsItCame) {
  zem_test::CallbackRecord<std::vector<uint32_t>> tags;
  service_->SetReceiveMsgCallback(ParamCallback<SessionReceiveMsgParam>(
      [&](const SessionReceiveMsgParam& p) { tags.Add(Tags(p.message_)); }));
  const std::string wide(4000, 'w');
  // As written, 0x320063 = "new" takes 9 bytes: with this one the unknown
  // fields come to the bound exactly.
  const std::string fills(kUnknownFieldsBound - 9 - 6, 'f');
  struct Case {
    const char* name;
    uint16_t command;
    std::string message, acked;
  };
  const Case cases[] = {
      {"an unknown tag of this service", 7,
       PropertyBytes({{0x320002, "1"}, {0x320004, "t"}, {0x320063, "new"}}),
       PropertyBytes({{0x320002, "1"}, {0x320004, "t"}, {0x320007, "ok"}, {0x320063, "new"}})},
      {"another service's tag of 4,000 bytes", 7,
       PropertyBytes({{0, "0"}, {0x320002, "1"}, {0x320004, "t"}, {0x510004, wide}}),
       PropertyBytes({{0, "0"}, {0x320002, "1"}, {0x320004, "t"}, {0x320007, "ok"}, {0x510004, wide}})},
      {"both, in a session, filling the bound", 3,
       PropertyBytes({{0x320002, "1"}, {0x320004, "t"}, {0x320063, "new"}, {0x510004, fills}}),
       PropertyBytes({{0x320002, "1"}, {0x320004, "t"}, {0x320007, "ok"}, {0x320063, "new"}, {0x510004, fills}})},
      {"an acknowledgement mark that came with it", 7,
       PropertyBytes({{0x320002, "1"}, {0x320004, "t"}, {0x320007, "no"}, {0x3200FF, ""}}),
       PropertyBytes({{0x320002, "1"}, {0x320004, "t"}, {0x320007, "ok"}, {0x3200FF, ""}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.command == 3 ? "s1" : "";
    link_->Push(kServiceSession, c.command, 5, "bob@x", VarStr(id) + c.message);
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{10, VarStr("bob@x") + VarStr(id) + c.acked}}));
    std::vector<std::vector<uint32_t>> seen = tags.Take();
    ASSERT_EQ(seen.size(), 1u);
    for (uint32_t tag : seen[0]) EXPECT_TRUE(IsMessageTag(tag)) << std::hex << tag;
  }
}

// A delivered message from a sender without a "uinfo" row asks for the
// sender's profile once; a known sender, or a type that is not delivered,
// asks nothing. Without the user-information service the message still
// arrives.
TEST_F(SessionServiceTest, UnknownSenderAsksForTheProfileOnce) {
  zem_test::CallbackRecord<std::string> asked;
  SetReceiveCallback();
  Property row;
  row.SetString(0x150001, "Carol");
  vela_->SetDocItem("uinfo", "carol@x", row, false);
  struct Case {
    uint16_t command;
    uint32_t type;
    const char* sender;
    bool service;
    std::vector<std::string> asked;
    bool delivered;
  };
  const Case cases[] = {
      {7, 1, "bob@x", true, {"bob@x"}, true},
      {7, 6, "bob@x", true, {"bob@x"}, true},
      {3, 9, "dan@x", true, {"dan@x"}, true},
      {7, 1, "carol@x", true, {}, true},
      {7, 2, "bob@x", true, {}, false},
      {7, 8, "bob@x", true, {}, false},
      {7, 1, "bob@x", false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "command " << c.command << " type " << c.type << " "
                                      << c.sender << " service " << c.service);
    IService* info = vela_->GetService(kServiceUInfo);
    if (c.service && !info) vela_->RegisterService(new FakeUserInfo(&asked));
    if (!c.service && info) {
      vela_->UnregisterService(info);
      info->Release();
    }
    link_->Push(kServiceSession, c.command, 0, c.sender,
                Marshal(SessionMsgRequest("s1", Msg(c.type, "t"))));
    Settle();
    EXPECT_EQ(asked.Take(), c.asked);
    EXPECT_EQ(received_.Take().size(), c.delivered ? 1u : 0u);
  }
}

// Command 8 carries a bare property bag, marked as such and with the bytes
// after it kept; only the delivered types pass the task's filter. Command 9
// reaches the plugin callback for kind 20001 (read as 16 bits), never for
// one's own messages.
TEST_F(SessionServiceTest, PropertyAndPluginPushes) {
  zem_test::CallbackRecord<std::string> delivered;
  service_->SetReceiveMsgCallback(
      ParamCallback<SessionReceiveMsgParam>([&](const SessionReceiveMsgParam& p) {
        delivered.Add(p.sender_ + "|" + p.session_id_ + "|" + p.message_.GetString(kMsgTagText) +
                      "|" + p.message_.GetString(kMsgTagPropertyPush) + "|" +
                      p.message_.GetString(kMsgTagTrailing));
      }));
  service_->SetPluginMsgCallback(
      ParamCallback<SessionPluginMsgParam>([&](const SessionPluginMsgParam& p) {
        delivered.Add("plugin " + p.sender_ + "|" + p.message_.GetString(kMsgTagText));
      }));
  struct Case {
    const char* name;
    uint16_t command;
    const char* sender;
    std::string body;
    std::vector<std::string> want;
  };
  auto with_kind = [](int64_t kind) {
    Property p = Msg(0, "p");
    p.SetString(kMsgTagPluginKind, std::to_string(kind));
    return Marshal(p);
  };
  const Case cases[] = {
      {"bag, type 1", 8, "bob@x", Marshal(Msg(1, "hi")), {"bob@x||hi|1|"}},
      {"bag, trailing bytes", 8, "bob@x", Marshal(Msg(6, "hi")) + "xyz", {"bob@x||hi|1|xyz"}},
      {"bag, type 2", 8, "bob@x", Marshal(Msg(2, "hi")), {}},
      {"plugin 20001", 9, "bob@x", with_kind(20001), {"plugin bob@x|p"}},
      {"plugin 20001 + 65536", 9, "bob@x", with_kind(20001 + 65536), {"plugin bob@x|p"}},
      {"plugin other kind", 9, "bob@x", with_kind(20002), {}},
      {"plugin from myself", 9, kMe, with_kind(20001), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link_->Push(kServiceSession, c.command, 0, c.sender, c.body);
    Settle();
    EXPECT_EQ(delivered.Take(), c.want);
  }
  EXPECT_TRUE(TakeSent().empty());
}

// The bytes after a command-8 push's bag come to the front end as they came
// while, with the bag's unknown fields, they keep within the one bound of
// the record; past it, only the record they start with (a broadcast's font,
// and its other fields under the same bound as the bag's) is kept, and
// bytes that are no record are dropped. The log says what was dropped, and
// nothing when nothing was.
TEST_F(SessionServiceTest, PropertyPushKeepsItsTrailingBytesUpToTheBound) {
  zem_test::CallbackRecord<std::pair<std::vector<uint32_t>, std::string>> delivered;
  service_->SetReceiveMsgCallback(
      ParamCallback<SessionReceiveMsgParam>([&](const SessionReceiveMsgParam& p) {
        delivered.Add({Tags(p.message_), p.message_.GetString(kMsgTagTrailing)});
      }));
  DroppedFieldsLog::LogEveryDropForTesting(true);
  const std::string bag = PropertyBytes({{0x320002, "1"}, {0x320004, "hi"}});
  // With an unknown field of 40,006 bytes as written.
  const std::string bag_40006 =
      PropertyBytes({{0x320002, "1"}, {0x320004, "hi"}, {0x320063, std::string(40000, 'n')}});
  const std::vector<uint32_t> tags = {0x320002, 0x320004, 0x32000A, 0x3200C8};
  const std::vector<uint32_t> tags_kept = {0x320002, 0x320004, 0x32000A, 0x320063, 0x3200C8};
  const std::string half(40000, 'h'), fill(kUnknownFieldsBound, 'f'), no_record(30000, '\xFF');
  const std::string font = PropertyBytes({{4, "Song,12"}, {9, half}});  // 40,023 bytes
  const std::string wide_font = PropertyBytes({{4, std::string(60000, 'S')}, {9, std::string(10000, 'x')}});
  struct Case {
    const char* name;
    std::string body;
    std::vector<uint32_t> tags;
    std::string trailing;
    std::pair<size_t, size_t> logged;  // bytes dropped, of bytes in all; {0, 0}: no line
  };
  const Case cases[] = {
      {"none", bag, tags, "", {0, 0}},
      {"the bound exactly", bag + fill, tags, fill, {0, 0}},
      {"a font record and bytes after it", bag + font + half, tags, font, {40000, 80023}},
      {"a font record past the bound", bag + PropertyBytes({{4, "Song,12"}, {9, half}, {10, half}}), tags,
       PropertyBytes({{4, "Song,12"}}), {80012, 80029}},
      {"a font record kept whole past 64 KiB", bag + wide_font, tags, wide_font, {0, 0}},
      {"no record", bag + std::string(70000, '\xFF'), tags, "", {70000, 70000}},
      {"the bag's unknown fields", PropertyBytes({{0x320002, "1"}, {0x320004, "hi"}, {0x320063, "n"}}) + "x",
       tags_kept, "x", {0, 0}},
      {"the bag's unknown fields past the bound",
       PropertyBytes({{0x320002, "1"}, {0x320004, "hi"}, {0x320063, half}, {0x320064, half}}), tags, "",
       {80012, 80012}},
      {"the bag's past the bound, no record after it",
       PropertyBytes({{0x320002, "1"}, {0x320004, "hi"}, {0x320063, half}, {0x320064, half}}) + no_record, tags,
       "", {110012, 110012}},
      // One bound for the bag's unknown fields and the bytes after it.
      {"the bag's beside bytes that fit", bag_40006 + std::string(25530, 't'), tags_kept,
       std::string(25530, 't'), {0, 0}},
      {"the bag's and a font record's past it", bag_40006 + font, tags, PropertyBytes({{4, "Song,12"}}),
       {80012, 80029}},
      {"the bag's kept, no record past it", bag_40006 + no_record, tags_kept, "", {30000, 70006}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qbase::testing::LogCapture log;
    link_->Push(kServiceSession, kSessionCmdPropertyMsg, 0, "bob@x", c.body);
    Settle();
    EXPECT_EQ(delivered.Take(), (std::vector<std::pair<std::vector<uint32_t>, std::string>>{{c.tags, c.trailing}}));
    const auto [dropped, in_all] = c.logged;
    EXPECT_EQ(log.Count("session: pushed message: "), dropped ? 1u : 0u) << log.Text();
    EXPECT_EQ(log.Count("session: pushed message: " + std::to_string(dropped) +
                        " bytes of fields this client does not read dropped, of " + std::to_string(in_all) +
                        " in all past the bound of 65536"),
              dropped ? 1u : 0u)
        << log.Text();
  }
  DroppedFieldsLog::LogEveryDropForTesting(false);
}

// A file command longer than one part reaches the file service whole: the
// parts keep their part flag, message id, part count and index (0x32000B
// to 0x32000E) as the push is read, and the file service's router puts the
// text together again once the last has come, in whatever order.
TEST_F(SessionServiceTest, MultiPartFileOfferReachesTheFileServiceWhole) {
  struct Commands : public IPPNCallback {
    void OnRegister(uint32_t, const char*) override {}
    void OnUnregister(uint32_t, const char*) override {}
    void OnClose(const std::string&, uint32_t, const char*) override {}
    void OnConnect(const std::string&, uint32_t, const char*) override {}
    void OnSessionCmd(const std::string& h, uint32_t command) override { seen.Add(h + " " + std::to_string(command)); }
    void OnProgress(const std::string&, uint64_t, uint64_t) override {}
    void OnSendFile(const std::string&, uint32_t) override {}
    void OnRecvFile(const std::string&, uint32_t) override {}
    zem_test::CallbackRecord<std::string> seen;
  };
  // The file service's intake of type-8 messages, as service 10010.
  class FileService : public IService, public ISessionFileCommandSink {
   public:
    explicit FileService(IPPNCallback* callback)
        : IService(kServicePpn), manager_(nullptr, callback, FileTransferEnvironment()), router_(&manager_) {}
    void OnSessionMessage(const std::string& peer, const Property& message) override {
      router_.OnSessionMessage(peer, message);
    }

   private:
    FileTransferManager manager_;
    FileCommandRouter router_;
  };
  Commands commands;
  ASSERT_TRUE(vela_->RegisterService(new FileService(&commands)));

  const std::string offer = "0::h7::1::G::F::/a/long name.txt::12";
  auto part = [&](const char* flag, const char* index, size_t from, size_t size) {
    return VarStr("") + PropertyBytes({{0x320002, "8"}, {0x320003, "1001"}, {0x320004, offer.substr(from, size)},
                                       {0x32000B, flag}, {0x32000C, "m7"}, {0x32000D, "3"}, {0x32000E, index}});
  };
  link_->Push(kServiceSession, kSessionCmdPeerMsg, 0, "bob@x", part("3", "2", 24, 100));
  link_->Push(kServiceSession, kSessionCmdPeerMsg, 0, "bob@x", part("1", "0", 0, 12));
  Settle();
  EXPECT_TRUE(commands.seen.Take().empty());
  link_->Push(kServiceSession, kSessionCmdPeerMsg, 0, "bob@x", part("2", "1", 12, 12));
  Settle();
  EXPECT_EQ(commands.seen.Take(), std::vector<std::string>{"h7 1001"});
}

TEST_F(SessionServiceTest, FileOfferRefusedWithoutPeerToPeer) {
  struct Case {
    const char* offer;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"0::h1::a::b::c", {"0::c::h1"}},
      {"0::h1::a::b", {}},  // too few fields
      {"2::h2::a::b::c::d::e", {"e::0::h2"}},
      {"1::x??y::a1::a2::a3::a4::a5::b1::b2::b3::b4::b5", {"0::a3::x", "0::b3::y"}},
      {"1::x??y::a1::a2::a3::a4::a5", {"0::a3::x"}},
      {"7::h", {}},
  };
  for (const Case& c : cases) {
    Property offer = Msg(8, c.offer);
    offer.SetInt32(kMsgTagCommand, kFileCmdOffer);
    link_->Push(kServiceSession, 7, 0, "bob@x", Marshal(SessionMsgRequest("", offer)));
    std::vector<Sent> want;
    for (const std::string& reply : c.replies) {
      want.push_back({7, VarStr("bob@x") + PropertyBytes({{0x320002, "8"}, {0x320003, "1005"},
                                                          {0x320004, reply}, {0x320014, "0"},
                                                          {0x320015, "1"}})});
    }
    EXPECT_EQ(TakeSent(), want) << c.offer;
  }
}

TEST_F(SessionServiceTest, OpenInviteJoinLeave) {
  // Open: the server names the session; the own uid is not invited.
  link_->SetReply(kServiceSession, kSessionCmdOpen, VarStr("s1"));
  service_->CreateSession("tag", {"bob@x", kMe, "carol@x"}, 0);
  EXPECT_EQ(TakeSent(),
            (std::vector<Sent>{{1, VarStr("") + PropertyBytes({{0, "0"}})},
                               {2, VarStr("s1") + LeU32(2) + VarStr("bob@x") +
                                       VarStr("carol@x")}}));
  EXPECT_EQ(commands_.Take(), (std::vector<Command>{{kSessionEventOpened, "s1", "tag"}}));

  // An invitation is joined at once; the reply names the members.
  MapProperty members;
  members.SetProperty("bob@x", Property());
  members.SetProperty(kMe, Property());
  members.SetProperty("carol@x", Property());
  link_->SetReply(kServiceSession, kSessionCmdJoin, VarStr("s2") + Marshal(members));
  link_->Push(kServiceSession, kSessionCmdInvite, 0, "bob@x", Marshal(SessionMsgRequest("s2", {})));
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{6, VarStr("s2") + PropertyBytes({})}}));
  std::list<std::string> list{"kept"};
  ASSERT_TRUE(service_->GetSessionMembers("s2", list));
  EXPECT_EQ(list, (std::list<std::string>{"kept", "bob@x", "carol@x"}));

  // A member leaves.
  SessionLeaveBroadcast leave;
  leave.session_id_ = "s2";
  leave.uid_ = "bob@x";
  link_->Push(kServiceSession, kSessionCmdLeave, 0, "", Marshal(leave));
  Settle();
  list.clear();
  ASSERT_TRUE(service_->GetSessionMembers("s2", list));
  EXPECT_EQ(list, std::list<std::string>{"carol@x"});
  EXPECT_EQ(commands_.Take(), (std::vector<Command>{{kSessionEventMemberLeft, "s2", "bob@x"}}));

  // A join broadcast makes us leave that session.
  SessionJoinBroadcast join;
  join.session_id_ = "s2";
  join.uid_ = "dave@x";
  link_->Push(kServiceSession, kSessionCmdJoin, 0, "", Marshal(join));
  EXPECT_EQ(TakeSent(), (std::vector<Sent>{{4, VarStr("s2")}}));

  // Member map rules.
  service_->AddSessionMember("s3", kMe);
  list.clear();
  EXPECT_FALSE(service_->GetSessionMembers("s3", list));
  EXPECT_EQ(service_->RemoveSession("s2"), 1u);
  EXPECT_EQ(service_->RemoveSession("s2"), 0u);
  // Empty session ids are ignored.
  service_->LeaveSession("");
  service_->InviteToSession("", {"bob@x"});
  service_->InviteToSession("s1", {kMe});
  EXPECT_TRUE(TakeSent().empty());
}

// The invitation's bag goes back in the join as it came, up to the bound of
// fields this client does not read (all of the bag's: nothing of it is
// read); past it, the join carries an empty bag. A join the server refuses
// (as it does a session it does not know) ends there: nothing is read from
// the refusal, whatever it holds, and no member is added. A reply that does
// not unpack ends the join as quietly, without a failed task.
TEST_F(SessionServiceTest, InvitationBagGoesBackInTheJoin) {
  qbase::testing::LogCapture log;
  const std::string wide(4000, 'w'), half(40000, 'h');
  MapProperty members;
  members.SetProperty("bob@x", Property());
  struct Case {
    const char* name;
    std::string bag, joined;
  };
  const Case cases[] = {
      {"empty", PropertyBytes({}), PropertyBytes({})},
      {"small fields", PropertyBytes({{0, "1"}, {0x320063, "n"}, {0x510004, wide}}),
       PropertyBytes({{0, "1"}, {0x320063, "n"}, {0x510004, wide}})},
      {"past the bound", PropertyBytes({{0, "1"}, {0x510004, half}, {0x510005, half}}), PropertyBytes({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link_->SetReply(kServiceSession, kSessionCmdJoin, VarStr("s4") + Marshal(members), 404);
    link_->Push(kServiceSession, kSessionCmdInvite, 0, "bob@x", VarStr("s4") + c.bag);
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{6, VarStr("s4") + c.joined}}));
    std::list<std::string> list;
    EXPECT_FALSE(service_->GetSessionMembers("s4", list));
  }
  link_->SetReply(kServiceSession, kSessionCmdJoin, VarStr("s5") + LeU32(2) + VarStr("bob@x"));
  link_->Push(kServiceSession, kSessionCmdInvite, 0, "bob@x", VarStr("s5") + PropertyBytes({}));
  EXPECT_EQ(TakeSent().size(), 1u);
  EXPECT_EQ(log.Count("session join: the reply does not unpack"), 1u) << log.Text();
  EXPECT_EQ(log.Count("Task Run exception"), 0u) << log.Text();
}

// An open the server leaves unanswered, or refuses (whatever its refusal
// holds), opens nothing: no callback, and nothing is sent after the open.
TEST_F(SessionServiceTest, AnOpenWithoutASessionEndsWithoutCallback) {
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "refused");
    if (silent)
      link_->SetSilence(kServiceSession, kSessionCmdOpen);
    else
      link_->SetReply(kServiceSession, kSessionCmdOpen, VarStr("s9"), 404);
    auto start = std::chrono::steady_clock::now();
    service_->CreateSession("tag", {"bob@x"}, 0);
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{1, VarStr("") + PropertyBytes({{0, "0"}})}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));  // the 1 s override
    EXPECT_TRUE(commands_.Take().empty());
  }
}

TEST(SessionRecordsTest, Bytes) {
  SessionInviteRequest invite;
  invite.session_id_ = "s";
  invite.uids_ = {"a", "bc"};
  const std::string bytes = zem_test::Bytes(
      {0x01, 0x00, 's', 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 'a', 0x02, 0x00, 'b', 'c'});
  EXPECT_EQ(Marshal(invite), bytes);
  SessionInviteRequest back;
  qbase::Unpack up(bytes.data(), bytes.size());
  back.unmarshal(up);
  EXPECT_EQ(back.uids_, invite.uids_);

  // A forged count fails before anything is sized by it.
  const std::string forged = zem_test::Bytes({0x01, 0x00, 's', 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
  qbase::Unpack bad(forged.data(), forged.size());
  try {
    back.unmarshal(bad);
    FAIL() << "no exception";
  } catch (const qbase::NException& e) {
    EXPECT_EQ(e.code(), qbase::kMarshallErrorCode);
  }

  SessionAckRequest ack;
  ack.uid_ = "u";
  ack.request_ = SessionMsgRequest("", Property());
  EXPECT_EQ(Marshal(ack), zem_test::Bytes({0x01, 0x00, 'u', 0x00, 0x00, 0, 0, 0, 0}));
}

}  // namespace
