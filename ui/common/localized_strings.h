// User-visible texts by upper-case key, and the one formatter for texts
// with "%@" (any value as text) and "%d" (an integer) placeholders; texts
// about a number of things take "%n" and their plural forms.
//
// Threads: any.
#ifndef UI_COMMON_LOCALIZED_STRINGS_H_
#define UI_COMMON_LOCALIZED_STRINGS_H_

#include <QLocale>
#include <QString>
#include <QVariantList>

// The text of |key|; "" for a key the table does not hold (logged once per
// key, so a missing text shows as a gap, never as the key itself).
QString LocalizedString(const char* key);

// Fills |format| in one pass: each "%@" or "%d" takes the next argument
// ("%d" as a whole number), "%%" is "%". Inserted text is never scanned
// again, so an argument holding "%@" stays as it is. A placeholder with no
// argument left is dropped; extra arguments are ignored.
QString FormatText(const QString& format, const QVariantList& args);

// The text of |key| for |n| things, "%n" replaced by the number: the
// table's "<KEY>_ONE" for one when it has one ("%n message found"), else
// the text of |key| ("%n messages found").
QString LocalizedPlural(const char* key, qint64 n);

// The locale of these texts (English, as written in the United States):
// dates and times in the interface's own form, whatever the system's
// locale, with the formats the table holds ("BROADCAST_TIME_FORMAT").
QLocale InterfaceLocale();

#endif  // UI_COMMON_LOCALIZED_STRINGS_H_
