// The input read back as the message to send, from documents built here:
// text and line breaks, emoticons by file name, picture files by their
// MD5, pictures that cannot be read, and the count of both.
#include "ui/session/composed_reader.h"

#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

#include <map>

#include "ui/bridge/session_sources.h"

namespace {

// Emoticons by id: the markup is "<" id ">", enough to see which one.
class ScriptedEmoticons : public EmoticonCatalog {
 public:
  ScriptedEmoticons() { EmoticonCatalog::setCurrent(this); }
  ~ScriptedEmoticons() override { EmoticonCatalog::setCurrent(nullptr); }
  std::optional<EmoticonEntry> find(const QString& id) override {
    if (id != QLatin1String("_vela_emoticon_sys_0001_") && id != QLatin1String("_vela_emoticon_lumo_0002_"))
      return std::nullopt;
    EmoticonEntry entry;
    entry.id = id;
    return entry;
  }
  std::optional<EmoticonEntry> findOnPage(const QString& id, const QString&) override { return find(id); }
  QString markup(const EmoticonEntry& entry) override { return "<" + entry.id + ">"; }
};

// A document from a script: "|" is a block break, "{name}" an image
// character named |name|, its path the name itself (as the input puts a
// picture file in); anything else is text.
void Build(QTextDocument* doc, const QString& script) {
  QTextCursor cursor(doc);
  for (qsizetype i = 0; i < script.size(); ++i) {
    const QChar c = script.at(i);
    if (c == QLatin1Char('|')) {
      cursor.insertBlock();
    } else if (c == QLatin1Char('{')) {
      const qsizetype close = script.indexOf(QLatin1Char('}'), i);
      const QString name = script.mid(i + 1, close - i - 1);
      QTextImageFormat image;
      image.setName(name);
      if (!name.isEmpty()) {
        image.setProperty(kComposedImageNameProperty, name);
        image.setProperty(kComposedImagePathProperty, name);
      }
      cursor.insertImage(image);
      i = close;
    } else {
      cursor.insertText(QString(c));
    }
  }
}

TEST(ComposedReaderTest, ReadsTextEmoticonsAndPicturesAsMarkup) {
  ScriptedEmoticons emoticons;
  const std::map<QString, QString> md5s{{"/p/a.png", "aa11"}, {"/p/b.jpg", "bb22"}};
  auto md5_of = [&](const QString& path) -> std::optional<QString> {
    const auto found = md5s.find(path);
    if (found == md5s.end()) return std::nullopt;
    return found->second;
  };
  const QString obj(QChar::ObjectReplacementCharacter);
  const struct {
    const char* name;
    QString script;
    QString markup;
    ComposedPictures pictures;
    int counted;
    QString plain;
  } cases[] = {
      {"empty", "", "", {}, 0, ""},
      {"text", "hello", "hello", {}, 0, "hello"},
      {"line breaks", "a||b", "a\r\n\r\nb", {}, 0, "a\r\n\r\nb"},
      // Markup-like text is sent as typed: the receiver reads it as text.
      {"tags typed", "[pic]x[/pic] <b>&amp;", "[pic]x[/pic] <b>&amp;", {}, 0, "[pic]x[/pic] <b>&amp;"},
      {"emoticon", "a{sys_0001.png}b", "a<_vela_emoticon_sys_0001_>b", {}, 1, "a" + obj + "b"},
      {"emoticon by path", "{/usr/share/zem/lumo_0002.png}", "<_vela_emoticon_lumo_0002_>", {}, 1, obj},
      // Not in the catalogue: a plain character, still counted.
      {"unknown emoticon", "{sys_9999.png}", obj, {}, 1, obj},
      {"picture", "{/p/a.png}", "[pic]aa11[/pic]", {{"aa11", "/p/a.png"}}, 1, obj},
      {"a picture twice, listed once", "{/p/a.png}x|{/p/a.png}",
       "[pic]aa11[/pic]x\r\n[pic]aa11[/pic]", {{"aa11", "/p/a.png"}}, 2, obj + "x\r\n" + obj},
      {"unreadable picture", "{/p/gone.png}", obj, {}, 0, obj},
      {"image without a name", "{}", obj, {}, 0, obj},
      {"mixed", "hi {sys_0001.png}|{/p/b.jpg}{/p/gone.png}{/p/a.png} end",
       "hi <_vela_emoticon_sys_0001_>\r\n[pic]bb22[/pic]" + obj + "[pic]aa11[/pic] end",
       {{"bb22", "/p/b.jpg"}, {"aa11", "/p/a.png"}}, 3, "hi " + obj + "\r\n" + obj + obj + obj + " end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTextDocument doc;
    Build(&doc, c.script);
    const ComposedText read = ReadComposed(doc, md5_of);
    EXPECT_EQ(c.markup, read.markup);
    EXPECT_EQ(c.pictures, read.pictures);
    EXPECT_EQ(c.counted, read.pictures_and_emoticons);
    EXPECT_EQ(c.plain, PlainTextWithBreaks(doc));
  }
}

}  // namespace
