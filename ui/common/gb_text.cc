/*
 * Encodes a QString as GB 18030 bytes, first rejecting any unpaired surrogate, and reports every
 * failure as nullopt rather than substituted bytes.
 */
#include "ui/common/gb_text.h"

#include <QStringEncoder>

namespace zem_text {

std::optional<QByteArray> ToGb18030(const QString& text) {
  QStringEncoder encoder("GB18030", QStringConverter::Flag::Stateless);
  // Returns nullopt when Qt offers no GB 18030 converter.
  if (!encoder.isValid()) return std::nullopt;
  // A lone surrogate has no GB 18030 form; refuse rather than substitute.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate()) {
      if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) return std::nullopt;
      // Skips the low half so the pair is checked once.
      ++i;
    } else if (c.isLowSurrogate()) {
      return std::nullopt;
    }
  }
  QByteArray bytes = encoder.encode(text);
  if (encoder.hasError()) return std::nullopt;
  return bytes;
}

}  // namespace zem_text
