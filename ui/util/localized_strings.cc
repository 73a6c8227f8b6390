#include "ui/util/localized_strings.h"

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "base/util/log.h"

namespace {

// Texts by key. Windows add their keys here as they are built.
const std::unordered_map<std::string, const char*>& Table() {
  static const std::unordered_map<std::string, const char*> table = {
      {"OK", "OK"},
      {"CANCEL", "Cancel"},
  };
  return table;
}

}  // namespace

QString LocalizedString(const char* key) {
  if (!key) return QString(QLatin1String(""));
  const auto& table = Table();
  auto it = table.find(key);
  if (it != table.end()) return QString::fromUtf8(it->second);
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> lock(mutex);
  if (reported.insert(key).second) {
    ZLOG(qbase::kLogWarning, "no text for key %s", key);
  }
  return QString(QLatin1String(""));
}

QString FormatText(const QString& format, const QVariantList& args) {
  QString out;
  out.reserve(format.size());
  qsizetype next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format.at(i);
    if (c != QLatin1Char('%') || i + 1 >= format.size()) {
      out.append(c);
      continue;
    }
    const QChar conv = format.at(i + 1);
    if (conv == QLatin1Char('%')) {
      out.append(QLatin1Char('%'));
      ++i;
    } else if (conv == QLatin1Char('@') || conv == QLatin1Char('d')) {
      if (next < args.size()) {
        const QVariant& arg = args.at(next++);
        out.append(conv == QLatin1Char('d') ? QString::number(arg.toLongLong()) : arg.toString());
      }
      ++i;
    } else {
      out.append(c);
    }
  }
  return out;
}
