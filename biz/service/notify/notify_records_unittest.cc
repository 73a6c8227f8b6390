// The notify records against bytes written by hand from the protocol's
// tables: the relay request, the delete request and the envelope.
#include "biz/service/notify/notify_records.h"

#include <gtest/gtest.h>

#include <string>

#include "biz/core/testing/test_util.h"
#include "tools/standin/notify_handler.h"

namespace {

using zem_test::Bytes;
using zem_test::Marshal;
using zem_test::TextBody;

TEST(NotifyRecordsTest, RelayRequestBytes) {
  // LinkFrame(10014, 1) leaves the length at 0, and the relay writes it as set, so the inner
  // length word reads 0 and not the frame's real size.
  LinkFrame inner(10014, 1);
  std::list<std::string> uids = {"bob@x", "c"};
  TextBody body("hi");
  // 10014 is 0x271E, written low byte first as 0x1E, 0x27; the error word comes out as 200 with no
  // value set.
  EXPECT_EQ(Marshal(CtoCNotifyMsg(true, false, uids, inner, body)),
            Bytes({1, 0,                                  // flags a, b
                   2, 0, 0, 0,                            // two targets
                   5, 0, 'b', 'o', 'b', '@', 'x', 1, 0, 'c',
                   0, 0, 0, 0,                            // inner length as set: 0
                   0x1E, 0x27, 1, 0, 0, 0, 200, 0,        // 10014, 1, serial 0, 200
                   0, 0, 0, 0, 0, 0,                      // flags, key "", 0, ""
                   2, 0, 'h', 'i'}));                     // inner body
  // With no targets the count is four zero bytes after the two flags, and only those six bytes are
  // compared.
  std::list<std::string> none;
  EXPECT_EQ(Marshal(CtoCNotifyMsg(false, true, none, inner, qbase::Voidmable())).substr(0, 6),
            Bytes({0, 1, 0, 0, 0, 0}));
}

TEST(NotifyRecordsTest, DeleteRequestBytes) {
  LinkFrame header(50, 7);
  header.length_ = 0x30;
  header.serial_ = 1;
  header.key_ = "al";
  // The length word 0x30 goes out as stored and comes back as stored, both ways.
  UpdateLeaveMsgRequest request("k9", header);
  const std::string bytes = Bytes({2, 0, 'k', '9', 0x30, 0, 0, 0, 50, 0, 7, 0, 1, 0, 200, 0, 0,
                                   2, 0, 'a', 'l', 0, 0, 0});
  EXPECT_EQ(Marshal(request), bytes);
  UpdateLeaveMsgRequest back;
  qbase::Unpack up(bytes.data(), bytes.size());
  back.unmarshal(up);
  EXPECT_EQ(back.key_, "k9");
  EXPECT_EQ(back.header_.key_, "al");
  EXPECT_EQ(back.header_.length_, 0x30u);
}

TEST(NotifyRecordsTest, EnvelopeReadsKeyHeaderAndTheRestAsBody) {
  // The key takes 3 bytes and the header 21 (length 4; service, command, serial and error 2 each;
  // flags 1; key 3; reserved 1; extra 4), so the body starts at byte 24.
  const std::string bytes = Bytes({1, 0, 'k',                             // key
                                   0, 0, 0, 0, 60, 0, 3, 0, 9, 0, 200, 0,  // header
                                   0, 1, 0, 'a', 7, 2, 0, 'x', 'y',        // flags .. extra
                                   'b', 'o', 'd', 'y'});
  NotifyEnvelope envelope;
  qbase::Unpack up(bytes.data(), bytes.size());
  envelope.unmarshal(up);
  EXPECT_TRUE(up.empty());
  EXPECT_EQ(envelope.key_, "k");
  EXPECT_EQ(envelope.header_.service_id_, 60);
  EXPECT_EQ(envelope.header_.command_id_, 3);
  EXPECT_EQ(envelope.header_.serial_, 9);
  EXPECT_EQ(envelope.header_.key_, "a");
  EXPECT_EQ(envelope.header_.reserved_, 7);
  EXPECT_EQ(envelope.header_.extra_, "xy");
  EXPECT_EQ(envelope.body_, "body");
  // Writing back gives the same bytes because the body is kept raw and every header field is read
  // back.
  EXPECT_EQ(Marshal(envelope), bytes);

  // Every cut inside the key or the header throws; none crashes.
  for (size_t cut = 0; cut < 24; ++cut) {
    // Cuts 0 to 23 all fall before the body; cut 24 would be a whole envelope with an empty body,
    // which reads without throwing.
    NotifyEnvelope short_one;
    qbase::Unpack partial(bytes.data(), cut);
    EXPECT_THROW(short_one.unmarshal(partial), qbase::NException) << cut;
  }
}

// The stand-in's own writer of envelopes (written apart from the client)
// reads back field by field.
TEST(NotifyRecordsTest, EnvelopeCrossCheckWithTheStandin) {
  standin::Frame inner;
  inner.service = 50;
  inner.command = 7;
  inner.serial = 4;
  inner.key = "alice@x";
  inner.extra_u8 = 3;
  inner.extra_str = "e";
  // Built with an explicit length so that the leading zero byte is kept; the envelope must copy
  // the body by size, not up to a zero.
  inner.body = std::string("\x00\x01body", 6);
  // 99 is expected back as the inner length word, whatever the real size of the inner frame.
  const std::string bytes = standin::NotifyEnvelope("17", inner, 99);
  NotifyEnvelope envelope;
  qbase::Unpack up(bytes.data(), bytes.size());
  envelope.unmarshal(up);
  EXPECT_EQ(envelope.key_, "17");
  EXPECT_EQ(envelope.header_.length_, 99u);
  EXPECT_EQ(envelope.header_.service_id_, 50);
  EXPECT_EQ(envelope.header_.command_id_, 7);
  EXPECT_EQ(envelope.header_.serial_, 4);
  // The error word reads 200 although inner sets none.
  EXPECT_EQ(envelope.header_.error_, 200);
  EXPECT_EQ(envelope.header_.key_, "alice@x");
  EXPECT_EQ(envelope.header_.reserved_, 3);
  EXPECT_EQ(envelope.header_.extra_, "e");
  EXPECT_EQ(envelope.body_, inner.body);
}

}  // namespace
