// A text in GB 18030, the Chinese character set the pinyin tables are
// keyed by.
//
// Threads: any.
#ifndef UI_COMMON_GB_TEXT_H_
#define UI_COMMON_GB_TEXT_H_

#include <QByteArray>
#include <QString>

#include <optional>

namespace zem_text {

// |text| in GB 18030; nullopt when it has no such form (a lone half of a
// surrogate pair).
std::optional<QByteArray> ToGb18030(const QString& text);

}  // namespace zem_text

#endif  // UI_COMMON_GB_TEXT_H_
