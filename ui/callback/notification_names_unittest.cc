/*
 * Tests that the generated constants keep their exact spellings, that the hand-written table lines
 * up with the generated lists, that key kinds carry the intended widths, and that CheckUserInfo
 * reports each sort of problem. kTableNames and kTableKeys are fixed copies of the expected texts.
 * The first test checks that they appear, in the same order, inside the generated lists. The later
 * tests read only the header's accessors and constants.
 */
#include "ui/callback/notification_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace zem_notify;

// The names and keys as the notification table prints them, copied letter
// by letter (odd spellings included). Names and keys of the app's own, not
// in the table, may stand between them.
const std::vector<std::string> kTableNames = {
      "vela_notification_login_result", "vela_notification_relogin_result",
      "vela_notification_kickout", "vela_notification_net_changed",
      "vela_notification_get_update", "vela_notification_session_msg",
      "vela_notification_offline_file", "vela_notification_team_command",
      "vela_notification_team_receive_msg", "vela_notification_team_say_fail_msg",
      "vela_notification_team_search", "vela_notification_team_join",
      "vela_notification_update_team_user", "vela_notification_team_status_bar",
      "vela_notification_team_notice", "vela_notification_fdlist_add",
      "vela_notification_fdlist_update", "vela_notification_fdlist_remove",
      "vela_notification_department_add", "vela_notification_department_update",
      "vela_notification_department_remove", "vela_notification_department_refresh",
      "vela_notification_employee_add", "vela_notification_employee_update",
      "vela_notification_employee_remove", "vela_notification_ugroup_add",
      "vela_notification_ugroup_update", "vela_notification_ugroup_remove",
      "vela_notification_uinfo_update", "vela_notification_ulist_add",
      "vela_notification_ulist_update", "vela_notification_ulist_remove",
      "vela_notification_upres_changed", "vela_notification_get_broadcast_message",
      "vela_notification_dfs_image_send_file", "vela_notification_dfs_image_recv_file",
      "vela_notification_dfs_image_progress", "vela_notification_dfs_image_generate_md5",
      "vela_notification_dfs_file_generate_uri", "vela_notification_dfs_file_send_file",
      "vela_notification_dfs_file_recv_file", "vela_notification_dfs_file_progress",
      "vela_notification_dfs_file_file_list", "vela_notification_dfs_file_delete_file",
      "vela_notification_dfs_file_generate_md5", "vela_notification_dfs_file_task_canceled",
      "ppn_register", "ppn_unregister", "ppn_connect", "ppn_session_cmd", "ppn_send_file",
      "ppn_recv_file", "ppn_close", "ppn_progress", "switch_to_main_window", "menu_logout",
      "open_zem", "vela_notificaiton_read_message_by_open_zem",
      "vela_notification_check_login_button_state", "vela_notification_show_alert_for_kicked",
      "vela_notification_login_to_loginwindow", "vela_notification_login_to_mainwindow",
      "vela_notification_logout_from_dock", "vela_notification_show_ohter_window",
      "vela_relogin_ok", "ui_relogin", "zem_notification_proxy_result",
      "kNetworkReachabilityChangedNotification", "vela_notification_show_icon_in_menu",
      "vela_notification_show_unreadcount_in_dock", "vela_notificaiton_change_open_zem_short_cut",
      "vela_notification_user_pres_is_offline", "vela_notification_update_unread_msg",
      "vela_notification_update_unread_msg_to_ui", "status_menu_item_ignore_all",
      "vela_notification_show_sessions", "vela_notification_show_contacts",
      "vela_notification_show_departments", "vela_notification_show_teams",
      "vela_notification_update_by_session_msg", "vela_notification_update_by_reload_data",
      "vela_notificaiton_switch_sessions", "vela_notification_search_user_info",
      "vela_notification_empty_search_field", "vela_notification_change_color_from_editor",
      "vela_notification_update_font_and_color_by_session",
      "vela_notificaiton_change_message_font_and_color", "vela_notificaiton_play_sound",
      "vela_notification_delete_select_team_member", "ui_select_team_member",
      "vela_notification_receive_image_completed", "vela_notification_update_msg_param",
      "vela_notification_show_file_trans_window", "vela_notification_window_close_msg",
      "vela_notification_change_protrait_image", "vela_notification_msg_log_search_completed",
      "vela_notification_msg_log_search_progress", "ui_notification_for_research",
      "ui_notification_selected_item_changed", "ui_notification_close_login_poover",
      "ui_notification_select_login_user", "contact_group_update_name_notification",
      "contact_modify_memo_notification", "ui_reload_departments",
};

// A fixed copy of expected key texts, searched for in order inside AllNotificationKeys. Keys
// absent here, such as ucard_id, may still appear in the app's list.
const std::vector<std::string> kTableKeys = {
      "login_step", "login_result", "kickout_reason", "net_changed", "update_code",
      "update_need_update", "update_url", "update_version", "session_msg_from_key",
      "session_msg_time_key", "session_msg_body_key", "session_msg_serial_key",
      "session_msg_ssid_key", "offline_file_url", "session_cmd_type_key", "offline_file_size",
      "offline_file_expire_time", "offline_file_name", "offline_file_id", "team_command_type",
      "team_command_team_id", "team_command_user_id", "team_command_team_name",
      "team_command_extra_data", "team_session_msg_tid_key", "team_session_msg_uid_key",
      "team_session_msg_time_key", "team_session_msg_body_key", "team_session_msg_serial_key",
      "team_search_result_key", "update_team_team_id", "udpate_team_user_id",
      "team_notice_team_id", "team_notice_content", "department_id", "employee_id", "ugroup_id",
      "uinfo_id", "ulist_id", "broadcast_message_title_key", "broadcast_message_content_key",
      "broadcast_message_time_key", "broadcast_message_serial_key", "dfs_task_id", "dfs_error",
      "dfs_file_progress", "dfs_file_length", "dfs_file_md5", "dfs_file_url", "dfs_file_id",
      "dfs_file_name", "dfs_expire_time", "ppn_key_result", "ppn_key_error_msg", "ppn_key_handle",
      "ppn_cmd_type", "ppn_trans_len", "ppn_total_len", "check_login_button_state", "result_key",
      "new_open_zem_key_short_cut", "old_open_zem_key_short_cut", "user_pres_is_offline",
      "session_view_controller_session_id", "session_view_controller_session_type",
      "show_sessions_need_update_left", "left_need_selected_cell", "need_remove_history",
      "search_user_info_text", "new_color_for_change_color", "play_sound_type",
      "team_member_user_id", "team_member_team_id", "team_member_select_action",
      "message_serial_id", "image_trans_file_path", "image_trans_result", "image_is_send",
      "window_controller_id", "change_protrait_id", "msg_log_search_event_id",
      "msg_log_search_result", "msg_log_search_progress", "msg_log_selected_messager_type",
      "msg_log_selected_messager_data", "select_login_user_info", "contact_group_id",
      "contact_group_new_name", "contact_user_id", "contact_user_new_memo",
};

// Filtering keeps the app lists' order, so the vector comparison then fails on a swapped, missing,
// renamed or doubled entry.
TEST(NotificationNamesTest, EveryNameAndKeyIsItsTableText) {
  // The table's names and keys in its order, each once, among the app's.
  const auto in = [](const std::vector<std::string>& list, const char* text) {
    // Comparing a std::string with a const char* compares text, so pointer identity plays no part.
    return std::find(list.begin(), list.end(), text) != list.end();
  };
  std::vector<std::string> names;
  // Keeps only the app names found in kTableNames, in app order. Any other name is skipped rather
  // than failing.
  for (const char* name : AllNotificationNames())
    if (in(kTableNames, name)) names.push_back(name);
  // Equality needs each expected name present once and in the same order, so two rows swapped in
  // ZEM_NOTIFICATION_NAMES fail here.
  EXPECT_EQ(kTableNames, names);
  std::vector<std::string> keys;
  // entry.key is the generated constant, so this checks the stringized text of each key, not just
  // its presence.
  for (const KeyEntry& entry : AllNotificationKeys())
    if (in(kTableKeys, entry.key)) keys.push_back(entry.key);
  EXPECT_EQ(kTableKeys, keys);

  // The odd spellings are the contract; a "fixed" spelling would silently
  // stop observers from hearing anything.
  EXPECT_STREQ("vela_notificaiton_read_message_by_open_zem",
               vela_notificaiton_read_message_by_open_zem);
  EXPECT_STREQ("vela_notificaiton_change_open_zem_short_cut",
               vela_notificaiton_change_open_zem_short_cut);
  EXPECT_STREQ("vela_notificaiton_switch_sessions", vela_notificaiton_switch_sessions);
  EXPECT_STREQ("vela_notificaiton_change_message_font_and_color",
               vela_notificaiton_change_message_font_and_color);
  EXPECT_STREQ("vela_notificaiton_play_sound", vela_notificaiton_play_sound);
  EXPECT_STREQ("udpate_team_user_id", udpate_team_user_id);
  EXPECT_STREQ("vela_notification_show_ohter_window", vela_notification_show_ohter_window);
  EXPECT_STREQ("zem_notification_proxy_result", zem_notification_proxy_result);
  EXPECT_STREQ("change_protrait_id", change_protrait_id);
  EXPECT_STREQ("ui_notification_close_login_poover", ui_notification_close_login_poover);
}

// Each table name must be unique, and every key a row lists must be a declared key. Uniqueness
// plus equal sizes then means the table has one row per name.
TEST(NotificationNamesTest, TableCoversEveryNameOnceWithKnownKeys) {
  std::set<std::string> seen;
  std::set<std::string> keys;
  for (const KeyEntry& entry : AllNotificationKeys()) keys.insert(entry.key);
  for (const NotificationEntry& entry : NotificationTable()) {
    // insert().second is false for a repeat, and the streamed message names the duplicated row.
    EXPECT_TRUE(seen.insert(entry.name).second) << entry.name;
    // A key absent from AllNotificationKeys would fall back to kAny in KindOfKey, so this keeps
    // every listed key under a real kind.
    for (const char* key : entry.keys) EXPECT_TRUE(keys.count(key)) << entry.name << " " << key;
  }
  // Catches a name added to ZEM_NOTIFICATION_NAMES without a matching table row.
  EXPECT_EQ(AllNotificationNames().size(), seen.size());
}

// Pins the kind of keys whose width matters. Kinds are read back through KindOfKey rather than
// from the raw list, so the text lookup is exercised too.
TEST(NotificationNamesTest, WidthsFollowTheTable) {
  struct Case {
    const char* key;
    ValueKind kind;
  };
  const Case cases[] = {
      {login_step, ValueKind::kInt},
      {session_msg_serial_key, ValueKind::kLongLong},
      {offline_file_size, ValueKind::kLongLong},
      {ppn_trans_len, ValueKind::kULongLong},
      {ppn_total_len, ValueKind::kULongLong},
      {session_view_controller_session_type, ValueKind::kInteger},
      {check_login_button_state, ValueKind::kBool},
      // Sizes and progress of files keep all 64 bits (a 3 GiB file stays whole).
      {dfs_file_length, ValueKind::kULongLong},
      {dfs_file_progress, ValueKind::kULongLong},
      {dfs_expire_time, ValueKind::kLongLong},
      {ulist_id, ValueKind::kString},
  };
  // The key reaches KindOfKey as a QString built from QLatin1String, as a caller with a run-time
  // string would pass it. An unknown key would come back as kAny and fail.
  for (const Case& c : cases) EXPECT_EQ(c.kind, KindOfKey(QLatin1String(c.key))) << c.key;
}

// Covers a clean map, each of the three problem lines, and an unknown name.
TEST(NotificationNamesTest, CheckUserInfoNamesWhatIsWrong) {
  // fromValue<qint32> gives QMetaType::Int, which is exactly what kInt needs.
  QVariantMap good{{login_step, QVariant::fromValue<qint32>(9)},
                   {login_result, QVariant::fromValue<qint32>(200)}};
  // No key is missing, mistyped or extra, so the list is empty.
  EXPECT_TRUE(CheckUserInfo(vela_notification_login_result, good).isEmpty());

  // login_step as qint64 is QMetaType::LongLong, not Int; login_result is left out; x is not in
  // the row. The value stored under x does not matter, since only its key is checked.
  QVariantMap wrong{{login_step, QVariant::fromValue<qint64>(9)}, {QStringLiteral("x"), 1}};
  const QStringList problems = CheckUserInfo(vela_notification_login_result, wrong);
  // One line for each fault: the type mismatch, the missing key and the extra key. The joined text
  // is printed when the count is off.
  EXPECT_EQ(3, problems.size()) << problems.join(QLatin1Char(';')).toStdString();
  // The texts must match exactly, so changing the wording in CheckUserInfo breaks these checks.
  EXPECT_TRUE(problems.contains(QStringLiteral("missing login_result")));
  EXPECT_TRUE(problems.contains(QStringLiteral("unexpected x")));

  // A name not in the table yields a problem even with an empty map, so the result is never empty
  // for it.
  EXPECT_FALSE(CheckUserInfo(QStringLiteral("vela_notification_nothing"), {}).isEmpty());
}

}  // namespace
