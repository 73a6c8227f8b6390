/*
 * Builds the add-to-group menu from FCHelper's group list, disabling the groups the user already
 * belongs to and wiring every other item to the caller's callback with that group's id.
 */
#include "ui/contacts/contact_group_menu.h"

#include <QAction>
#include <QMenu>

#include "ui/contacts/fc_helper.h"

namespace row_menus {

void FillContactGroupMenu(QMenu* menu, const QString& user_id,
                          std::function<void(int group_id)> chosen) {
  menu->clear();
  const QStringList in_groups = FCHelper::getUserGroupIDs(user_id).value_or(QStringList());
  for (const QString& id : FCHelper::getAllGroupIDs().value_or(QStringList())) {
    auto group = FCHelper::getContactGroupByIDFromDocument(id);
    QAction* action = menu->addAction(group ? group->groupName : id);
    // A group id that is not a number makes toInt() return 0, so its item carries 0 and reports 0
    // when chosen.
    const int tag = id.toInt();
    action->setData(tag);
    if (in_groups.contains(id)) {
      action->setEnabled(false);
      continue;
    }
    QObject::connect(action, &QAction::triggered, menu, [chosen, tag] {
      if (chosen) chosen(tag);
    });
  }
}

}  // namespace row_menus
