// Text between the core's strings (UTF-8 in std::string) and Qt's QString.
// Any thread.
#ifndef UI_COMMON_STD_TEXT_H_
#define UI_COMMON_STD_TEXT_H_

#include <QString>

#include <string>

namespace zem_text {

inline std::string Std(const QString& text) { return text.toStdString(); }
inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline QString Q(const char* text) { return QString::fromUtf8(text); }

}  // namespace zem_text

#endif  // UI_COMMON_STD_TEXT_H_
