/*
 * Runs the shell's "history" commands against the message-history service and stores one-to-one
 * messages into it. Start registers the message-help and history services when they are missing.
 * Run fails unless the concrete history service reports that it is open, then routes each verb to
 * its own method, which prints one line per row and a summary line. ReceivedRecord and SentRecord
 * build the rows; StoreReceived and StoreSent insert them and return the serial found in the row
 * afterwards. Message bodies pass through EscapeControls, and times are converted between local
 * date text and internal time values.
 */
#include "tools/cli/history_commands.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/util/property.h"
#include "base/util/string_util.h"
#include "base/util/time.h"
#include "biz/core/vela.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/scheduler/scheduler_calendar.h"
#include "biz/service/session/session_records.h"
#include "tools/cli/escape.h"

namespace {

// Page size of "history list" when no COUNT is given.
constexpr int kDefaultPage = 20;

IMsgLogService* History() { return GetService<IMsgLogService>(); }

// A message time as the front end's time text: local
// "%d-%02d-%02d %02d:%02d:%02d". Text that does not hold a date gives now.
int64_t TimeOfText(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Fewer than three fields converted, or an impossible date, gives the current time. Missing time
  // fields stay 0, so text holding only the date gives midnight of that day.
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute,
                  &second) < 3 ||
      !scheduler::IsValidDate(year, month, day))
    return qbase::Time::Now().ToInternalValue();
  return qbase::Time::FromDateTime(true, year, month, day, hour, minute, second, 0)
      .ToInternalValue();
}

std::string TextOfTime(int64_t time) {
  qbase::Time::Exploded e{};
  // LocalExplode gives local time, matching TimeOfText, which reads its text as local.
  qbase::Time::FromInternalValue(time).LocalExplode(&e);
  return qbase::StringPrintf("%04d-%02d-%02d %02d:%02d:%02d", e.year, e.month, e.day_of_month,
                             e.hour, e.minute, e.second);
}

// A text from the network or a file on one output line, controls escaped.
std::string OneLine(const std::string& text) { return zem_cli::EscapeControls(text); }

bool ParseCount(const std::string& text, int* value) {
  // At most nine digits, so atoi's result always fits in an int. A sign, space or empty text is
  // refused.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = std::atoi(text.c_str());
  return true;
}

// The history subtype of a received message's kind.
uint32_t SubtypeOfKind(uint32_t kind) {
  switch (kind) {
    case 3:
      return 3;
    case 4:
      return 4;
    case 7:
      return 6;
    case 8:
    case 9:
      return kMsgSubtypeFile;
    // Kinds not listed get subtype 0, the value SentRecord uses for a text message.
    default:
      return 0;
  }
}

}  // namespace

const char* HistoryCommands::Usage() {
  return "history list PEER [COUNT [OFFSET]] | history search KEYWORD... | "
         "history days PEER YYYY-MM [files] | history unread [PEER] | history read PEER|all | "
         "history delete PEER|SERIAL";
}

MsgLog HistoryCommands::ReceivedRecord(const std::string& sender, const Property& message) {
  MsgLog log;
  log.id = sender;
  log.msg_type = kMsgTypeChat;
  log.msg_from_uid = sender;
  log.msg_from = sender;  // no user-information service here for a display name
  log.msg_body = message.GetString(kMsgTagText);
  log.msg_font = message.GetString(kMsgTagFont);
  log.msg_time = TimeOfText(message.GetString(kMsgTagTime));
  log.msg_subtype = SubtypeOfKind(message.GetUint32(kMsgTagType));
  // Received rows start unread; SentRecord marks its rows read.
  log.readed = 0;
  return log;
}

MsgLog HistoryCommands::SentRecord(const std::string& me, const std::string& peer,
                                   const Property& message) {
  MsgLog log;
  log.id = peer;
  log.msg_type = kMsgTypeChat;
  log.msg_from_uid = me;
  log.msg_from = me;
  log.msg_body = message.GetString(kMsgTagText);
  log.msg_font = message.GetString(kMsgTagFont);
  log.msg_time = TimeOfText(message.GetString(kMsgTagTime));
  log.msg_subtype = 0;  // a text message
  log.readed = 1;
  return log;
}

int64_t HistoryCommands::StoreReceived(const std::string& sender, const std::string& session_id,
                                       const Property& message) {
  // Offline-file offers go to their own view; this client takes no part in
  // multi-user sessions.
  if (message.GetUint32(kMsgTagType) == 9 || !session_id.empty()) return -1;
  IMsgLogService* history = History();
  if (!history) return -1;
  MsgLog log = ReceivedRecord(sender, message);
  history->InsertMsgLog(log);
  // The serial is read from the row after InsertMsgLog; a value that is not positive gives -1.
  return log.serial > 0 ? log.serial : -1;
}

int64_t HistoryCommands::StoreSent(const std::string& me, const std::string& peer,
                                   const Property& message) {
  IMsgLogService* history = History();
  if (!history) return -1;
  MsgLog log = SentRecord(me, peer, message);
  history->InsertMsgLog(log);
  return log.serial > 0 ? log.serial : -1;
}

bool HistoryCommands::Start() {
  IVela* vela = GetVela();
  if (!vela) return false;
  // The message-help service is registered before the history service.
  if (!vela->GetService<IMsgHelpService>()) vela->RegisterService(new MsgHelpService());
  // An existing history service counts as started without registering again; otherwise the result
  // is whatever RegisterService reports.
  if (History()) return true;
  return vela->RegisterService(new MsgLogService());
}

bool HistoryCommands::Fail(const std::string& text) {
  print_("error history: " + text);
  return false;
}

bool HistoryCommands::Run(const std::vector<std::string>& args) {
  if (args.empty()) return Fail(Usage());
  // A history that did not open answers nothing: say why instead.
  auto* history = GetService<MsgLogService>();
  if (!history || !history->IsOpen()) return Fail("no history open (log in with --data-dir)");
  const std::string& verb = args[0];
  if (verb == "list" && args.size() >= 2 && args.size() <= 4) return List(args);
  if (verb == "search" && args.size() >= 2) return Search(args);
  // "days" takes PEER and a month, optionally followed by the exact word "files"; any other fourth
  // word is a usage error.
  if (verb == "days" && (args.size() == 3 || (args.size() == 4 && args[3] == "files")))
    return Days(args);
  if (verb == "unread" && args.size() <= 2) return Unread(args);
  if (verb == "read" && args.size() == 2) return Read(args[1]);
  if (verb == "delete" && args.size() == 2) return Delete(args[1]);
  return Fail(Usage());
}

bool HistoryCommands::List(const std::vector<std::string>& args) {
  int count = kDefaultPage, offset = 0;
  // COUNT and OFFSET must be plain digits; OFFSET can be given only together with COUNT.
  if (args.size() >= 3 && !ParseCount(args[2], &count)) return Fail("not a count: " + args[2]);
  if (args.size() >= 4 && !ParseCount(args[3], &offset)) return Fail("not an offset: " + args[3]);
  const std::string& peer = args[1];
  std::vector<MsgLog> logs;
  History()->GetMsgsDesc(peer, 0, count, offset, logs);
  for (const MsgLog& log : logs) {
    print_(qbase::StringPrintf("history msg %lld %s %s %s %s %s",
                               static_cast<long long>(log.serial), log.id.c_str(),
                               log.msg_from_uid.c_str(), TextOfTime(log.msg_time).c_str(),
                               log.readed ? "read" : "unread", OneLine(log.msg_body).c_str()));
  }
  print_(qbase::StringPrintf("history list %s: %zu message(s)", peer.c_str(), logs.size()));
  return true;
}

bool HistoryCommands::Search(const std::vector<std::string>& args) {
  std::string keyword = args[1];
  // The keyword words are joined with single spaces: "search team meeting" searches for "team
  // meeting".
  for (size_t i = 2; i < args.size(); ++i) keyword += " " + args[i];
  MsgLogMap contacts, teams;
  History()->SearchMsgs(keyword, 0, contacts, teams);
  size_t hits = 0;
  // Hits from one-to-one conversations print first, then team hits, and one count covers both.
  for (const MsgLogMap* map : {&contacts, &teams}) {
    for (const auto& [id, logs] : *map) {
      for (const MsgLog& log : logs) {
        ++hits;
        print_(qbase::StringPrintf("history hit %s %lld %s %s", id.c_str(),
                                   static_cast<long long>(log.serial),
                                   TextOfTime(log.msg_time).c_str(),
                                   OneLine(log.msg_body).c_str()));
      }
    }
  }
  print_(qbase::StringPrintf("history search %s: %zu hit(s)", OneLine(keyword).c_str(), hits));
  return true;
}

bool HistoryCommands::Days(const std::vector<std::string>& args) {
  int year = 0, month = 0, day = 0;
  // The month is checked by parsing it as the first day of that month; the day value is not used
  // afterwards.
  if (!scheduler::ParseDate(args[2] + "-01", &year, &month, &day))
    return Fail("not a month (YYYY-MM): " + args[2]);
  const int days = scheduler::DaysInMonth(year, month);
  std::vector<bool> out;
  // The day count is passed so the service knows how many days to report; a fourth word, which Run
  // allows only as "files", sets the flag.
  History()->GetMsgDaysOfMonth(args[1], year, month, days, args.size() == 4, out);
  std::string line = qbase::StringPrintf("history days %s %04d-%02d:", args[1].c_str(), year, month);
  for (size_t d = 0; d < out.size(); ++d)
    if (out[d]) line += " " + std::to_string(d + 1);
  print_(line);
  return true;
}

bool HistoryCommands::Unread(const std::vector<std::string>& args) {
  IMsgLogService* history = History();
  if (args.size() == 2) {
    print_(qbase::StringPrintf("history unread %s: %u", args[1].c_str(),
                               history->GetUnreadMsgCount(args[1], 0)));
    return true;
  }
  std::vector<std::string> ids;
  // ids may repeat and may include the system id, so the loop skips both.
  history->GetAllUnreadMsgs(ids, true);
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (id == kMsgLogSystemId || !seen.insert(id).second) continue;
    print_(qbase::StringPrintf("history unread %s: %u", id.c_str(),
                               history->GetUnreadMsgCount(id, 0)));
  }
  print_(qbase::StringPrintf("history unread: %u", history->GetAllUnreadMsgCount(false)));
  return true;
}

bool HistoryCommands::Read(const std::string& what) {
  IMsgLogService* history = History();
  // "all" marks every conversation read; any other word is taken as a peer id. A nonzero result is
  // reported as a failure.
  const int r = what == "all" ? history->SetAllMsgsRead() : history->SetMsgsReadById(what, 0);
  if (r != 0) return Fail(qbase::StringPrintf("read failed (%d)", r));
  print_("history read " + what);
  return true;
}

bool HistoryCommands::Delete(const std::string& what) {
  IMsgLogService* history = History();
  int serial = 0;
  // Text made only of digits is taken as a message serial, so a peer id written only in digits is
  // deleted as a serial instead.
  const int r = ParseCount(what, &serial) ? history->DeleteMsg(serial)
                                          : history->DeleteMsgsById(what, 0, 0);
  if (r != 0) return Fail(qbase::StringPrintf("delete failed (%d)", r));
  print_("history deleted " + what);
  return true;
}
