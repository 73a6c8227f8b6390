// The "add to group" menu the people lists' row menus share (contacts,
// company directory, quick search, recent sessions): one item per own
// contact group, read through FCHelper.
//
// Threads: GUI thread only.
#ifndef UI_CONTACTS_CONTACT_GROUP_MENU_H_
#define UI_CONTACTS_CONTACT_GROUP_MENU_H_

#include <QString>

#include <functional>

class QMenu;

namespace row_menus {

// Fills |menu| (emptied first) with one item per own contact group, in the
// groups' order, titled with the group's name (plain text) and carrying the
// group id as an integer in its data. A group |user_id| is in already is
// disabled and does nothing; triggering any other calls |chosen| with the
// group id. The caller captures |user_id| in |chosen| when the menu opens
// (the rule of ui/util/row_menus.h).
void FillContactGroupMenu(QMenu* menu, const QString& user_id,
                          std::function<void(int group_id)> chosen);

}  // namespace row_menus

#endif  // UI_CONTACTS_CONTACT_GROUP_MENU_H_
