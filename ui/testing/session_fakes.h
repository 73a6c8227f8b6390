// Test kit of the conversation view: scripted SessionSources, pictures
// still arriving, and the message editor's document as readable lines.
//
// Threads: GUI thread only.
#ifndef UI_TESTING_SESSION_FAKES_H_
#define UI_TESTING_SESSION_FAKES_H_

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <optional>
#include <ostream>
#include <set>
#include <utility>

#include "ui/bridge/session_sources.h"
#include "ui/models/message_tags.h"
#include "ui/session/message_editor.h"
#include "ui/session/picture_source.h"

namespace zem_test {

// Answers from its maps; installed while it lives.
class ScriptedSessionSources : public SessionSources {
 public:
  ScriptedSessionSources() { SessionSources::setCurrent(this); }
  ~ScriptedSessionSources() override { SessionSources::setCurrent(nullptr); }

  QMap<QString, QString> names, signatures, teams;
  QMap<QString, int> portraits;
  QMap<QString, uint32_t> presences, client_kinds;
  std::set<std::pair<QString, QString>> muted;  // (user, team)
  std::optional<uint32_t> my_presence = 1;

  QString showName(const QString& id) override { return names.value(id); }
  int portraitId(const QString& id) override { return portraits.value(id); }
  uint32_t presence(const QString& id) override { return presences.value(id); }
  uint32_t clientKind(const QString& id) override { return client_kinds.value(id); }
  QString signature(const QString& id) override { return signatures.value(id); }
  QString teamName(const QString& id) override { return teams.value(id); }
  bool canUserSay(const QString& user, const QString& team) override {
    return !muted.count({user, team});
  }
  std::optional<uint32_t> myPresence() override { return my_presence; }
};

// Pictures still arriving: every "[pic]" shows the loading placeholder.
// Installed while it lives.
class LoadingPictures : public PictureSource {
 public:
  LoadingPictures() { PictureSource::setCurrent(this); }
  ~LoadingPictures() override { PictureSource::setCurrent(nullptr); }
  QString imageFilePath(const QString&, int64_t) override {
    return QString::fromLatin1(message_tags::kPictureLoading);
  }
};

// One line per line of |doc|'s blocks (a block, or a line separator in one,
// starts a line): "[left margin]" then its pieces: text as it is, a picture
// as "{name}" ("{name<href>}" when it is a link), a link as
// "<href|text>". A last empty block is
// left out, and so is the empty block before each frame of rows put above
// (it takes no room; MessageEditorTest checks that).
inline QStringList DescribeBlocks(const QTextDocument* doc) {
  QStringList lines;
  for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
    if (!block.next().isValid() && block.length() == 1) break;
    if (block.length() == 1 && doc->characterAt(block.position()) == QChar(0xfdd0)) continue;
    QString line = QStringLiteral("[%1]").arg(block.blockFormat().leftMargin());
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      if (format.isImageFormat()) {
        const QString name = format.property(MessageEditor::kImageFileNameProperty).toString();
        const QString link = format.isAnchor() ? QLatin1Char('<') + format.anchorHref() + QLatin1Char('>')
                                               : QString();
        for (int i = 0; i < fragment.length(); ++i)
          line += QLatin1Char('{') + name + link + QLatin1Char('}');
      } else if (format.isAnchor()) {
        line += QLatin1Char('<') + format.anchorHref() + QLatin1Char('|') + fragment.text() +
                QLatin1Char('>');
      } else {
        const QStringList parts = fragment.text().split(QChar(QChar::LineSeparator));
        line += parts.first();
        for (qsizetype i = 1; i < parts.size(); ++i) {
          lines << line;
          line = QStringLiteral("[%1]").arg(block.blockFormat().leftMargin()) + parts[i];
        }
      }
    }
    lines << line;
  }
  return lines;
}

}  // namespace zem_test

// Readable failures for the lines above (gtest finds these by argument).
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& lines, std::ostream* os) {
  *os << "{";
  for (const QString& line : lines) *os << "\n  \"" << line.toStdString() << '"';
  *os << "}";
}

#endif  // UI_TESTING_SESSION_FAKES_H_
