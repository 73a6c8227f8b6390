// What the row menus of the people and team lists (contacts, company
// directory, teams, team members, quick search, recent sessions) share.
//
// The rule they all keep: a row menu takes its row's id (the person or
// team, as the list held it) when the menu opens, and every action of the
// menu acts on that id. A row number is never looked up again when an
// action fires: a presence change or a push that re-sorts the list while
// the menu is open would give it to somebody else.
//
// Threads: GUI thread only.
#ifndef UI_UTIL_ROW_MENUS_H_
#define UI_UTIL_ROW_MENUS_H_

#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace row_menus {

// Opens the conversation with |id| (|session_type| 0 a person, 1 a team):
// posts "vela_notification_show_sessions", the recent list taking the
// session in ("session_need_update_left"). |sender| may be null.
void OpenConversation(const QString& id, int session_type, const QObject* sender = nullptr);

// The contact-group menu they share is ui/contacts/contact_group_menu.h.

// Sends files to |user_id| through the transfer window; when the user's
// client cannot take files, says so in an alert over |parent|.
void SendFileTo(const QString& user_id, QWidget* parent);

}  // namespace row_menus

#endif  // UI_UTIL_ROW_MENUS_H_
