// Every notification name and userInfo key of the desktop app, from one
// table. Each constant holds its own name as text (the constant
// zem_notify::dfs_task_id holds "dfs_task_id"), so the spelling of the
// constant is the spelling on the wire between bridges and windows, odd
// letters included ("vela_notificaiton_...", "udpate_team_user_id",
// "vela_notification_show_ohter_window").
//
// Constants and the table are immutable: any thread may read them.
#ifndef UI_CALLBACK_NOTIFICATION_NAMES_H_
#define UI_CALLBACK_NOTIFICATION_NAMES_H_

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

// Every notification name posted or observed by the app.
#define ZEM_NOTIFICATION_NAMES(X)                    \
  X(vela_notification_login_result)                  \
  X(vela_notification_relogin_result)                \
  X(vela_notification_kickout)                       \
  X(vela_notification_net_changed)                   \
  X(vela_notification_get_update)                    \
  X(vela_notification_session_msg)                   \
  X(vela_notification_offline_file)                  \
  X(vela_notification_team_command)                  \
  X(vela_notification_team_receive_msg)              \
  X(vela_notification_team_say_fail_msg)             \
  X(vela_notification_team_search)                   \
  X(vela_notification_team_join)                     \
  X(vela_notification_update_team_user)              \
  X(vela_notification_team_status_bar)               \
  X(vela_notification_team_notice)                   \
  X(vela_notification_fdlist_add)                    \
  X(vela_notification_fdlist_update)                 \
  X(vela_notification_fdlist_remove)                 \
  X(vela_notification_department_add)                \
  X(vela_notification_department_update)             \
  X(vela_notification_department_remove)             \
  X(vela_notification_department_refresh)            \
  X(vela_notification_employee_add)                  \
  X(vela_notification_employee_update)               \
  X(vela_notification_employee_remove)               \
  X(vela_notification_ugroup_add)                    \
  X(vela_notification_ugroup_update)                 \
  X(vela_notification_ugroup_remove)                 \
  X(vela_notification_uinfo_update)                  \
  X(vela_notification_ulist_add)                     \
  X(vela_notification_ulist_update)                  \
  X(vela_notification_ulist_remove)                  \
  X(vela_notification_upres_changed)                 \
  X(vela_notification_ucard_update)                  \
  X(vela_notification_get_broadcast_message)         \
  X(vela_notification_broadcast_messages_read)       \
  X(vela_notification_dfs_image_send_file)           \
  X(vela_notification_dfs_image_recv_file)           \
  X(vela_notification_dfs_image_progress)            \
  X(vela_notification_dfs_image_generate_md5)        \
  X(vela_notification_dfs_file_generate_uri)         \
  X(vela_notification_dfs_file_send_file)            \
  X(vela_notification_dfs_file_recv_file)            \
  X(vela_notification_dfs_file_progress)             \
  X(vela_notification_dfs_file_file_list)            \
  X(vela_notification_dfs_file_delete_file)          \
  X(vela_notification_dfs_file_generate_md5)         \
  X(vela_notification_dfs_file_task_canceled)        \
  X(ppn_register)                                    \
  X(ppn_unregister)                                  \
  X(ppn_connect)                                     \
  X(ppn_session_cmd)                                 \
  X(ppn_send_file)                                   \
  X(ppn_recv_file)                                   \
  X(ppn_close)                                       \
  X(ppn_progress)                                    \
  X(switch_to_main_window)                           \
  X(menu_logout)                                     \
  X(open_zem)                                        \
  X(vela_notificaiton_read_message_by_open_zem)      \
  X(vela_notification_check_login_button_state)      \
  X(vela_notification_show_alert_for_kicked)         \
  X(vela_notification_login_to_loginwindow)          \
  X(vela_notification_login_to_mainwindow)           \
  X(vela_notification_logout_from_dock)              \
  X(vela_notification_show_ohter_window)             \
  X(vela_relogin_ok)                                 \
  X(ui_relogin)                                      \
  X(zem_notification_proxy_result)                   \
  X(kNetworkReachabilityChangedNotification)         \
  X(vela_notification_show_icon_in_menu)             \
  X(vela_notification_show_unreadcount_in_dock)      \
  X(vela_notificaiton_change_open_zem_short_cut)     \
  X(vela_notification_user_pres_is_offline)          \
  X(vela_notification_update_unread_msg)             \
  X(vela_notification_update_unread_msg_to_ui)       \
  X(status_menu_item_ignore_all)                     \
  X(vela_notification_show_sessions)                 \
  X(vela_notification_show_contacts)                 \
  X(vela_notification_show_departments)              \
  X(vela_notification_show_teams)                    \
  X(vela_notification_update_by_session_msg)         \
  X(vela_notification_update_by_reload_data)         \
  X(vela_notificaiton_switch_sessions)               \
  X(vela_notification_search_user_info)              \
  X(vela_notification_empty_search_field)            \
  X(vela_notification_change_color_from_editor)      \
  X(vela_notification_update_font_and_color_by_session) \
  X(vela_notificaiton_change_message_font_and_color) \
  X(vela_notificaiton_play_sound)                    \
  X(vela_notification_delete_select_team_member)     \
  X(ui_select_team_member)                           \
  X(vela_notification_receive_image_completed)       \
  X(vela_notification_update_msg_param)              \
  X(vela_notification_show_file_trans_window)        \
  X(vela_notification_window_close_msg)              \
  X(vela_notification_change_protrait_image)         \
  X(vela_notification_msg_log_search_completed)      \
  X(vela_notification_msg_log_search_progress)       \
  X(ui_notification_for_research)                    \
  X(ui_notification_selected_item_changed)           \
  X(ui_notification_close_login_poover)              \
  X(ui_notification_select_login_user)               \
  X(contact_group_update_name_notification)          \
  X(contact_modify_memo_notification)                \
  X(ui_reload_departments)

// Every userInfo key with the kind of value it carries (ValueKind below).
#define ZEM_NOTIFICATION_KEYS(X)                          \
  X(login_step, kInt)                                     \
  X(login_result, kInt)                                   \
  X(kickout_reason, kInt)                                 \
  X(net_changed, kInt)                                    \
  X(update_code, kInt)                                    \
  X(update_need_update, kBool)                            \
  X(update_url, kString)                                  \
  X(update_version, kString)                              \
  X(session_msg_from_key, kString)                        \
  X(session_msg_time_key, kString)                        \
  X(session_msg_body_key, kString)                        \
  X(session_msg_serial_key, kLongLong)                    \
  X(session_msg_ssid_key, kString)                        \
  X(offline_file_url, kString)                            \
  X(session_cmd_type_key, kInt)                           \
  X(offline_file_size, kLongLong)                         \
  X(offline_file_expire_time, kLongLong)                  \
  X(offline_file_name, kString)                           \
  X(offline_file_id, kString)                             \
  X(team_command_type, kInt)                              \
  X(team_command_team_id, kString)                        \
  X(team_command_user_id, kString)                        \
  X(team_command_team_name, kString)                      \
  X(team_command_extra_data, kString)                     \
  X(team_session_msg_tid_key, kString)                    \
  X(team_session_msg_uid_key, kString)                    \
  X(team_session_msg_time_key, kString)                   \
  X(team_session_msg_body_key, kString)                   \
  X(team_session_msg_serial_key, kLongLong)               \
  X(team_search_result_key, kInt)                         \
  X(update_team_team_id, kString)                         \
  X(udpate_team_user_id, kString)                         \
  X(team_notice_team_id, kString)                         \
  X(team_notice_content, kString)                         \
  X(team_notice_own_action, kBool)                        \
  X(department_id, kString)                               \
  X(employee_id, kString)                                 \
  X(ugroup_id, kString)                                   \
  X(uinfo_id, kString)                                    \
  X(ulist_id, kString)                                    \
  X(ucard_id, kString)                                    \
  X(broadcast_message_title_key, kString)                 \
  X(broadcast_message_content_key, kString)               \
  X(broadcast_message_time_key, kString)                  \
  X(broadcast_message_serial_key, kLongLong)              \
  X(dfs_task_id, kString)                                 \
  X(dfs_error, kInt)                                      \
  X(dfs_file_progress, kULongLong)                        \
  X(dfs_file_length, kULongLong)                          \
  X(dfs_file_md5, kString)                                \
  X(dfs_file_url, kString)                                \
  X(dfs_file_id, kString)                                 \
  X(dfs_file_name, kString)                               \
  X(dfs_expire_time, kLongLong)                           \
  X(ppn_key_result, kInt)                                 \
  X(ppn_key_error_msg, kString)                           \
  X(ppn_key_handle, kString)                              \
  X(ppn_cmd_type, kInt)                                   \
  X(ppn_trans_len, kULongLong)                            \
  X(ppn_total_len, kULongLong)                            \
  X(check_login_button_state, kBool)                      \
  X(result_key, kNumber)                                  \
  X(proxy_test_generation, kULongLong)                    \
  X(new_open_zem_key_short_cut, kString)                  \
  X(old_open_zem_key_short_cut, kString)                  \
  X(user_pres_is_offline, kBool)                          \
  X(session_view_controller_session_id, kString)          \
  X(session_view_controller_session_type, kInteger)       \
  X(show_sessions_need_update_left, kString)              \
  X(left_need_selected_cell, kNumber)                     \
  X(need_remove_history, kNumber)                         \
  X(search_user_info_text, kString)                       \
  X(new_color_for_change_color, kAny)                     \
  X(play_sound_type, kString)                             \
  X(team_member_user_id, kString)                         \
  X(team_member_team_id, kString)                         \
  X(team_member_select_action, kAny)                      \
  X(message_serial_id, kAny)                              \
  X(image_trans_file_path, kString)                       \
  X(image_trans_result, kAny)                             \
  X(image_is_send, kAny)                                  \
  X(window_controller_id, kString)                        \
  X(change_protrait_id, kString)                          \
  X(msg_log_search_event_id, kString)                     \
  X(msg_log_search_result, kAny)                          \
  X(msg_log_search_progress, kAny)                        \
  X(msg_log_selected_messager_type, kAny)                 \
  X(msg_log_selected_messager_data, kAny)                 \
  X(select_login_user_info, kAny)                         \
  X(contact_group_id, kString)                            \
  X(contact_group_new_name, kString)                      \
  X(contact_user_id, kString)                             \
  X(contact_user_new_memo, kString)

namespace zem_notify {

// Stringizing with #name gives each constant the text of its own identifier, so whatever spelling
// the list uses is also the posted text. inline constexpr gives one compile-time array per name,
// shared by every file that includes this header. The array needs no run-time construction, so it
// can be read even while other files' statics are still being initialized.
#define ZEM_DECLARE_NOTIFICATION_NAME(name) inline constexpr char name[] = #name;
// Takes the same rows as ZEM_NOTIFICATION_KEYS but drops the kind, which only AllNotificationKeys
// uses. A key therefore becomes the same sort of char array as a name.
#define ZEM_DECLARE_NOTIFICATION_KEY(key, kind) inline constexpr char key[] = #key;
// Both lists expand into the same namespace, so a name and a key may never share a spelling,
// because a second definition would fail to compile. Adding a name or key means adding one row to
// its list. For a name, the hand-written row in NotificationTable is still a separate step.
ZEM_NOTIFICATION_NAMES(ZEM_DECLARE_NOTIFICATION_NAME)
ZEM_NOTIFICATION_KEYS(ZEM_DECLARE_NOTIFICATION_KEY)
#undef ZEM_DECLARE_NOTIFICATION_NAME
#undef ZEM_DECLARE_NOTIFICATION_KEY

// The "play_sound_type" values.
inline constexpr char kSoundFileDone[] = "filedone";
// Plain literals outside both lists, so they appear in neither AllNotificationNames nor
// AllNotificationKeys. CheckUserInfo only checks that play_sound_type holds a QString, never which
// of these texts it is.
inline constexpr char kSoundMessage[] = "message";
inline constexpr char kSoundOnline[] = "online";
inline constexpr char kSoundSystem[] = "system";
// Unlike the generated constants, each text here differs from its identifier. Renaming one of
// these constants leaves what is posted unchanged; editing its literal changes it.
inline constexpr char kSoundInputError[] = "inputerror";
// The "show_sessions_need_update_left" value that asks for a list update.
inline constexpr char kSessionNeedUpdateLeft[] = "session_need_update_left";

// What a key's value is. Numbers carry the width their poster fixes.
enum class ValueKind {
  // Matches QMetaType::QString only, so a QByteArray or a number fails even where QVariant could
  // convert it.
  kString,     // QString
  // Matches QMetaType::Int only. The test shows a qint64 holding 9 failing here.
  kInt,        // qint32
  // Matches QMetaType::LongLong only. Message serials and expiry times are listed with this kind.
  kLongLong,   // qint64
  // Matches QMetaType::ULongLong only. File lengths, file progress and transfer counts are listed
  // with this kind.
  kULongLong,  // quint64
  // Matches treats it exactly as kLongLong, so a value posted as qint32 fails.
  kInteger,    // qint64 (a machine-word integer)
  // Matches QMetaType::Bool only, so an int 0 or 1 fails.
  kBool,       // bool
  // Matches accepts Int, UInt, LongLong, ULongLong, Bool or Double; anything else, float included,
  // fails.
  kNumber,     // any number or bool: the poster fixes no width
  // Matches accepts any valid QVariant and rejects only an invalid, default-constructed one.
  // KindOfKey also returns this kind for a key missing from the list.
  kAny,        // anything (an object, a colour, a model record)
};

// One row of ZEM_NOTIFICATION_KEYS, as AllNotificationKeys builds it.
struct KeyEntry {
  // Points at the generated constant of the same name, so it lives for the whole program and is
  // never freed.
  const char* key;
  // What Matches requires of this key's value when CheckUserInfo inspects a userInfo.
  ValueKind kind;
};

// One hand-written row of NotificationTable: a name and the userInfo keys it must carry, no more
// and no fewer. CheckUserInfo treats a listed key as required and an unlisted one as unexpected.
struct NotificationEntry {
  // Points at the generated name constant. Lookups compare its text rather than the pointer, so a
  // QString built at run time still finds it.
  const char* name;
  // The keys of its userInfo, in table order; empty: posted without userInfo.
  std::vector<const char*> keys;
};

// All names, all keys (each once, in table order).
const std::vector<const char*>& AllNotificationNames();
// Each call returns the same static vector. KindOfKey scans it from the front, so a lookup walks
// the keys in list order until the first match.
const std::vector<KeyEntry>& AllNotificationKeys();
// Name -> its keys.
const std::vector<NotificationEntry>& NotificationTable();
// The entry of |name|, or null for a name not in the table.
const NotificationEntry* FindNotification(const QString& name);
// The kind of |key|'s value; kAny for an unknown key.
ValueKind KindOfKey(const QString& key);

// What is wrong with a userInfo for |name|: missing keys, unknown keys and
// values of the wrong kind, one line each. Empty when it matches the table.
QStringList CheckUserInfo(const QString& name, const QVariantMap& user_info);

}  // namespace zem_notify

#endif  // UI_CALLBACK_NOTIFICATION_NAMES_H_
