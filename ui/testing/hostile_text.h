// Hostile text for the windows' tests: markup a colleague or a server may
// put in a name, signature, team name or file name, a bait file that the
// markup names (and an inotify watch that sees whether anyone opened it),
// and what a label or a tool tip really shows a user.
//
// Threads: GUI thread only.
#ifndef UI_TESTING_HOSTILE_TEXT_H_
#define UI_TESTING_HOSTILE_TEXT_H_

#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>

namespace zem_test {

// A file in a folder of its own whose opening is watched.
class BaitFile {
 public:
  BaitFile() {
    path_ = dir_.filePath(QStringLiteral("bait.png"));
    QFile file(path_);
    if (file.open(QIODevice::WriteOnly)) file.write("not a picture");
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, QFile::encodeName(path_).constData(), IN_OPEN | IN_ACCESS);
  }
  ~BaitFile() {
    if (fd_ >= 0) close(fd_);
  }
  BaitFile(const BaitFile&) = delete;
  BaitFile& operator=(const BaitFile&) = delete;

  const QString& path() const { return path_; }
  bool watching() const { return fd_ >= 0; }
  // Whether the file was opened or read since the watch began.
  bool touched() const {
    char buffer[4096];
    return fd_ >= 0 && read(fd_, buffer, sizeof buffer) > 0;
  }

 private:
  QTemporaryDir dir_;
  QString path_;
  int fd_ = -1;
};

// Names as a hostile colleague or server sends them: each must be shown
// as these very characters.
inline QStringList HostileTexts(const QString& bait_path) {
  return {
      QStringLiteral("<b>Bold</b> Bob"),
      QStringLiteral("<img src=\"%1\">").arg(bait_path),
      QStringLiteral("<img src=\"file://%1\" width=9000 height=9000>").arg(bait_path),
      QStringLiteral("<table><tr><td>cell</td></tr></table>"),
      QStringLiteral("<a href=\"https://example.invalid/\">click</a>"),
      QStringLiteral("<font size=40 color=red>BIG</font>"),
      QStringLiteral("<qt>a &amp; b &lt;c&gt;</qt>"),
  };
}

// A document that loads nothing, so that reading hostile markup in a test
// opens no file of its own.
class NoResourceDocument : public QTextDocument {
 protected:
  QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

// What Qt shows for |text| in a place that reads markup when it looks like
// it (a tool tip, a label in Qt::AutoText), as plain characters (the break
// points a tool tip puts into a long word, U+200B, show as nothing).
inline QString ShownAutoText(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  NoResourceDocument doc;
  doc.setHtml(text);
  return doc.toPlainText().remove(QChar(0x200B));
}

// What a label shows, as plain characters.
inline QString ShownText(const QLabel* label) {
  switch (label->textFormat()) {
    case Qt::PlainText:
      return label->text();
    case Qt::RichText: {
      NoResourceDocument doc;
      doc.setHtml(label->text());
      return doc.toPlainText();
    }
    default:
      return ShownAutoText(label->text());
  }
}

// Lays out and paints |text| the way a tool tip does (a label in its
// automatic format), so that any resource its markup names is loaded.
inline void PaintAsToolTip(const QString& text) {
  QLabel tip;
  tip.setText(text);
  tip.adjustSize();
  tip.grab();
}

}  // namespace zem_test

#endif  // UI_TESTING_HOSTILE_TEXT_H_
