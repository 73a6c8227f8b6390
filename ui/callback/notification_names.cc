/*
 * Builds the lookup tables behind the notification constants and checks a posted userInfo against
 * them. The X-macro lists from the header expand here into two vectors: one of every name, and one
 * of every key with its ValueKind. The table that pairs each name with its expected keys is
 * written out by hand. Each accessor builds its vector once, on first call, in a function-local
 * static and returns a reference that lives until the program ends. FindNotification and KindOfKey
 * scan those vectors by text, and CheckUserInfo uses both, with Matches, to list what is wrong
 * with a QVariantMap.
 */
#include "ui/callback/notification_names.h"

#include <QMetaType>

namespace zem_notify {

// Returns the names in the order of ZEM_NOTIFICATION_NAMES. The static is built on the first call
// only, and C++ runs that first initialization once even if several threads reach it together.
const std::vector<const char*>& AllNotificationNames() {
// Each X(name) becomes `name,`, where name is the header's char array of the same name, so every
// element points at text equal to the identifier. The comma after the last element is legal in a
// braced list.
#define ZEM_NAME_ENTRY(name) name,
  static const std::vector<const char*> names = {ZEM_NOTIFICATION_NAMES(ZEM_NAME_ENTRY)};
#undef ZEM_NAME_ENTRY
  return names;
}

// Returns one KeyEntry per row of ZEM_NOTIFICATION_KEYS, in list order. KindOfKey and the tests
// read kinds from here, not from NotificationTable.
const std::vector<KeyEntry>& AllNotificationKeys() {
// The second macro argument is pasted after ValueKind::, so X(dfs_error, kInt) becomes {dfs_error,
// ValueKind::kInt}. A kind that is not an enumerator fails to compile.
#define ZEM_KEY_ENTRY(key, kind) {key, ValueKind::kind},
  static const std::vector<KeyEntry> keys = {ZEM_NOTIFICATION_KEYS(ZEM_KEY_ENTRY)};
#undef ZEM_KEY_ENTRY
  return keys;
}

// Pairs each name with the keys its userInfo carries. Unlike the two lists above, it is not
// generated, so a name added to ZEM_NOTIFICATION_NAMES also needs a row here.
// TableCoversEveryNameOnceWithKnownKeys checks this by uniqueness and by count.
const std::vector<NotificationEntry>& NotificationTable() {
  // Key order in each row is the order in which CheckUserInfo reports missing or mistyped keys. A
  // row with {} means the notification is posted without userInfo, so any key at all is reported
  // as unexpected. Rows may share a key list, as the team receive and say-fail rows do.
  static const std::vector<NotificationEntry> table = {
      {vela_notification_login_result, {login_step, login_result}},
      {vela_notification_relogin_result, {login_step, login_result}},
      {vela_notification_kickout, {kickout_reason}},
      {vela_notification_net_changed, {net_changed}},
      {vela_notification_get_update, {update_code, update_need_update, update_url, update_version}},
      {vela_notification_session_msg,
       {session_msg_from_key, session_msg_time_key, session_msg_body_key, session_msg_serial_key,
        session_msg_ssid_key}},
      {vela_notification_offline_file,
       {session_msg_from_key, session_msg_time_key, offline_file_url, session_cmd_type_key,
        offline_file_size, offline_file_expire_time, offline_file_name, offline_file_id}},
      {vela_notification_team_command,
       {team_command_type, team_command_team_id, team_command_user_id, team_command_team_name,
        team_command_extra_data}},
      {vela_notification_team_receive_msg,
       {team_session_msg_tid_key, team_session_msg_uid_key, team_session_msg_time_key,
        team_session_msg_body_key, team_session_msg_serial_key}},
      {vela_notification_team_say_fail_msg,
       {team_session_msg_tid_key, team_session_msg_uid_key, team_session_msg_time_key,
        team_session_msg_body_key, team_session_msg_serial_key}},
      {vela_notification_team_search, {team_search_result_key, team_command_team_id}},
      {vela_notification_team_join, {team_search_result_key, team_command_team_id}},
      {vela_notification_update_team_user, {update_team_team_id, udpate_team_user_id}},
      {vela_notification_team_status_bar,
       {team_command_type, team_command_team_id, team_command_user_id, team_command_team_name,
        team_command_extra_data}},
      {vela_notification_team_notice,
       {team_notice_team_id, team_notice_content, team_notice_own_action}},
      {vela_notification_fdlist_add, {department_id}},
      {vela_notification_fdlist_update, {department_id}},
      {vela_notification_fdlist_remove, {department_id}},
      {vela_notification_department_add, {department_id}},
      {vela_notification_department_update, {department_id}},
      {vela_notification_department_remove, {department_id}},
      {vela_notification_department_refresh, {}},
      {vela_notification_employee_add, {employee_id}},
      {vela_notification_employee_update, {employee_id}},
      {vela_notification_employee_remove, {employee_id}},
      {vela_notification_ugroup_add, {ugroup_id}},
      {vela_notification_ugroup_update, {ugroup_id}},
      {vela_notification_ugroup_remove, {ugroup_id}},
      {vela_notification_uinfo_update, {uinfo_id}},
      {vela_notification_ulist_add, {ulist_id}},
      {vela_notification_ulist_update, {ulist_id}},
      {vela_notification_ulist_remove, {ulist_id}},
      {vela_notification_upres_changed, {ulist_id}},
      {vela_notification_ucard_update, {ucard_id}},
      {vela_notification_get_broadcast_message,
       {broadcast_message_title_key, broadcast_message_content_key, broadcast_message_time_key,
        broadcast_message_serial_key}},
      // Every notice up to the serial (the newest a list gave) was marked read.
      {vela_notification_broadcast_messages_read, {broadcast_message_serial_key}},
      {vela_notification_dfs_image_send_file, {dfs_task_id, dfs_error}},
      {vela_notification_dfs_image_recv_file, {dfs_task_id, dfs_error}},
      {vela_notification_dfs_image_progress, {dfs_task_id, dfs_file_progress, dfs_file_length}},
      {vela_notification_dfs_image_generate_md5, {dfs_task_id, dfs_file_md5}},
      {vela_notification_dfs_file_generate_uri,
       {dfs_task_id, dfs_file_url, dfs_file_id, dfs_expire_time}},
      {vela_notification_dfs_file_send_file, {dfs_task_id, dfs_error}},
      {vela_notification_dfs_file_recv_file, {dfs_task_id, dfs_error}},
      {vela_notification_dfs_file_progress, {dfs_task_id, dfs_file_progress, dfs_file_length}},
      {vela_notification_dfs_file_file_list,
       {dfs_task_id, dfs_file_name, dfs_file_length, dfs_expire_time, dfs_file_id, dfs_error,
        dfs_file_url}},
      {vela_notification_dfs_file_delete_file, {dfs_task_id, dfs_error}},
      {vela_notification_dfs_file_generate_md5, {dfs_task_id, dfs_file_md5}},
      {vela_notification_dfs_file_task_canceled, {dfs_task_id}},
      {ppn_register, {ppn_key_result, ppn_key_error_msg}},
      {ppn_unregister, {ppn_key_result, ppn_key_error_msg}},
      {ppn_connect, {ppn_key_handle, ppn_key_result, ppn_key_error_msg}},
      {ppn_session_cmd, {ppn_key_handle, ppn_cmd_type}},
      {ppn_send_file, {ppn_key_handle, ppn_key_result}},
      {ppn_recv_file, {ppn_key_handle, ppn_key_result}},
      {ppn_close, {ppn_key_handle, ppn_key_result, ppn_key_error_msg}},
      {ppn_progress, {ppn_key_handle, ppn_trans_len, ppn_total_len}},
      {switch_to_main_window, {}},
      {menu_logout, {}},
      {open_zem, {}},
      {vela_notificaiton_read_message_by_open_zem, {}},
      {vela_notification_check_login_button_state, {check_login_button_state}},
      {vela_notification_show_alert_for_kicked, {}},
      {vela_notification_login_to_loginwindow, {}},
      {vela_notification_login_to_mainwindow, {}},
      {vela_notification_logout_from_dock, {}},
      {vela_notification_show_ohter_window, {}},
      {vela_relogin_ok, {}},
      {ui_relogin, {}},
      {zem_notification_proxy_result, {result_key, proxy_test_generation}},
      {kNetworkReachabilityChangedNotification, {}},
      {vela_notification_show_icon_in_menu, {}},
      {vela_notification_show_unreadcount_in_dock, {}},
      {vela_notificaiton_change_open_zem_short_cut, {new_open_zem_key_short_cut}},
      {vela_notification_user_pres_is_offline, {user_pres_is_offline}},
      {vela_notification_update_unread_msg,
       {session_view_controller_session_id, session_view_controller_session_type}},
      {vela_notification_update_unread_msg_to_ui, {}},
      {status_menu_item_ignore_all, {}},
      {vela_notification_show_sessions,
       {session_view_controller_session_id, session_view_controller_session_type,
        show_sessions_need_update_left}},
      {vela_notification_show_contacts, {}},
      {vela_notification_show_departments, {}},
      {vela_notification_show_teams, {}},
      {vela_notification_update_by_session_msg,
       {session_view_controller_session_id, session_view_controller_session_type,
        left_need_selected_cell, need_remove_history}},
      {vela_notification_update_by_reload_data,
       {session_view_controller_session_id, session_view_controller_session_type,
        left_need_selected_cell}},
      {vela_notificaiton_switch_sessions,
       {session_view_controller_session_id, session_view_controller_session_type}},
      {vela_notification_search_user_info, {search_user_info_text}},
      {vela_notification_empty_search_field, {}},
      {vela_notification_change_color_from_editor, {new_color_for_change_color}},
      {vela_notification_update_font_and_color_by_session, {}},
      {vela_notificaiton_change_message_font_and_color, {}},
      {vela_notificaiton_play_sound, {play_sound_type}},
      {vela_notification_delete_select_team_member,
       {team_member_user_id, team_member_team_id, team_member_select_action}},
      {ui_select_team_member, {team_member_user_id, team_member_team_id, team_member_select_action}},
      {vela_notification_receive_image_completed,
       {message_serial_id, dfs_file_md5, image_trans_file_path, image_trans_result}},
      {vela_notification_update_msg_param,
       {message_serial_id, dfs_file_md5, image_trans_result, image_is_send}},
      {vela_notification_show_file_trans_window, {}},
      {vela_notification_window_close_msg, {window_controller_id}},
      {vela_notification_change_protrait_image, {change_protrait_id}},
      {vela_notification_msg_log_search_completed, {msg_log_search_event_id, msg_log_search_result}},
      {vela_notification_msg_log_search_progress,
       {msg_log_search_event_id, msg_log_search_progress}},
      {ui_notification_for_research, {}},
      {ui_notification_selected_item_changed,
       {msg_log_selected_messager_type, msg_log_selected_messager_data}},
      {ui_notification_close_login_poover, {}},
      {ui_notification_select_login_user, {select_login_user_info}},
      {contact_group_update_name_notification, {contact_group_id, contact_group_new_name}},
      {contact_modify_memo_notification, {contact_user_id, contact_user_new_memo}},
      {ui_reload_departments, {}},
  };
  // The reference stays valid for the whole run, which is what lets FindNotification hand out
  // pointers into this vector.
  return table;
}

// Linear scan in table order that compares exact, case-sensitive Latin-1 text and returns the
// first match. The pointer needs no freeing and stays valid, because the table is a function-local
// static.
const NotificationEntry* FindNotification(const QString& name) {
  for (const NotificationEntry& entry : NotificationTable()) {
    if (name == QLatin1String(entry.name)) return &entry;
  }
  return nullptr;
}

// Scans AllNotificationKeys by exact text and returns the kind of the first match. An unknown key
// falls back to kAny, so its value is judged only on QVariant::isValid.
ValueKind KindOfKey(const QString& key) {
  for (const KeyEntry& entry : AllNotificationKeys()) {
    if (key == QLatin1String(entry.key)) return entry.kind;
  }
  return ValueKind::kAny;
}

namespace {

// Decides whether a value's exact QMetaType id fits a kind, without trying any conversion. For
// kInt, a qint64 holding 9 fails; for kString, a number fails even though QVariant could convert
// it.
bool Matches(ValueKind kind, const QVariant& value) {
  const int type = value.metaType().id();
  switch (kind) {
    case ValueKind::kString:
      return type == QMetaType::QString;
    case ValueKind::kInt:
      return type == QMetaType::Int;
    // kInteger is checked exactly like kLongLong, so a session type posted as qint32 does not
    // pass.
    case ValueKind::kLongLong:
    case ValueKind::kInteger:
      return type == QMetaType::LongLong;
    case ValueKind::kULongLong:
      return type == QMetaType::ULongLong;
    case ValueKind::kBool:
      return type == QMetaType::Bool;
    // The one loose kind: signed and unsigned 32- and 64-bit integers, bool and double all pass.
    // Other numeric types, float among them, do not.
    case ValueKind::kNumber:
      return type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong ||
             type == QMetaType::ULongLong || type == QMetaType::Bool ||
             type == QMetaType::Double;
    // A default-constructed, invalid QVariant fails even kAny, so a key present with no value is
    // reported as holding the wrong kind.
    case ValueKind::kAny:
      return value.isValid();
  }
  // Reached only for a ValueKind outside the listed enumerators, for example one made by a cast.
  // Such a value never matches.
  return false;
}

}  // namespace

// Collects every problem rather than stopping at the first. Example from the test: for
// vela_notification_login_result with {login_step: qint64 9, x: 1}, login_step fails kInt,
// login_result is missing and x is unexpected, giving three lines.
QStringList CheckUserInfo(const QString& name, const QVariantMap& user_info) {
  QStringList problems;
  const NotificationEntry* entry = FindNotification(name);
  if (!entry) {
    // An unknown name gives this single line and skips the key checks, since there is no key list
    // to compare against.
    problems << QStringLiteral("unknown notification %1").arg(name);
    return problems;
  }
  // First pass walks the expected keys in table order. Each key is either missing or, when
  // present, checked against its kind from KindOfKey.
  for (const char* key : entry->keys) {
    auto it = user_info.constFind(QLatin1String(key));
    if (it == user_info.constEnd()) {
      problems << QStringLiteral("missing %1").arg(QLatin1String(key));
    } else if (!Matches(KindOfKey(QLatin1String(key)), it.value())) {
      // typeName() gives the Qt name of the type actually posted, so the line shows what arrived
      // rather than what was expected.
      problems << QStringLiteral("%1 holds a %2").arg(QLatin1String(key),
                                                      QLatin1String(it.value().typeName()));
    }
  }
  // Second pass walks the posted map in its own key order, which QVariantMap keeps sorted, and
  // flags each key the row does not list.
  for (auto it = user_info.constBegin(); it != user_info.constEnd(); ++it) {
    bool listed = false;
    // Exact text comparison against each listed key. Once a match is found, the || keeps it true
    // for the rest of the row.
    for (const char* key : entry->keys) listed = listed || it.key() == QLatin1String(key);
    if (!listed) problems << QStringLiteral("unexpected %1").arg(it.key());
  }
  // Empty exactly when every listed key is present with the right kind and nothing else was
  // posted.
  return problems;
}

}  // namespace zem_notify
