/*
 * Builds and reads the text descriptor "name;-size;400;0;0;red;green;blue;0" that carries a
 * message's font and colour. MessageFont writes descriptors from the input editor's font and
 * colour, or from the stored message-font preferences, and reads each colour key through
 * getColorParam, which overwrites an out-of-range stored value with its fallback.
 * DefaultMessageColorAndFontDelegate splits a descriptor on ";" back into a QFont and a QColor for
 * display, and uses default fonts and colours when the descriptor is short or there is no core
 * session. hasFont accepts a descriptor name such as "Menlo" on a desktop that lacks it only after
 * installFontSubstitutions has registered substitutes, so that call must come first.
 */
#include "ui/session/message_font.h"

#include <QFontDatabase>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "ui/bridge/core_session.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/user_preferences.h"
#include "ui/util/vela_util.h"

namespace {

// The colour sits in fields 5, 6 and 7, so at least 8 fields are needed; the trailing ninth field
// that descriptor() writes is not required when reading, so "Menlo;;400;0;0;1;2;3" still parses.
constexpr int kFieldsNeeded = 8;
// Stored colour values at or above this are out of range for an 8-bit component and are replaced
// by the caller's fallback.
constexpr uint32_t kColorLimit = 256;

// Scales a 0..1 component to 0..255 by truncation, not rounding: 0.5 gives 127 (127.5 cut down)
// and 0.999 gives 254 (254.745).
int ToComponent(double value) { return std::clamp(static_cast<int>(value * 255), 0, 255); }

// The size and name the preferences give (keys 12 and 11), written back
// when they are out of range or empty.
int PreferenceSize() {
  // When the preferences give no size at all, the platform's default font size is used instead.
  const std::optional<uint32_t> size = UserPreferences::msgFontSize();
  return size ? static_cast<int>(*size) : MacOSUtil::getDefaultFontSize();
}

QString PreferenceName() {
  // The send font name serves both as the argument passed to msgFontName and as the value used
  // when no name comes back.
  return UserPreferences::msgFontName(UserPreferences::kSendFontName)
      .value_or(UserPreferences::kSendFontName);
}

}  // namespace

// The size is written with a leading "-" (12 gives "-12"), and the fields "400;0;0" and the last
// "0" are fixed; descriptor("Menlo", 12, 255, 0, 0) gives "Menlo;-12;400;0;0;255;0;0;0".
QString MessageFont::descriptor(const QString& name, int size, int red, int green, int blue) {
  return QStringLiteral("%1;-%2;400;0;0;%3;%4;%5;0")
      .arg(name)
      .arg(size)
      .arg(red)
      .arg(green)
      .arg(blue);
}

// A missing font or colour, or an invalid colour, gives an empty string; the size is truncated, so
// 12.7 points gives 12 and 0.5 gives 0, which is rejected. The colour is converted to RGB first so
// that colours held in another spec still yield red, green and blue.
QString MessageFont::fromEditor(const QFont* font, const QColor* color) {
  if (!font || !color || !color->isValid()) return QString();
  const int size = static_cast<int>(std::trunc(font->pointSizeF()));
  if (size < 1) return QString();
  const QColor rgb = color->toRgb();
  return descriptor(font->family(), size, ToComponent(rgb.redF()), ToComponent(rgb.greenF()),
                    ToComponent(rgb.blueF()));
}

// The blue fallback of 255 applies only when readNumber yields nothing or the stored value is 256
// or more; a stored 0 stays 0.
QString MessageFont::sendMessageFont() {
  if (!CoreSession::current().hasCore()) return QString::fromLatin1(kNoCoreDescriptor);
  const int size = PreferenceSize();
  const QString name = PreferenceName();
  return descriptor(name, size, static_cast<int>(getColorParam(PreferenceKey::MsgColorRed, 0)),
                    static_cast<int>(getColorParam(PreferenceKey::MsgColorGreen, 0)),
                    static_cast<int>(getColorParam(PreferenceKey::MsgColorBlue, 255)));
}

// Unlike sendMessageFont, this does not check for a core session; it reads the same name and size
// preferences.
QFont MessageFont::inputFont() {
  QFont font(PreferenceName());
  font.setPointSize(PreferenceSize());
  return font;
}

// All three fallbacks are 0, so an out-of-range blue such as 300 is rewritten to 0 here, whereas
// sendMessageFont would rewrite it to 255.
QColor MessageFont::inputColor() {
  return QColor(static_cast<int>(getColorParam(PreferenceKey::MsgColorRed, 0)),
                static_cast<int>(getColorParam(PreferenceKey::MsgColorGreen, 0)),
                static_cast<int>(getColorParam(PreferenceKey::MsgColorBlue, 0)));
}

// A value of 0 under the alpha key returns the fallback but is left stored as 0. Any value of 256
// or more is overwritten: key 10 holding 999 with fallback 255 returns 255 and stores 255.
uint32_t MessageFont::getColorParam(uint32_t key, uint32_t fallback) {
  const std::optional<uint32_t> value = UserPreferences::readNumber(key);
  if (!value) return fallback;
  if (*value < kColorLimit) {
    if (*value == 0 && key == PreferenceKey::MsgColorAlpha) return fallback;
    return *value;
  }
  UserPreferences::writeNumber(key, fallback);
  return fallback;
}

void MessageFont::installFontSubstitutions() {
  // The names messages carry, on the families Debian's fonts give; CJK text
  // falls through to Noto.
  const QString cjk = QStringLiteral("Noto Sans CJK SC");
  // Qt tries the substitutes in list order, so Latin text takes the DejaVu face and glyphs it
  // lacks fall through to the CJK family.
  QFont::insertSubstitutions(QStringLiteral("Lucida Grande"), {QStringLiteral("DejaVu Sans"), cjk});
  QFont::insertSubstitutions(QStringLiteral("Times-Roman"), {QStringLiteral("DejaVu Serif"), cjk});
  QFont::insertSubstitutions(QStringLiteral("Menlo"), {QStringLiteral("DejaVu Sans Mono"), cjk});
}

bool MessageFont::hasFont(const QString& family) {
  if (family.isEmpty()) return false;
  // A name with registered substitutes counts as present even when it is not installed, which is
  // how "Menlo" survives on a desktop without it.
  if (QFontDatabase::hasFamily(family) || !QFont::substitutes(family).isEmpty()) return true;
  // The generic families the font database lists beside the installed ones
  // ("Sans Serif", "Serif", "Monospace": the font chooser offers them).
  // hasFamily() looks such a name up by the first family fontconfig puts in
  // its place, which need not be installed ("DejaVu LGC Sans"), while a
  // QFont of that name is matched down the whole list, as the input shows it.
  return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

QFont DefaultMessageColorAndFontDelegate::getMessageBodyFont(const QString& descriptor) {
  const QStringList fields = descriptor.split(QLatin1Char(';'));
  // Splitting an empty string still yields one field, so the emptiness test and the field count
  // both send such input to the editor's default font.
  if (descriptor.isEmpty() || fields.size() < kFieldsNeeded) {
    return MacOSUtil::getDefaultTextFontInEditor();
  }
  QString size_field = fields[1];
  // Only one "-" is dropped: "--9" leaves "-9", which parses as -9 and falls below 1.
  if (size_field.startsWith(QLatin1Char('-'))) size_field.remove(0, 1);
  bool ok = false;
  int size = size_field.toInt(&ok);
  // An unreadable or non-positive size, such as "", "x", "-0" or "-9", becomes the platform
  // default size.
  if (!ok || size < 1) size = MacOSUtil::getDefaultFontSize();
  // Caps an oversized peer font: "-100000" is shown at kMaxBodyPointSize, 144.
  size = std::min(size, kMaxBodyPointSize);
  // A family unknown to hasFont is replaced by the send font name, while the size read above is
  // kept.
  const QString name = MessageFont::hasFont(fields[0]) ? fields[0]
                                                      : QString::fromLatin1(UserPreferences::kSendFontName);
  QFont font(name);
  font.setPointSize(size);
  return font;
}

QColor DefaultMessageColorAndFontDelegate::getMessageBodyColor(const QString& descriptor) {
  const QStringList fields = descriptor.split(QLatin1Char(';'));
  if (descriptor.isEmpty() || fields.size() < kFieldsNeeded) return QColor(Qt::black);
  // toInt yields 0 for unreadable text, and out-of-range numbers are clamped, so "300" gives 255
  // and "-4" gives 0.
  auto component = [&](int index) { return std::clamp(fields[index].toInt(), 0, 255); };
  return QColor(component(5), component(6), component(7));
}

QFont DefaultMessageColorAndFontDelegate::getBodyFont(const QString& msg_font) const {
  // Without a core session the descriptor is ignored entirely.
  if (!CoreSession::current().hasCore()) return MacOSUtil::getDefaultTextFontInEditor();
  return getMessageBodyFont(msg_font);
}

QColor DefaultMessageColorAndFontDelegate::getBodyColor(const QString& msg_font) const {
  if (!CoreSession::current().hasCore()) return MacOSUtil::getDefaultTextColorByFriendInEditor();
  return getMessageBodyColor(msg_font);
}

QFont DefaultMessageColorAndFontDelegate::getHeadNickNameFont(const QString&) const {
  return MacOSUtil::getDefaultTextFontInEditor();
}

QFont DefaultMessageColorAndFontDelegate::getHeadTimeFont(const QString&) const {
  return MacOSUtil::getDefaultTextFontInEditor();
}

QColor DefaultMessageColorAndFontDelegate::getHeadNickNameColor(const QString& uid) const {
  // The own-user colour needs both a core session and a match on the current user id; every other
  // case, including no core, gets the friend colour.
  if (CoreSession::current().hasCore() && uid == VELAUtil::getCurrentUserId()) {
    return MacOSUtil::getDefaultTextColorBySelfInEditor();
  }
  return MacOSUtil::getDefaultTextColorByFriendInEditor();
}

QColor DefaultMessageColorAndFontDelegate::getHeadTimeColor(const QString& uid) const {
  // The time line uses the same colour as the nickname line of the same header.
  return getHeadNickNameColor(uid);
}
