// What the quick search's menus ask of the core beyond FCHelper and
// TeamHelper.
//
// Threads: the GUI thread.
#ifndef UI_BRIDGE_SEARCH_CORE_H_
#define UI_BRIDGE_SEARCH_CORE_H_

#include <QString>

namespace search_core {

// The contact's groups become exactly |group_ids| (joined with ","), through
// the contact-list service; nothing without it.
void SetContactGroups(const QString& user_id, const QString& group_ids);

}  // namespace search_core

#endif  // UI_BRIDGE_SEARCH_CORE_H_
