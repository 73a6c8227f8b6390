// The line height measured for a text is never less than what Qt lays a
// line of that text out to in a message view, nor its lines more than the
// bound at the paragraph's width, narrow or not, with characters from
// fonts Qt falls back to (Noto CJK) and in fonts taller than the defaults;
// at scale 2 as at 1. What a text measures depends on its own characters
// only, not on those measured before in the font.
#include "ui/session/line_heights.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>
#include <cstdlib>

#include "ui/session/message_font.h"
#include "biz/core/testing/test_util.h"
#include "ui/testing/test_in_child.h"

namespace {

// |lines| lines of |line| each, as the views write them: separated by line
// separators in one block.
QString Lines(const QString& line, int lines) {
  QString text;
  for (int i = 0; i < lines; ++i) {
    if (i > 0) text += QChar(QChar::LineSeparator);
    text += line;
  }
  return text;
}

TEST(LineHeightsTest, NoLineIsLaidOutTallerThanMeasured) {
  if (!getenv("ZEM_LINE_HEIGHTS_SCALE_CHILD")) {
    // And at scale 2, in a child of this binary.
    zem_test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(zem_test::ExpectTestPassesInChild(
        {{"ZEM_LINE_HEIGHTS_SCALE_CHILD", "1"}, {"QT_SCALE_FACTOR", "2"},
         {"QT_QPA_PLATFORM", "offscreen"}},
        dir.File("test.out")));
  }
  MessageFont::installFontSubstitutions();
  const char* const families[] = {"Lucida Grande", "Times-Roman", "Menlo", "DejaVu Math TeX Gyre",
                                  "Noto Sans CJK SC", "Noto Serif CJK JP"};
  const QString texts[] = {
      QString(),
      QStringLiteral("plain words"),
      QStringLiteral("中文消息"),
      // Latin, CJK, Hangul, kana, emoji, symbols and marks side by side:
      // the ascent of one font, the descent of another.
      QStringLiteral("aé中한か😀∑∫ℵ"),
      QStringLiteral("e\u0301\u0302\u0303 \u0915\u093F \u0E01\u0E34 \u0627\u064E"),
      QStringLiteral("x𝔸𝕏中\U00020000"),
      // ASCII's controls, which most fonts have no glyph for.
      QStringLiteral("a\u0001b\u0007c\u001B\u007F d\u0000e"),
      // Wrapped: at words, and anywhere in a word longer than the line;
      // blanks and tabs between words.
      QStringLiteral("word ").repeated(40),
      QStringLiteral("中文").repeated(60),
      QString(300, QLatin1Char('W')),
      QStringLiteral("mm\u3000mm\tmm ").repeated(30),
      QStringLiteral("half-width words of some length ").repeated(12),
  };
  // Every character of the texts, met before the text measured.
  QString all;
  for (const QString& text : texts) all += text;
  QTextEdit view;
  view.setLineWrapMode(QTextEdit::FixedPixelWidth);
  view.show();
  QTextDocument* doc = view.document();
  for (const char* family : families) {
    for (int points : {12, 24, 72, 144}) {
      QFont font(QString::fromLatin1(family));
      font.setPointSize(points);
      LineHeights after_all(font);
      after_all.of(all);
      for (const QString& text : texts) {
        for (const int width : {1, 60, 367}) {
          SCOPED_TRACE(QStringLiteral("%1 %2 pt \"%3\" %4 px")
                           .arg(family)
                           .arg(points)
                           .arg(text.left(40))
                           .arg(width)
                           .toStdString());
          const QString lines = Lines(text, 3);
          const LineHeights::Shape shape = LineHeights(font).shape(lines, width);
          const LineHeights::Shape met = after_all.shape(lines, width);
          EXPECT_EQ(shape.line, met.line);
          EXPECT_EQ(shape.lines, met.lines);
          // As a body is written: lines in one block, 5 pixels between
          // lines, the paragraph |width| wide.
          view.setLineWrapColumnOrWidth(width + 2 * static_cast<int>(doc->documentMargin()));
          doc->clear();
          QTextCursor cursor(doc);
          QTextBlockFormat block;
          block.setLineHeight(5, QTextBlockFormat::LineDistanceHeight);
          cursor.setBlockFormat(block);
          QTextCharFormat format;
          format.setFont(font);
          cursor.insertText(lines, format);
          const QTextBlock laid = doc->firstBlock();
          const qreal height = doc->documentLayout()->blockBoundingRect(laid).height();
          const QTextLayout* layout = laid.layout();
          ASSERT_GT(layout->lineCount(), 0);
          EXPECT_LE(layout->lineCount(), shape.lines);
          for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const qreal next = i + 1 < layout->lineCount() ? layout->lineAt(i + 1).y() : height;
            EXPECT_LE(next - line.y(), shape.line + 5) << "line " << i;
          }
          EXPECT_LE(height, shape.lines * (shape.line + 5));
        }
      }
    }
  }
}


// A character whose advance depends on where it stands is charged its
// most: a tab a whole tab stop (after the probe's letter it may advance
// almost nothing), at every size the font chooser takes. Characters shaped
// with their neighbours (joined Arabic, Devanagari conjuncts, stacked
// marks, ligatures, emoji sequences) and those drawn from a fallback font
// chosen by the script around them (CJK punctuation) are checked too.
TEST(LineHeightsTest, CharactersAreChargedTheirMostWhereverTheyStand) {
  MessageFont::installFontSubstitutions();
  struct Text {
    QString text;
    bool every_size;  // checked at each size from 1 to 144
  };
  const Text texts[] = {
      {QString(40, QLatin1Char('\t')), true},
      {QStringLiteral("a\tb\tcc\tddd\t").repeated(6), true},
      {QStringLiteral("\u0645\u062D\u0645\u062F \u0628\u0633\u0645 \u0627\u0644\u0644\u0647 ").repeated(8),
       false},
      {QStringLiteral("\u0915\u094D\u0937\u093F \u0926\u094D\u0927\u094D\u0930 ").repeated(8), false},
      {QStringLiteral("e\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308\u0309\u030A ").repeated(5),
       false},
      {QStringLiteral("中文，。、〜…「」　（）！").repeated(5), false},
      {QStringLiteral("日本語のテキスト、。〜…「」").repeated(5), false},
      {QStringLiteral("👩‍👩‍👧‍👦🏳️‍🌈👍🏽 ").repeated(6), false},
      {QStringLiteral("ffi ffl fi AV To Wa ").repeated(6), false},
  };
  constexpr int kWidth = 375;
  QTextDocument doc;
  doc.setTextWidth(kWidth + 2 * doc.documentMargin());
  for (const char* family : {"Lucida Grande", "Times-Roman"}) {
    for (int points = 1; points <= 144; ++points) {
      const bool sample = points % 13 == 1 || points == 144;
      QFont font(QString::fromLatin1(family));
      font.setPointSize(points);
      LineHeights heights(font);
      for (const Text& text : texts) {
        if (!text.every_size && !sample) continue;
        SCOPED_TRACE(QStringLiteral("%1 %2 pt \"%3\"").arg(family).arg(points).arg(text.text.left(12))
                         .toStdString());
        const LineHeights::Shape shape = heights.shape(text.text, kWidth);
        doc.clear();
        QTextCursor cursor(&doc);
        QTextCharFormat format;
        format.setFont(font);
        cursor.insertText(text.text, format);
        doc.documentLayout()->blockBoundingRect(doc.firstBlock());  // lays it out
        const QTextLayout* layout = doc.firstBlock().layout();
        ASSERT_GT(layout->lineCount(), 0);
        EXPECT_LE(layout->lineCount(), shape.lines);
        for (int i = 0; i < layout->lineCount(); ++i) EXPECT_LE(layout->lineAt(i).height(), shape.line);
      }
    }
  }
}

}  // namespace
