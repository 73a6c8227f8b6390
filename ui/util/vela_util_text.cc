// VELAUtil's strings: message summaries, wide and UTF-8 text, characters
// outside the Basic Multilingual Plane, the file-transfer parameter text and
// a text field's size.
#include "ui/util/vela_util.h"

#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include <cstdlib>

#include "base/util/utf_conv.h"
#include "ui/bridge/message_text.h"

// The whole body is summarised whatever the length says. A null body gives a null QString, which
// the tests tell apart from an empty summary.
QString VELAUtil::translateMsg(const char* body, size_t /*length*/) {
  return body ? MessageSummary(body) : QString();
}

std::wstring VELAUtil::stdWStringFromUtf8(const std::string& text) {
  std::wstring out;
  qbase::UTF8ToWide(text, &out);
  return out;
}

std::string VELAUtil::stdWStringToUtf8(const std::wstring& text) {
  std::string out;
  qbase::WideToUTF8(text, &out);
  return out;
}

// Any UTF-16 surrogate unit counts, so every character outside the Basic Multilingual Plane makes
// this true, and so does a lone surrogate.
bool VELAUtil::containsInvalidCharacter(const QString& text) {
  for (QChar c : text) {
    if (c.isSurrogate()) return true;
  }
  return false;
}

QString VELAUtil::replaceInvalidCharacter(const QString& text) {
  // Text without surrogates comes back as it is, so empty input stays empty.
  if (!containsInvalidCharacter(text)) return text;
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // A surrogate unit and the one after it go; a lone one at the very end
    // stays.
    if (c.isSurrogate() && i + 1 < text.size()) {
      ++i;
      continue;
    }
    out.append(c);
  }
  // Only input made wholly of surrogate pairs comes out empty here; it is returned as one space
  // instead, e.g. a string of a single emoji becomes " ".
  return out.isEmpty() ? QStringLiteral(" ") : out;
}

QString VELAUtil::convertFileTransParamToString(const FileTransParam& param) {
  // Writes "size,flag" with flag 1 for a folder and 0 otherwise, e.g. 1024 bytes of a folder gives
  // "1024,1".
  return QString::asprintf("%llu,%d", static_cast<unsigned long long>(param.file_size),
                           param.is_folder ? 1 : 0);
}

FileTransParam VELAUtil::convertStringToFileTransParam(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(','));
  FileTransParam param;
  // Any text that is not exactly two comma-separated parts, the empty text included, yields size 0
  // marked as a folder.
  if (parts.size() != 2) {
    param.is_folder = true;
    return param;
  }
  // strtoull reads the leading digits and gives 0 when there are none; only a flag reading exactly
  // 1 makes a folder, so "77,2" gives 77 bytes and not a folder.
  param.file_size = std::strtoull(parts[0].toUtf8().constData(), nullptr, 10);
  param.is_folder = std::atoi(parts[1].toUtf8().constData()) == 1;
  return param;
}

// The text is also put into the field when it is a QLabel or QLineEdit; the size comes from the
// field's font metrics for a single line. A null field gives a default-constructed, invalid
// QSizeF.
QSizeF VELAUtil::calculateTextFieldWithWithString(const QString& text, QWidget* field) {
  if (!field) return QSizeF();
  if (auto* label = qobject_cast<QLabel*>(field)) label->setText(text);
  if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->setText(text);
  return QSizeF(field->fontMetrics().size(Qt::TextSingleLine, text));
}
