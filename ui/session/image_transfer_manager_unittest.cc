// Pictures in chat: the status list kept in a message's msg_param, the
// fetch of an incoming message's pictures, the image the view is given, and
// the ends of downloads and uploads, on the real core (history, message
// scanner) with the file service's cache and the send seam recorded.
#include "ui/session/image_transfer_manager.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/util/log.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "ui/bridge/chat_history.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/session/message_editor.h"
#include "ui/session/session_msg_helper.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/fakes.h"
#include "ui/testing/seam_fakes.h"
#include "ui/testing/session_fakes.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/vela_util.h"

namespace {

using namespace zem_notify;

const QString kM1 = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kM2 = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString kM3 = QStringLiteral("00000000000000000000000000000003");

QString Pic(const QString& md5) { return QStringLiteral("[pic]") + md5 + QStringLiteral("[/pic]"); }

TEST(PictureStatusListTest, UpdatesKeepOrderFlagsAndOtherEntries) {
  const QString a = kM1 + ",3,1", b = kM2 + ",1,0";
  const struct {
    QString list, md5;
    int status;
    bool is_send;
    QString expected;
  } cases[] = {
      {"", kM1, 3, true, kM1 + ",3,1"},
      // The flag stays as first written.
      {a + ";" + b, kM1, 2, false, kM1 + ",2,1;" + b},
      {b, kM3, 3, false, b + ";" + kM3 + ",3,0"},
      // Every entry of the MD5 is rewritten; none is added.
      {a + ";" + b + ";" + kM1 + ",3,0", kM1, 1, false, kM1 + ",1,1;" + b + ";" + kM1 + ",1,0"},
      // Another writer's entry that is no picture passes through untouched.
      {"x,1,0;" + b, kM2, 2, false, "x,1,0;" + kM2 + ",2,0"},
      // Damaged lists: empty entries stay, a missing flag stays empty, fields
      // past the flag go.
      {a + ";;" + b, kM2, 2, false, a + ";;" + kM2 + ",2,0"},
      {kM1 + ",3", kM1, 1, false, kM1 + ",1,"},
      {kM1 + ",3,1,9;" + b, kM1, 2, false, kM1 + ",2,1;" + b},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(picture_status::updated(c.list, c.md5, c.status, c.is_send), c.expected) << c.list.toStdString();
  }
  EXPECT_EQ(picture_status::find(a + ";" + b, kM2), (picture_status::Entry{kM2, 1, 0}));
  EXPECT_EQ(picture_status::find(a + ";" + kM1 + ",2,0", kM1), (picture_status::Entry{kM1, 2, 0}));
  EXPECT_FALSE(picture_status::find("", kM1));
  EXPECT_FALSE(picture_status::find(b, kM1));
  const struct {
    QString list;
    picture_status::Entry expected;
  } damaged[] = {
      {kM1, {kM1, 0, 0}},
      {kM1 + ",2", {kM1, 2, 0}},
      {kM1 + ",x,1", {kM1, 0, 1}},
      {";" + kM1 + ",3,1,9;", {kM1, 3, 1}},
  };
  for (const auto& c : damaged)
    EXPECT_EQ(picture_status::find(c.list, kM1), c.expected) << c.list.toStdString();
}

TEST(PictureStatusListTest, OnlyTheFileServicesMd5sArePictures) {
  EXPECT_TRUE(picture_status::isPictureMd5(kM1));
  for (const QString& text :
       {QString(), QStringLiteral("a,1"), QStringLiteral("x;y"), QStringLiteral("../a"),
        kM1 + "0", kM1.left(31), kM1.toUpper(), kM1.left(31) + ",", kM1.left(31) + "g"}) {
    EXPECT_FALSE(picture_status::isPictureMd5(text)) << text.toStdString();
  }
  const struct {
    QString text, md5;
  } tags[] = {
      {Pic("abc"), "abc"},
      {"abc", "abc"},
      {"x[pic]abc[/pic]y[pic]d[/pic]", "abc"},
      {"[pic]abc", "[pic]abc"},
      // A closing tag before the opening one gives the text itself.
      {"[/pic]abc[pic]", "[/pic]abc[pic]"},
      {"[/pic][pic]abc[/pic]", "abc"},
  };
  for (const auto& t : tags) {
    EXPECT_EQ(ImageTransferManager::getMD5StringFromPrefix(t.text), t.md5) << t.text.toStdString();
  }
}

class ImageTransferTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    RegisterMessagingServices();
    ASSERT_TRUE(vela_->RegisterService(new MsgHelpService()));  // the message scanner
    manager_ = std::make_unique<ImageTransferManager>();
    Heard();
  }
  void TearDown() override {
    manager_.reset();
    BridgeTest::TearDown();
  }

  int64_t Store(const QString& body, const std::string& param = std::string()) {
    HistoryRecord r;
    r.id = "bob@demo.zem";
    r.msg_from_uid = "bob@demo.zem";
    r.msg_body = body.toStdString();
    r.msg_param = param;
    r.msg_time = 13'300'000'000'000'000;
    const int64_t serial = ChatHistory::current().insert(r);
    EXPECT_GT(serial, 0);
    return serial;
  }
  std::string Param(int64_t serial) {
    std::optional<HistoryRecord> r = ChatHistory::current().bySerial(serial);
    return r ? r->msg_param : "<gone>";
  }
  std::string ImageFolder() {
    return MacOSUtil::getUserImagePath(VELAUtil::getCurrentUserId()).toStdString();
  }
  // "serial md5 result path" of each "...receive_image_completed" heard.
  std::vector<std::string> Completed() {
    std::vector<std::string> out;
    for (const Notification& n : Heard()) {
      if (n.name != QLatin1String(vela_notification_receive_image_completed)) continue;
      out.push_back(std::to_string(n.user_info.value(message_serial_id).toLongLong()) + " " +
                    n.user_info.value(dfs_file_md5).toString().toStdString() + " " +
                    n.user_info.value(image_trans_result).toString().toStdString() + " " +
                    n.user_info.value(image_trans_file_path).toString().toStdString());
    }
    return out;
  }
  void Post(const char* name, const QString& task, int error) {
    NotificationCenter::defaultCenter().postNotification(
        name, nullptr, {{dfs_task_id, task}, {dfs_error, error}});
  }
  std::string WriteImage(const std::string& name) {
    const std::string path = data_dir_.File(name);
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    return path;
  }

  zem_test::FakeFileServiceCache cache_;
  zem_test::RecordingChatSender sender_;
  std::unique_ptr<ImageTransferManager> manager_;
};

// Two tags of one MD5 ask twice and write one entry; a cached picture is
// present at once; texts that are no MD5 are neither fetched nor written.
TEST_F(ImageTransferTest, AnIncomingMessageFetchesEachPictureOnce) {
  cache_.md5_files[kM2.toStdString()] = "/cache/m2.png";
  const QString body = "look " + Pic(kM1) + " and " + Pic(kM1) + Pic(kM2) + Pic("../a") +
                       Pic(kM1.toUpper()) + Pic("a,1;x");
  const int64_t serial = Store(body);
  manager_->receiveImage(body, serial);
  EXPECT_EQ(Param(serial), (kM1 + ",3,0;" + kM2 + ",1,0").toStdString());
  std::vector<std::string> asked;
  for (const auto& image : sender_.images) {
    EXPECT_TRUE(image.receive);
    EXPECT_EQ(image.path, ImageFolder());
    EXPECT_EQ(image.serial, serial);
    asked.push_back(image.md5);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{kM1.toStdString(), kM1.toStdString(),
                                             kM2.toStdString()}));
}

TEST_F(ImageTransferTest, AtMostTheSendLimitOfPicturesIsFetched) {
  QString body;
  for (int i = 0; i < 101; ++i) body += Pic(QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0')));
  const int64_t serial = Store(body);
  manager_->receiveImage(body, serial);
  ASSERT_EQ(sender_.images.size(), 100u);
  EXPECT_EQ(sender_.images.back().md5, QStringLiteral("%1").arg(99, 32, 10, QLatin1Char('0')).toStdString());
}

// The send path's and the view's posts change the list; a posted MD5 that is
// no picture changes nothing, so the list stays parseable.
TEST_F(ImageTransferTest, PostedUpdatesKeepTheListParseable) {
  const int64_t serial = Store(Pic(kM1), (kM1 + ",3,1").toStdString());
  auto post = [&](const QString& md5, int result, bool send) {
    NotificationCenter::defaultCenter().postNotification(
        vela_notification_update_msg_param, nullptr,
        {{message_serial_id, QVariant::fromValue<qlonglong>(serial)},
         {dfs_file_md5, md5},
         {image_trans_result, result},
         {image_is_send, send}});
  };
  for (const QString& hostile : {QStringLiteral("a,1"), QStringLiteral("x;y"), QStringLiteral("../a"),
                                 kM1 + "f", kM2.toUpper(), QString()}) {
    post(hostile, 3, false);
  }
  EXPECT_EQ(Param(serial), (kM1 + ",3,1").toStdString());
  post(kM1, 2, false);
  post(kM2, 3, true);
  EXPECT_EQ(Param(serial), (kM1 + ",2,1;" + kM2 + ",3,1").toStdString());
}

TEST_F(ImageTransferTest, TheViewIsGivenAReadableImageOrAPlaceholder) {
  const std::string good = WriteImage("good.png");
  const std::string broken = data_dir_.File("broken.png");
  std::ofstream(broken) << "not an image";
  const QString loading = QStringLiteral("TransMisc.gif"), failed = QStringLiteral("TransMisc_Fail.png");
  const struct {
    const char* what;
    std::string param;
    std::string cached;  // the cache's path for kM1, "" none
    bool in_flight;      // a receive record for (serial, kM1)
    QString expected;    // "good": the readable file
  } cases[] = {
      {"no entry", "", good, false, failed},
      {"sent, cached", ",1,1", good, false, "good"},
      {"sent, cache gone", ",3,1", "", true, failed},
      {"sent, cached file unreadable", ",1,1", broken, false, failed},
      {"present", ",1,0", good, false, "good"},
      {"present, cache gone", ",1,0", "", false, failed},
      {"present, file deleted", ",1,0", data_dir_.File("gone.png"), false, failed},
      {"failed", ",2,0", good, true, failed},
      {"loading", ",3,0", good, true, loading},
      {"loading, record gone", ",3,0", good, false, failed},
  };
  for (const auto& c : cases) {
    const int64_t serial = Store(Pic(kM1), c.param.empty() ? "" : kM1.toStdString() + c.param);
    cache_.md5_files.clear();
    if (!c.cached.empty()) cache_.md5_files[kM1.toStdString()] = c.cached;
    cache_.receiving.clear();
    if (c.in_flight) cache_.receiving.push_back({serial, kM1.toStdString(), good, "t"});
    const QString expected = c.expected == QLatin1String("good") ? QString::fromStdString(good)
                                                                   : c.expected;
    EXPECT_EQ(ImageTransferManager::getImageFilePath(Pic(kM1), serial), expected) << c.what;
  }
  // A text that is no picture has no image: the view shows the text.
  EXPECT_TRUE(ImageTransferManager::getImageFilePath(Pic("../a"), 1).isNull());
}

// The pictures of one message are answered as one at a time would be, with
// its record read once.
TEST_F(ImageTransferTest, AMessagesPicturesAreLookedUpWithOneRead) {
  struct CountingHistory : zem_test::FakeChatHistory {
    int reads = 0;
    std::optional<HistoryRecord> bySerial(int64_t serial) override {
      ++reads;
      return FakeChatHistory::bySerial(serial);
    }
  } history;
  const std::string good = WriteImage("good.png");
  HistoryRecord r;
  r.id = "bob@demo.zem";
  r.msg_param = (kM1 + ",1,1;" + kM2 + ",3,0").toStdString();
  const int64_t serial = history.Add(r);
  cache_.md5_files[kM1.toStdString()] = good;
  cache_.receiving.push_back({serial, kM2.toStdString(), good, "t"});
  const QStringList texts = {Pic(kM1), Pic(kM2), Pic(kM3), Pic("../a"), Pic(kM1)};
  const QStringList expected = {QString::fromStdString(good), QStringLiteral("TransMisc.gif"),
                                QStringLiteral("TransMisc_Fail.png"), QString(),
                                QString::fromStdString(good)};
  EXPECT_EQ(ImageTransferManager::getImageFilePaths(texts, serial), expected);
  EXPECT_EQ(1, history.reads);
  for (qsizetype i = 0; i < texts.size(); ++i)
    EXPECT_EQ(ImageTransferManager::getImageFilePath(texts[i], serial), expected[i]) << i;
  // The message view asks for them the same way.
  HistoryRecord shown = *history.FakeChatHistory::bySerial(serial);
  shown.msg_from_uid = shown.msg_from = "bob@demo.zem";
  shown.msg_body = texts.join(QString()).toStdString();
  history.reads = 0;
  MessageEditor view(MessageEditor::Role::kTranscript);
  view.appendMsgLog(shown);
  EXPECT_EQ(1, history.reads);
  EXPECT_EQ(zem_test::DescribeBlocks(view.document()).value(1),
            "[25]{" + expected[0] + "}{TransMisc.gif}{TransMisc_Fail.png}[pic]../a[/pic]{" +
                expected[0] + "}");
  // No picture among them: nothing is read.
  history.reads = 0;
  EXPECT_EQ(ImageTransferManager::getImageFilePaths({Pic("x"), "y"}, serial),
            (QStringList{QString(), QString()}));
  EXPECT_EQ(0, history.reads);
}

// A finished download is cached, leaves the receive list and tells the
// views; a failed one tells them and stays listed; an unknown task is
// logged with the line log readers know.
TEST_F(ImageTransferTest, DownloadsFinishIntoTheCacheOrFail) {
  const int64_t serial = Store(Pic(kM1) + Pic(kM2));
  manager_->receiveImage(Pic(kM1) + Pic(kM2), serial);
  EXPECT_EQ(Param(serial), (kM1 + ",3,0;" + kM2 + ",3,0").toStdString());
  const std::string folder = ImageFolder();
  cache_.receiving = {{serial, kM1.toStdString(), folder + kM1.toStdString(), "t1"},
                      {serial, kM2.toStdString(), folder + kM2.toStdString(), "t2"}};
  Heard();

  Post(vela_notification_dfs_image_recv_file, "t1", 0);
  Post(vela_notification_dfs_image_recv_file, "t2", 5);
  EXPECT_EQ(Param(serial), (kM1 + ",1,0;" + kM2 + ",2,0").toStdString());
  EXPECT_EQ(cache_.md5_files, (std::map<std::string, std::string>{
                                  {kM1.toStdString(), folder + kM1.toStdString()}}));
  ASSERT_EQ(cache_.receiving.size(), 1u);
  EXPECT_EQ(cache_.receiving[0].task_id, "t2");
  const std::string s = std::to_string(serial);
  EXPECT_EQ(Completed(), (std::vector<std::string>{
                             s + " " + kM1.toStdString() + " 1 " + folder + kM1.toStdString(),
                             s + " " + kM2.toStdString() + " 2 " + folder + kM2.toStdString()}));

  const std::string log_path = data_dir_.File("log");
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  qbase::SetLogFd(fd);
  qbase::SetLogLevel(qbase::kLogNormal);
  Post(vela_notification_dfs_image_recv_file, "t9", 0);
  Post(vela_notification_dfs_image_recv_file, "t9", 3);
  Post(vela_notification_dfs_image_send_file, "t9", 0);
  qbase::SetLogLevel(0);
  qbase::SetLogDirectory("");
  ::close(fd);
  std::stringstream log;
  log << std::ifstream(log_path).rdbuf();
  for (const char* line :
       {"FinishTransFileSuccess dfsService->QueryTransFileInfo(taskID.UTF8String, false, "
        "out_trans_file_info_vector) < =0, taskID is t9\n",
        "FinishTransFileFailed dfsService->QueryTransFileInfo(taskID.UTF8String, false, "
        "out_trans_file_info_vector) < =0, taskID is t9\n",
        "FinishTransFileSuccess dfsService->QueryTransFileInfo(taskID.UTF8String, false, "
        "out_trans_file_info_vector) < =0, taskID is \n"}) {
    EXPECT_NE(log.str().find(line), std::string::npos) << line << "\n" << log.str();
  }
  EXPECT_TRUE(Completed().empty());
}

// A sent picture outside the image folder is copied there as "<md5>.<ext>",
// private; one inside is cached where it is. An upload error fails the
// picture and copies and caches nothing.
TEST_F(ImageTransferTest, UploadsAreCachedFromTheImageFolder) {
  const std::string outside = WriteImage("holiday.png");
  const std::string folder = ImageFolder();
  const std::string inside = folder + "pasted.jpg";
  ASSERT_TRUE(QFile::copy(QString::fromStdString(outside), QString::fromStdString(inside)));
  const int64_t serial = Store(Pic(kM1) + Pic(kM2) + Pic(kM3),
                               (kM1 + ",3,1;" + kM2 + ",3,1;" + kM3 + ",3,1").toStdString());
  cache_.sending = {{serial, kM1.toStdString(), outside, "u1"},
                    {serial, kM2.toStdString(), inside, "u2"},
                    {serial, kM3.toStdString(), outside, "u3"}};

  Post(vela_notification_dfs_image_send_file, "u1", 0);
  Post(vela_notification_dfs_image_send_file, "u2", 0);
  Post(vela_notification_dfs_image_send_file, "u3", 7);
  const std::string copy = folder + kM1.toStdString() + ".png";
  EXPECT_EQ(cache_.md5_files, (std::map<std::string, std::string>{
                                  {kM1.toStdString(), copy}, {kM2.toStdString(), inside}}));
  EXPECT_TRUE(cache_.sending.empty());
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(folder + kM3.toStdString() + ".png")));
  // The end of an upload leaves a sent picture's status; an error fails it.
  EXPECT_EQ(Param(serial), (kM1 + ",3,1;" + kM2 + ",3,1;" + kM3 + ",2,1").toStdString());
  EXPECT_EQ(ImageTransferManager::getImageFilePath(Pic(kM1), serial), QString::fromStdString(copy));
}

// A sent picture shows from the cache while its upload runs. A failed
// upload shows the failed mark, and the cache entry the send path put in
// for it goes (an entry that was there before the send stays); the views
// are told. A picture whose upload went keeps its entry.
TEST_F(ImageTransferTest, AFailedUploadShowsTheFailedMarkAndItsEarlyEntryGoes) {
  const std::string sent = WriteImage("sent.png");
  const std::string known = WriteImage("known.png");
  cache_.md5_files[kM2.toStdString()] = known;  // a picture of an earlier message
  const int64_t serial = Store(Pic(kM1) + Pic(kM2) + Pic(kM3),
                               (kM1 + ",3,1;" + kM2 + ",3,1;" + kM3 + ",3,1").toStdString());
  for (const QString& md5 : {kM1, kM2, kM3}) {
    ASSERT_TRUE(SessionMsgHelper::sendImage(md5, QString::fromStdString(sent), serial,
                                            QStringLiteral("bob@demo.zem"), 0));
  }
  EXPECT_EQ(ImageTransferManager::getImageFilePath(Pic(kM1), serial), QString::fromStdString(sent));
  cache_.sending = {{serial, kM1.toStdString(), sent, "u1"},
                    {serial, kM2.toStdString(), sent, "u2"},
                    {serial, kM3.toStdString(), sent, "u3"}};
  Heard();

  Post(vela_notification_dfs_image_send_file, "u1", 7);
  Post(vela_notification_dfs_image_send_file, "u2", 7);
  Post(vela_notification_dfs_image_send_file, "u3", 0);
  EXPECT_EQ(Param(serial), (kM1 + ",2,1;" + kM2 + ",2,1;" + kM3 + ",3,1").toStdString());
  EXPECT_EQ(cache_.md5_files.count(kM1.toStdString()), 0u);
  EXPECT_EQ(cache_.md5_files[kM2.toStdString()], known);
  EXPECT_TRUE(cache_.md5_files.count(kM3.toStdString()));
  EXPECT_EQ(ImageTransferManager::getImageFilePaths({Pic(kM1), Pic(kM2)}, serial),
            (QStringList{ImageTransferManager::failedImageName(), ImageTransferManager::failedImageName()}));
  EXPECT_NE(ImageTransferManager::getImageFilePath(Pic(kM3), serial),
            ImageTransferManager::failedImageName());
  const std::string s = std::to_string(serial);
  EXPECT_EQ(Completed(), (std::vector<std::string>{s + " " + kM1.toStdString() + " 2 " + sent,
                                                   s + " " + kM2.toStdString() + " 2 " + sent}));
}

}  // namespace
