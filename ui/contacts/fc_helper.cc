#include "ui/contacts/fc_helper.h"

#include <QSet>

#include <limits>

#include "ui/util/localized_strings.h"

namespace {

// The names of every group, the default group's shown name included.
QSet<QString> AllGroupNames() {
  QSet<QString> names;
  for (const QString& id : FCHelper::getAllGroupIDs().value_or(QStringList())) {
    if (auto group = FCHelper::getContactGroupByIDFromDocument(id)) names.insert(group->groupName);
  }
  return names;
}

}  // namespace

bool FCHelper::isMyContact(const QString& user_id) {
  return !getUserGroupIDs(user_id).value_or(QStringList()).isEmpty();
}

bool FCHelper::hasGroupWithSameName(const QString& name) { return AllGroupNames().contains(name); }

QString FCHelper::getValidNewGroupName() {
  const QString base = LocalizedString("CONTACT_ADD_GROUP_DEFAULT_NAME");
  const QSet<QString> taken = AllGroupNames();
  if (!taken.contains(base)) return base;
  QString name;
  for (int i = 1; i < std::numeric_limits<int>::max(); ++i) {
    name = FormatText(QStringLiteral("%@%d"), {base, i});
    if (!taken.contains(name)) break;
  }
  return name;
}
