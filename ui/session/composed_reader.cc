/*
 * Turns the input document into the message markup to send. ReadComposed walks each block's
 * fragments: text is copied as is, emoticon images become catalogue markup through
 * EmoticonIdOfFile and EmoticonMarkupOfFile, and picture files become "[pic]" MD5 "[/pic]" using
 * the caller's md5_of. PlainTextWithBreaks gives the same block layout with no markup.
 */
#include "ui/session/composed_reader.h"

#include <QFileInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <algorithm>

#include "ui/bridge/session_sources.h"

bool IsEmoticonFileName(const QString& name) {
  // A bare prefix such as "sys_" (4 characters) is rejected, while "sys_1" passes.
  if (name.size() < 5) return false;
  return name.startsWith(QLatin1String("ipad")) || name.startsWith(QLatin1String("lumo")) ||
         name.startsWith(QLatin1String("sys_"));
}

QString EmoticonIdOfFile(const QString& file_name) {
  return QStringLiteral("_vela_emoticon_") + QFileInfo(file_name).completeBaseName() +
         QLatin1Char('_');
}

QString EmoticonMarkupOfFile(const QString& file_name) {
  const std::optional<EmoticonEntry> entry =
      EmoticonCatalog::current().find(EmoticonIdOfFile(file_name));
  if (!entry) return QString();
  return EmoticonCatalog::current().markup(*entry);
}

ComposedText ReadComposed(const QTextDocument& document, const PictureMd5Of& md5_of) {
  ComposedText read;
  QString& out = read.markup;
  for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
    // A break goes before every block but the first, so "a||b" becomes "a\r\n\r\nb".
    if (block != document.firstBlock()) out += QStringLiteral("\r\n");
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      if (!format.isImageFormat()) {
        out += fragment.text();
        continue;
      }
      const QString name = format.property(kComposedImageNameProperty).toString();
      // Adjacent image characters with the same format share one fragment, so each position is
      // emitted and counted on its own.
      for (int i = 0; i < fragment.length(); ++i) {
        QString markup;
        // Only the file name is tested, so a full path to "lumo_0002.png" still counts as an
        // emoticon, even when the catalogue lacks it.
        if (!name.isEmpty() && IsEmoticonFileName(QFileInfo(name).fileName())) {
          markup = EmoticonMarkupOfFile(QFileInfo(name).fileName());
          ++read.pictures_and_emoticons;
        } else if (!name.isEmpty()) {
          const QString path = format.property(kComposedImagePathProperty).toString();
          if (const std::optional<QString> md5 = md5_of(path)) {
            markup = QStringLiteral("[pic]") + *md5 + QStringLiteral("[/pic]");
            // Keeps first-seen order and one entry per MD5. When two paths share an MD5, the first
            // path is kept.
            if (std::none_of(read.pictures.begin(), read.pictures.end(),
                             [&](const auto& p) { return p.first == *md5; }))
              read.pictures.emplace_back(*md5, path);
            ++read.pictures_and_emoticons;
          }
        }
        // Anything left without markup stays U+FFFC: an unknown emoticon, an unreadable picture or
        // an unnamed image.
        out += markup.isNull() ? QString(QChar::ObjectReplacementCharacter) : markup;
      }
    }
  }
  return read;
}

QString PlainTextWithBreaks(const QTextDocument& document) {
  QString out;
  for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
    if (block != document.firstBlock()) out += QStringLiteral("\r\n");
    out += block.text();
  }
  return out;
}
