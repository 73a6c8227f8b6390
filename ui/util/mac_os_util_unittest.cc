/*
 * Tests MacOSUtil against a temporary data folder and fake desktop services. Folder tests read
 * permission bits with stat, and the GB 18030 test takes the iconv program's output as its
 * reference. The desktop tests use recording and scripted fakes, one of which holds its callback
 * until after the window is destroyed.
 */
#include "ui/util/mac_os_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QWidget>

#include <memory>

#include <sys/stat.h>

#include "biz/core/testing/test_util.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/fakes.h"
#include "ui/testing/run_program.h"

namespace {

// Returns only the permission bits, or 0 when stat fails, so a missing folder fails the 0700
// check.
mode_t ModeOf(const QString& path) {
  struct stat st {};
  if (stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// ui_unittests runs with XDG_DATA_HOME set to a fresh temporary folder.
TEST(MacOSUtilTest, FoldersLiveUnderTheXdgDataFolderAndArePrivate) {
  const QString data_home = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
  ASSERT_FALSE(data_home.isEmpty());
  const QString doc = MacOSUtil::getAppDocumentPath();
  EXPECT_EQ(data_home + "/Brimsol/ZEM/", doc);
  EXPECT_EQ(doc + "logs/", MacOSUtil::getLogPath());
  const QString images = MacOSUtil::getUserImagePath("alice@demo.zem");
  EXPECT_EQ(doc + "alice@demo.zem/image/", images);
  // Every created level, from the folder under the data home down to the image folder, must exist
  // with mode 0700.
  for (const QString& folder : {data_home + "/Brimsol", doc, doc + "logs", doc + "alice@demo.zem",
                                images}) {
    EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    EXPECT_EQ(0700u, ModeOf(folder)) << folder.toStdString();
  }

  const QString paste = MacOSUtil::getPasteImagePath("alice@demo.zem");
  EXPECT_TRUE(paste.startsWith(images));
  // The name after the image folder must be an upper-case 8-4-4-4-12 hex UUID followed by ".jpg".
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.jpg$")
                  .match(paste.mid(images.size()))
                  .hasMatch())
      << paste.toStdString();
  EXPECT_NE(MacOSUtil::genGUID(), MacOSUtil::genGUID());

  // Computed once: a later change of the data folder is not seen.
  qputenv("XDG_DATA_HOME", "/nonexistent/elsewhere");
  EXPECT_EQ(doc, MacOSUtil::getAppDocumentPath());
  // Restores the variable for later tests in the same process.
  qputenv("XDG_DATA_HOME", data_home.toLocal8Bit());
}

TEST(MacOSUtilTest, FolderNameFromFolderPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/alice/Documents/", "Documents"},
      {"/Users/alice/Documents", "Documents"},
      {"C:\\files\\photos\\", "photos"},
      {"C:\\files\\photos", "photos"},
      {"photos/", "photos"},
      {"photos\\", "photos"},
      {"photos", "photos"},
      {"/photos", "photos"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(QString::fromUtf8(name), MacOSUtil::GetFolderNameFromFolderPath(path)) << path;
  }
}

TEST(MacOSUtilTest, NumOfSubStringCountsWithoutOverlap) {
  EXPECT_EQ(2, MacOSUtil::numOfSubStringIn("aaaa", "aa"));
  // No overlap: "aaa" holds "aa" once, since the search resumes after the first match.
  EXPECT_EQ(1, MacOSUtil::numOfSubStringIn("aaa", "aa"));
  EXPECT_EQ(3, MacOSUtil::numOfSubStringIn("%@ and %@ or %@", "%@"));
  EXPECT_EQ(0, MacOSUtil::numOfSubStringIn(QString(), "a"));
  EXPECT_EQ(0, MacOSUtil::numOfSubStringIn("abc", QString()));
  EXPECT_EQ(0, MacOSUtil::numOfSubStringIn("abc", ""));
}

TEST(MacOSUtilTest, Gb18030BytesEqualIconvs) {
  const QString text = QString::fromUtf8("Zh\xc4\x81ng \xe5\xbc\xa0\xe4\xb8\x89 \xe2\x82\xac \xf0\x9f\x98\x80 abc");
  // iconv converts the same UTF-8 bytes to serve as the reference; a non-zero exit stops the test
  // and prints iconv's error output.
  auto r = zem_test::RunProgram("iconv", {"-f", "UTF-8", "-t", "GB18030"}, text.toUtf8());
  ASSERT_EQ(0, r.exit_code) << r.err.toStdString();
  auto ours = MacOSUtil::toGBKString(text);
  ASSERT_TRUE(ours);
  EXPECT_EQ(r.out.toHex(), ours->toHex());

  // Half of a surrogate pair has no GB 18030 form.
  EXPECT_FALSE(MacOSUtil::toGBKString(QString(QChar(0xD83D))));
  EXPECT_FALSE(MacOSUtil::toGBKString(QString(QChar(0xDE00)) + "a"));
  // Empty input gives an empty array, not nullopt; otherwise value() would throw
  // std::bad_optional_access.
  EXPECT_EQ(QByteArray(), MacOSUtil::toGBKString(QString()).value());
}

// A file is shown selected, a folder opened, a missing path left alone;
// when nothing on the desktop shows it, an alert says which folder holds
// it, unless the window that asked has gone meanwhile.
TEST(MacOSUtilTest, LocationPathRevealsFilesOpensFoldersIgnoresMissing) {
  zem_test::RecordingWorkspace workspace;
  zem_test::ScriptedPrompts prompts;
  zem_test::TempDir dir;
  const QString folder = QString::fromStdString(dir.path());
  const QString file = QString::fromStdString(dir.Write("a.txt", "x"));
  const QString where_file = FormatText(LocalizedString("FILETRANSFER_NO_FILE_MANAGER"), {folder});
  // A folder's alert names its parent, because locationPath passes the path's absolutePath, which
  // is the folder holding it.
  const QString where_folder = FormatText(LocalizedString("FILETRANSFER_NO_FILE_MANAGER"),
                                          {QFileInfo(folder).absolutePath()});
  const struct {
    QString path;
    bool is_dir;
    bool desktop_shows;
    QString call;   // empty: none
    QString alert;  // empty: none
  } cases[] = {
      {file, false, true, "reveal " + file, ""},
      {folder, true, true, "open " + folder, ""},
      {folder + "/missing.txt", false, false, "", ""},
      {file, false, false, "reveal " + file, where_file},
      {folder, true, false, "open " + folder, where_folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // The fakes are reset for each case, but alerts accumulate, so only the alerts added after the
    // recorded count are compared.
    workspace.calls.clear();
    workspace.reveal_result = workspace.open_folder_result = c.desktop_shows;
    const int alerts = prompts.alerts().size();
    QWidget window;
    MacOSUtil::locationPath(c.path, c.is_dir, &window);
    EXPECT_EQ(c.call.isEmpty() ? QStringList() : QStringList{c.call}, workspace.calls);
    EXPECT_EQ(c.alert.isEmpty() ? QStringList() : QStringList{c.alert}, prompts.alerts().mid(alerts));
  }

  // The desktop answers after the window closed: no alert.
  class LateWorkspace : public zem_test::RecordingWorkspace {
   public:
    // Holds the callback instead of answering, so it can be fired after the window is destroyed.
    void revealFile(const QString&, ShownCallback done) override { late = std::move(done); }
    ShownCallback late;
  } late;
  auto window = std::make_unique<QWidget>();
  MacOSUtil::locationPath(file, false, window.get());
  window.reset();
  ASSERT_TRUE(late.late);
  const int alerts = prompts.alerts().size();
  // The answer "not shown" arrives after the window died: the QPointer is null while a parent was
  // given, so no alert is added.
  late.late(false);
  EXPECT_EQ(alerts, prompts.alerts().size());

  MacOSUtil::iconForFile("x.pdf", false);
  // The late fake is the current workspace here, so it records the icon request; the trailing 0 is
  // is_folder false.
  EXPECT_EQ("icon x.pdf 0", late.calls.last());
}

TEST(MacOSUtilTest, DesktopIconsAndAlertThroughPrompts) {
  EXPECT_FALSE(MacOSUtil::iconForFile("/tmp", true).isNull());
  zem_test::ScriptedPrompts prompts;
  // A null parent still yields an alert, recorded with its text unchanged.
  MacOSUtil::showAlertMessage("The account must contain \"@\".", nullptr);
  EXPECT_EQ(QStringList{"The account must contain \"@\"."}, prompts.alerts());
  EXPECT_EQ(QColor(86, 127, 168), MacOSUtil::getDefaultTextColorBySelfInEditor());
  EXPECT_EQ(14, MacOSUtil::getDefaultTextFontInEditor().pointSize());
}

}  // namespace
