// The message font descriptor: the sender's font and colour that travel with
// every message and are stored with it in the history, as the text
// "<name>;-<size>;400;0;0;<red>;<green>;<blue>;0".
//
// MessageFont writes descriptors (from the input editor's font and colour,
// and from the user's message-font preferences) and reads the colour keys;
// DefaultMessageColorAndFontDelegate reads descriptors back into a font and a
// colour for the message views and gives the headers' fonts and colours.
//
// Font names stay as the descriptor carries them ("Lucida Grande",
// "Times-Roman", "Menlo", "Sans Serif"); installFontSubstitutions() maps the
// first three to fonts this desktop has, a generic family is matched as the
// input matches it, and a name that is neither installed, substituted nor
// generic counts as "no such font". A row thus shows the face the sender's
// input showed.
//
// Threads: GUI thread (the preference reads go to the core's store).
#ifndef UI_SESSION_MESSAGE_FONT_H_
#define UI_SESSION_MESSAGE_FONT_H_

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>

class MessageFont {
 public:
  // The descriptor used when there is no core object.
  static constexpr char kNoCoreDescriptor[] = "Times-Roman;-14;400;0;0;0;0;0;0";

  static QString descriptor(const QString& name, int size, int red, int green, int blue);

  // From the input editor: the font's name and point size (truncated) with
  // the colour's components ×255 (truncated); empty when the font or the
  // colour is missing (invalid) or the size is below 1.
  static QString fromEditor(const QFont* font, const QColor* color);

  // From the preferences, for sending when the editor gives nothing and for
  // the auto-reply: size (key 12, 1..100, else 14 written back), name (key
  // 11, empty gives "Times-Roman" written back), colour keys 7, 8, 9 with
  // the defaults 0, 0, 255.
  static QString sendMessageFont();

  // The input editor's font and colour from the same keys, with the colour
  // defaults 0, 0, 0.
  static QFont inputFont();
  static QColor inputColor();

  // The colour key |key|: without a core object |fallback|; a stored value
  // below 256 as it is (except 0 under key 10, alpha, which gives
  // |fallback|); 256 or more gives |fallback|, written back.
  static uint32_t getColorParam(uint32_t key, uint32_t fallback);

  // Maps the descriptor's font names to installed families (once per
  // process; the program calls it at start, tests may call it again).
  static void installFontSubstitutions();
  // True when |family| is installed, substituted, or one of the generic
  // families the font database lists ("Sans Serif", "Serif", "Monospace").
  static bool hasFont(const QString& family);
};

// The message views' fonts and colours.
class DefaultMessageColorAndFontDelegate {
 public:
  // The largest size a body is shown at, in points: a row of 5,000 lines
  // then stays about a million pixels high (Qt's text layout stops
  // answering for good once a block lies across 8,388,607 pixels; a
  // peer's font of 2,000 points made one row that tall).
  static constexpr int kMaxBodyPointSize = 144;
  // Fewer than 8 fields: the default editor font; otherwise field 0 at the
  // size of field 1 (one leading "-" dropped; empty, unreadable or below 1
  // gives 14; above kMaxBodyPointSize gives that); a font this desktop
  // lacks gives "Times-Roman".
  static QFont getMessageBodyFont(const QString& descriptor);
  // Fewer than 8 fields: black; otherwise fields 5, 6, 7 over 255, opaque.
  static QColor getMessageBodyColor(const QString& descriptor);

  // A stored message's font and colour from its msg_font text; without a
  // core object the default editor font and the other people's colour.
  QFont getBodyFont(const QString& msg_font) const;
  QColor getBodyColor(const QString& msg_font) const;
  QFont getHeadNickNameFont(const QString& uid) const;
  QFont getHeadTimeFont(const QString& uid) const;
  // The own colour for the own user id, the other people's colour else (and
  // without a core object).
  QColor getHeadNickNameColor(const QString& uid) const;
  QColor getHeadTimeColor(const QString& uid) const;
};

#endif  // UI_SESSION_MESSAGE_FONT_H_
