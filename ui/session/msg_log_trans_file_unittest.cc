/*
 * Checks MsgLogTransFile in two ways. The size text is tested at each unit boundary, up to the
 * largest uint64_t. The fields read from a file-transfer history row are tested too, including the
 * sender and folder flags for one sent row and one received row.
 */
#include "ui/session/msg_log_trans_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ui/bridge/chat_history.h"

namespace {

TEST(MsgLogTransFileTest, SizeIsShownInDecimalUnits) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0B"},
      {999, "999B"},
      {1000, "1.0KB"},
      {1049, "1.0KB"},
      {1050, "1.1KB"},
      {999949, "999.9KB"},
      {1000000, "1.0MB"},
      {1500000, "1.5MB"},
      {1000000000, "1.0GB"},
      {1073741824, "1.1GB"},
      {std::numeric_limits<uint64_t>::max(), "18446744073.7GB"},
  };
  // Each case uses a default-built entry with only fileSize set. The 1049 and 1050 cases pin the
  // one-decimal rounding at 1.0KB and 1.1KB.
  for (const auto& c : cases) {
    MsgLogTransFile file;
    file.fileSize = c.bytes;
    EXPECT_EQ(file.fileSizeForShow().toStdString(), c.text) << c.bytes;
  }
}

// Builds a one-to-one file row with the given peer, author and msg_param. The name and path are
// non-ASCII UTF-8, which checks that they survive the conversion to QString.
HistoryRecord FileRow(const char* peer, const char* author, const char* param) {
  HistoryRecord row;
  row.serial = 42;
  row.id = peer;
  row.msg_type = kHistoryTypeChat;
  row.msg_subtype = kHistorySubtypeFile;
  row.msg_from_uid = author;
  row.msg_body = "\xE6\x8A\xA5\xE5\x91\x8A.pdf";  // "报告.pdf"
  row.msg_format = "/home/bob/\xE6\x96\x87\xE4\xBB\xB6/\xE6\x8A\xA5\xE5\x91\x8A.pdf";
  row.msg_param = param;
  row.msg_time = 13300000000000000;
  return row;
}

TEST(MsgLogTransFileTest, ReadsTheFieldsOfAFileRow) {
  const MsgLogTransFile sent(FileRow("alice", "bob", "1500000,0"));
  EXPECT_EQ(sent.filename, QString::fromUtf8("报告.pdf"));
  EXPECT_EQ(sent.filepath, QString::fromUtf8("/home/bob/文件/报告.pdf"));
  EXPECT_EQ(sent.transTime, 13300000000000000);
  EXPECT_EQ(sent.fileSize, 1500000u);
  EXPECT_FALSE(sent.isFolder);
  EXPECT_TRUE(sent.isSender) << "the author is not the peer: the own user sent it";
  EXPECT_EQ(sent.fileSizeForShow(), "1.5MB");

  // Here the author equals the peer, so the row counts as received, and "4096,1" sets the folder
  // flag.
  const MsgLogTransFile received(FileRow("alice", "alice", "4096,1"));
  EXPECT_FALSE(received.isSender);
  EXPECT_TRUE(received.isFolder);
  EXPECT_EQ(received.fileSize, 4096u);
}

}  // namespace
