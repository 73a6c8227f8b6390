// zem-cli: a command-line client of the core for demos and testing by hand.
//
//   zem-cli login|shell --account alice@demo.zem [--password-file pw.txt|-]
//                 [--lbs-host H [--lbs-port P] | --host H --port P | --config FILE]
//                 [--proxy TYPE://HOST:PORT [--proxy-user U --proxy-password-file F]]
//                 [--data-dir DIR] [--hidden] [--stay SECONDS] [--log FILE | --verbose]
//
// "login" logs in and prints every login step as it is reported, then logs
// out (after --stay seconds logged in, when given). "shell" logs in the same
// way, then reads one command per line on standard input and prints one
// event per line (tools/cli/shell.h). Exit status: 0 logged in, 1 login
// failed, 2 bad usage.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/network/http.h"
#include "base/network/net_address.h"
#include "base/network/proxy_info.h"
#include "base/util/file_util.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "biz/core/callback_param.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/auth/auth_service.h"
#include "biz/service/lbs/lbs_service.h"
#include "biz/service/link/link_service.h"
#include "biz/service/service_sets.h"
#include "tools/cli/dfs_commands.h"
#include "tools/cli/directory_commands.h"
#include "tools/cli/scheduler_commands.h"
#include "tools/cli/history_commands.h"
#include "tools/cli/notify_commands.h"
#include "tools/cli/prefs_commands.h"
#include "tools/cli/p2p_commands.h"
#include "tools/cli/session_commands.h"
#include "tools/cli/team_commands.h"
#include "tools/cli/shell.h"
#include "tools/cli/user_data_commands.h"

namespace {

// Printed on standard output after --help (exit 0). After a usage error it is printed on standard
// error, below the error message (exit 2).
const char kUsage[] =
    "usage: zem-cli login --account USER@DOMAIN [--password-file FILE|-] [options]\n"
    "       zem-cli shell --account USER@DOMAIN [--password-file FILE|-] [options]\n"
    "\n"
    "login: logs in to the messaging server and prints each login step.\n"
    "shell: logs in, then reads one command per line on standard input and prints\n"
    "one event per line on standard output until \"quit\" or the end of input.\n"
    "\n"
    "Where the server is (default: the built-in location service):\n"
    "  --lbs-host HOST        location service host (its three look-ups name the link server)\n"
    "  --lbs-port PORT        location service port (default: 80, then 443)\n"
    "  --host HOST --port P   link server directly (written to a Config_vela.xml)\n"
    "  --config FILE          a Config_vela.xml to use\n"
    "\n"
    "Other options:\n"
    "  --proxy TYPE://HOST:PORT   TYPE: socks4, socks4a, socks5 or http\n"
    "  --proxy-user USER          proxy user name\n"
    "  --proxy-password-file F    file holding the proxy password\n"
    "  --data-dir DIR             keep this account's data (user.dat, databases, weather) in DIR\n"
    "  --catalogues DIR           where emoticons.xml and faces.xml are (default: the built-in\n"
    "                             data folder)\n"
    "  --hidden                   log in invisible\n"
    "  --stay SECONDS             stay logged in this long before logging out\n"
    "  --log FILE                 write the core's log to FILE\n"
    "  --verbose                  write the core's log to standard error\n"
    "  --help                     this text\n"
    "\n"
    "The password file holds the password on its first line (\"-\": the first line of\n"
    "standard input). Without --password-file the password is asked for on the\n"
    "terminal, without echo. The account is trimmed and lower-cased.\n"
    "\n"
    "Shell commands:\n"
    "  presence [set] online|away|busy|hidden|NUMBER   set your presence\n"
    "  presence of USER                          USER's presence as stored here\n"
    "  pres USER                                 ask for USER's presence\n"
    "  whoami                                    your user id and presence\n"
    "  scheduler add DATE HH:MM TITLE...         a reminder (needs --data-dir)\n"
    "  scheduler day DATE | scheduler month DATE|YYYY-MM   the reminders of a day or month\n"
    "  history list PEER [COUNT [OFFSET]]        a conversation, newest first (needs --data-dir)\n"
    "  history search KEYWORD...                 search the history's plain text\n"
    "  history days PEER YYYY-MM [files]         the days of a month with messages\n"
    "  history unread [PEER] | history read PEER|all | history delete PEER|SERIAL\n"
    "  say PEER TEXT...                          a one-to-one message\n"
    "  session open UID... | session say ID TEXT... | session invite ID UID...\n"
    "  session leave ID | session members ID     multi-user sessions\n"
    "  parse TEXT...                             the markup segments of TEXT\n"
    "  urls TEXT...                              the URLs in TEXT\n"
    "  filecmd PEER CODE TEXT                    a file command (type 8) as the transfer engine sends it\n"
    "  filecmd-parts PEER IDS PARTS SIZE         offers in parts that never finish (a memory test)\n"
    "  misc send PEER MD5 NAME REF               tell PEER (through the relay) that picture MD5,\n"
    "                                            named NAME, is on the file service as REF\n"
    "  misc receive MD5 FOLDER                   fetch picture MD5 into FOLDER once the peer's\n"
    "                                            message is there (in either order)\n"
    "  dir tree [DEPARTMENT] | dir employees DEPARTMENT | dir who USER | dir sync\n"
    "                                            the company directory\n"
    "  teams                                     your teams (teams TEAM ROLE NAME, then ok teams N)\n"
    "  team info|members|search TEAM | team say TEAM TEXT... | team join TEAM [TEXT...]\n"
    "  team accept TEAM [USER] | team refuse TEAM [USER [REASON...]]\n"
    "                                            an invitation (without USER) or a join request\n"
    "  team leave TEAM | team kick TEAM USER | team admin TEAM USER [off]\n"
    "                                            teams (roles: 0 owner, 1 admin, 2 member)\n"
    "  services                                  the registered services, by id\n"
    "  pref get KEY | pref set KEY VALUE...      a preference (kept with --data-dir)\n"
    "  emoticon list [PAGE] | emoticon markup ID the emoticon catalogue\n"
    "  face list CATEGORY                        the portraits of a category\n"
    "  weather [ZONE CITY]                       the weather (from the location host given\n"
    "                                            with --lbs-host; needs --data-dir)\n"
    "  contacts                                  your groups and contacts\n"
    "  contact add USER [GROUP] | contact del USER [GROUP]   add, delete (from one group)\n"
    "  contact memo USER TEXT... | contact move USER FROM TO   memo, move between groups\n"
    "  group add NAME... | group rename ID NAME... | group del ID   contact groups\n"
    "  fav add DEPT | fav del DEPT | fav list    favourite departments\n"
    "  info [USER] | info nick TEXT...           a user's name (asks the server); your nickname\n"
    "  card [USER] | card set phone|mobile|title VALUE...   a business card; change yours\n"
    "  sign [USER] | sign set TEXT...            a user's signature (asks the server); set yours\n"
    "  p2p start                                 start peer-to-peer file transfers (without it\n"
    "                                            file offers are refused)\n"
    "  send-file PEER PATH                       offer a file or folder to PEER (prints its HANDLE)\n"
    "  accept-file HANDLE PATH [--overwrite]     take an offer into PATH (\"DIR/\": into DIR); a name\n"
    "                                            that exists is kept and the data gets\n"
    "                                            \"name (1).ext\", unless --overwrite\n"
    "  resume-file HANDLE                        take an offer into the partial copy of an earlier try\n"
    "  refuse-file HANDLE | cancel-file HANDLE   refuse an offer; withdraw or stop a transfer\n"
    "  files                                     the transfers under way\n"
    "  dfs server HOST PORT DOWNLOAD_HOST[:PORT] where the file service is (upload server, its\n"
    "                                            port, the download server)\n"
    "  dfs upload PATH | dfs list                upload a file for later (offline files); the files held\n"
    "  dfs download FID PATH | dfs delete FID    fetch a file by its id; delete it on the server\n"
    "  dfs cancel TASK                           stop a running upload or download\n"
    "  help                                      list the commands\n"
    "  quit                                      log out and end (also: end of input)\n"
    "Shell events (one per line, fields separated by single spaces):\n"
    "  ready USER                     logged in; commands are read from now on\n"
    "  presence USER VALUE NAME       USER's presence changed (NAME: offline, online,\n"
    "                                 hidden, busy, away, hidden-away, or VALUE again)\n"
    "  me USER VALUE NAME             answer to whoami\n"
    "  ok COMMAND ...                 a command was accepted and sent\n"
    "  error COMMAND: TEXT            a command was refused\n"
    "  help USAGE                     answer to help, one line per command\n"
    "  presence of USER VALUE NAME    answer to presence of\n"
    "  scheduler added KEY / scheduler item KEY HH:MM TITLE   a reminder made; one per reminder,\n"
    "  scheduler day DATE: N item(s) / scheduler month YYYY-MM: D D ...   then the day's or month's\n"
    "  scheduler answer CMD ok | scheduler answer CMD failed CODE   the server's answer to\n"
    "                                 create (1), modify (2), delete (3), list (4)\n"
    "  scheduler due KEY              the server says a reminder is due\n"
    "  history msg SERIAL PEER FROM TIME read|unread BODY   one per message of \"history list\"\n"
    "                                 (TIME: local \"YYYY-MM-DD hh:mm:ss\"), then\n"
    "  history list PEER: N message(s)\n"
    "  history hit PEER SERIAL TIME BODY   one per hit (one-to-one first, then teams), then\n"
    "  history search KEYWORD: N hit(s)\n"
    "  history days PEER YYYY-MM: D D ...\n"
    "  history unread PEER: N         per conversation with unread messages, then\n"
    "  history unread: N              the total (without \"system\")\n"
    "  history read PEER|all / history deleted PEER|SERIAL   answers to history read and delete\n"
    "  dir ... / broadcast TITLE | CONTENT | TIME   directory answers and company notices\n"
    "  service ID / pref KEY VALUE / emoticon ID TAG TEXT / emoticon markup ID TEXT\n"
    "  face ID BIG SMALL              answers of services, pref, emoticon and face\n"
    "  weather fresh|failed ZONE NAME T0 T1 W0 W1 TM0 TM1 WM0 WM1\n"
    "                                 a weather update ended (\"weather failed\" alone: no\n"
    "                                 weather yet; \"-\" for an empty field)\n"
    "  group ID NAME, contact USER GROUPS|- NAME, contacts N   answer to contacts\n"
    "  contact added|deleted|updated USER / contact failed USER CODE   a contact edit's result\n"
    "  contact changed USER GROUPS|- NAME / contact removed USER   the contact list changed\n"
    "  group changed ID NAME / group removed ID   a contact group changed\n"
    "  fav DEPT NAME, favs N / fav added DEPT / fav removed DEPT   favourites, their changes\n"
    "  info USER NAME / info changed USER NAME    a user's shown name; it changed\n"
    "  info nick failed CODE          the server refused the nickname\n"
    "  card USER phone=P mobile=M title=T / card changed USER   a card; it changed\n"
    "  sign USER TEXT / sign changed USER TEXT   a user's current signature; it changed\n"
    "  link down                      the link to the server broke\n"
    "  kicked                         the server logged this account out\n"
    "  msg SENDER SESSION|- TYPE BODY a message arrived, then one line per markup segment:\n"
    "  segment TYPE TEXT              (1 text, 2 emoticon, 8 picture, 11 link ...)\n"
    "  parse: N segment(s)            after the segment lines of parse\n"
    "  url URL                        one per URL of urls, then \"ok urls N\"\n"
    "  misc fetching TASK MD5         the download of a picture started\n"
    "  misc received TASK PATH CODE   it ended (0: done, also for a copy already there)\n"
    "  session opened ID | session left ID UID | session members ID: UID...\n"
    "  filecmd SENDER CODE TEXT       a file command arrived (after this shell sent one)\n"
    "  team msg TEAM SENDER BODY | team msg-failed TEAM USER BODY   a team message\n"
    "  team updated TEAM|- | team invited TEAM BY TEXT | team joined TEAM USER\n"
    "  team request TEAM USER TEXT | team accepted TEAM USER | team declined TEAM USER\n"
    "  team refused TEAM USER BY | team kicked TEAM USER BY | team left TEAM USER\n"
    "  team dismissed TEAM | team member TEAM USER | team admin|admin-removed|owner TEAM USER\n"
    "  team muted|unmuted TEAM USER | team board TEAM TEXT   team events\n"
    "  teams TEAM ROLE NAME           one per own team (answer to teams), then \"ok teams N\"\n"
    "  team info TEAM OWNER AUTH LIMIT valid|invalid NAME | team members TEAM: USER:ROLE...\n"
    "  team search TEAM CODE | team join TEAM CODE   answers (404 none, 803 no access, 806 full)\n"
    "  p2p registered CODE            the peer-to-peer gate's answer (0: registered)\n"
    "  file offer HANDLE PEER file|folder SIZE NAME   a peer offers a file or folder\n"
    "  file resumable HANDLE OFFSET PATH   the offered file broke off before: PATH has OFFSET bytes\n"
    "  file accepted|refused|cancelled|aborted|error HANDLE   the peer's answer\n"
    "  file resumed OLD NEW           the peer carries on transfer OLD as NEW\n"
    "  file connected HANDLE CODE     the data link is up (0) or failed\n"
    "  file progress HANDLE DONE TOTAL   bytes moved, at most once a second\n"
    "  file sent HANDLE CODE | file received HANDLE CODE   the end of a transfer (0: complete)\n"
    "  file closed HANDLE CODE        the transfer's link closed (0: finished)\n"
    "  file HANDLE send|recv PEER DONE TOTAL PATH   answer to files, then \"ok files N\"\n"
    "  dfs task TASK upload|list|download|delete   a file-service request was posted\n"
    "  dfs uploaded TASK FID SIZE MD5 an upload finished\n"
    "  dfs file TASK FID SIZE NAME    one per file held, then\n"
    "  dfs listed TASK N\n"
    "  dfs downloaded TASK PATH / dfs deleted TASK / dfs cancelled TASK\n"
    "  dfs failed TASK CODE           a transfer or request ended with this code\n"
    "  bye                            logged out\n"
    "Before \"ready\" the shell prints the login steps as \"login\" does.\n"
    "\n"
    "Exit status: 0 logged in (and, for shell, logged out cleanly), 1 login failed,\n"
    "2 bad usage.\n";

// Filled in by ParseArgs. An empty string or a zero means the option was not given. catalogues
// starts at the build-time ZEM_CLI_DATA_DIR.
struct Options {
  bool shell = false;
  std::string account;
  std::string password_file;
  std::string lbs_host;
  int lbs_port = 0;
  std::string host;
  int port = 0;
  std::string config;
  std::string proxy;
  std::string proxy_user;
  std::string proxy_password_file;
  bool hidden = false;
  int stay_s = 0;
  std::string log_file;
  bool verbose = false;
  std::string data_dir;
  std::string catalogues = ZEM_CLI_DATA_DIR;
};

// Set by the signal handler (the one thing that has to be global), which
// also writes a byte to the write end of g_signal_pipe so a wait in poll
// ends at once.
volatile std::sig_atomic_t g_interrupted = 0;
// The signal pipe. Both ends are -1 when pipe2 fails, and waiters then fall back to short periodic
// waits.
int g_signal_pipe[2] = {-1, -1};

// Login steps: reported on the core thread, read on the main thread.
class LoginSteps {
 public:
  // The callback to hand to the auth service; it adds to this object.
  LoginCallback Callback() {
    // Runs on the core thread. Only step_, code_ and relogin_ are taken into the queue, under the
    // mutex, and then Next is woken.
    return ParamCallback<LoginResultParam>([this](const LoginResultParam& result) {
      LoginResultParam copy;
      copy.step_ = result.step_;
      copy.code_ = result.code_;
      copy.relogin_ = result.relogin_;
      std::lock_guard<std::mutex> lock(mutex_);
      steps_.push_back(copy);
      cv_.notify_all();
    });
  }

  // Waits for the next reported step; false on time-out or interruption.
  bool Next(LoginResultParam* step, std::chrono::seconds timeout) {
    // Waits in 200 ms slices because the signal handler only sets g_interrupted and cannot notify
    // the condition variable, so the flag is looked at at least that often. The deadline is
    // checked only after a slice times out.
    std::unique_lock<std::mutex> lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A spurious wake-up, or one that leaves the queue empty, simply loops back to wait again.
    while (steps_.empty()) {
      if (g_interrupted) return false;
      if (cv_.wait_for(lock, std::chrono::milliseconds(200)) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline)
        return false;
    }
    *step = steps_.front();
    // Steps are handed out in the order they were reported, one per call.
    steps_.pop_front();
    return true;
  }

 private:
  // Guards steps_, which the callback fills on the core thread while Next drains it on the main
  // thread.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<LoginResultParam> steps_;
};

// Does only async-signal-safe work: it sets the flag and writes one byte. errno is saved and
// restored so the interrupted code sees its own value. The write end is non-blocking, so a full
// pipe cannot hang the handler.
void OnSignal(int) {
  g_interrupted = 1;
  if (g_signal_pipe[1] >= 0) {
    const int saved = errno;
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], "", 1);
    errno = saved;
  }
}

// Any step value not listed here prints as "unknown step".
const char* StepText(int step) {
  switch (step) {
    case kLoginStepAddressFound:
      return "server address found";
    case kLoginStepVerifyPass:
      return "checking the password";
    case kLoginStepLogin:
      return "logging in";
    case kLoginStepDone:
      return "logged in";
    case kLoginStepFailed:
      return "login failed";
    default:
      return "unknown step";
  }
}

// Any code not listed here is reported as a refusal by the server.
const char* FailureText(int code) {
  switch (code) {
    case kResTimeout:
      return "the server did not answer in time";
    case kResLinkClosed:
      return "the server closed the connection";
    case kResBadReply:
      return "the server's reply could not be read";
    case kResConnectFailed:
      return "the server was not found or the connection failed";
    case kLoginCodeBadConfig:
      return "the server configuration cannot be used";
    case kLoginCodeNoUserKey:
      return "the user configuration could not be loaded";
    default:
      return "the server refused the login (wrong account or password?)";
  }
}

// The account as the login window takes it: trimmed of white space and line
// ends, lower-cased.
std::string NormalizeAccount(const std::string& text) {
  const char* kSpace = " \t\r\n\v\f";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(kSpace);
  std::string out = text.substr(begin, end - begin + 1);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Base-10 strtol. It fails on overflow (errno set), on trailing characters, on empty text and on
// values outside [lo, hi]; *out is left unchanged on failure. Example: "443" with 1..65535 gives
// 443, while "80x", "" and "0" fail. strtol skips leading white space, so " 80" passes.
bool ParseInt(const char* text, int lo, int hi, int* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno || !end || *end || end == text || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Returns false with an empty error when --help is asked for, which main turns into exit 0. A
// non-empty error is a usage error (exit 2). argv[1] must be login or shell. Options may follow in
// any order, and a repeated option overwrites the earlier value.
bool ParseArgs(int argc, char** argv, Options* o, std::string* error) {
  if (argc < 2) {
    *error = "missing command";
    return false;
  }
  if (std::strcmp(argv[1], "login") != 0 && std::strcmp(argv[1], "shell") != 0) {
    *error = std::strcmp(argv[1], "--help") == 0 ? "" : "unknown command";
    return false;
  }
  o->shell = std::strcmp(argv[1], "shell") == 0;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and advances i, so the loop does not read that
    // value as an option. It fails when the option is the last argument.
    auto value = [&](const char** out) {
      if (i + 1 >= argc) {
        *error = "missing value after " + a;
        return false;
      }
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (a == "--help") {
      *error = "";
      return false;
    } else if (a == "--hidden") {
      o->hidden = true;
    } else if (a == "--verbose") {
      o->verbose = true;
    } else if (a == "--account") {
      if (!value(&v)) return false;
      o->account = v;
    } else if (a == "--password-file") {
      if (!value(&v)) return false;
      o->password_file = v;
    } else if (a == "--lbs-host") {
      if (!value(&v)) return false;
      o->lbs_host = v;
    } else if (a == "--lbs-port") {
      if (!value(&v)) return false;
      if (!ParseInt(v, 1, 65535, &o->lbs_port)) {
        *error = "bad --lbs-port";
        return false;
      }
    } else if (a == "--host") {
      if (!value(&v)) return false;
      o->host = v;
    } else if (a == "--port") {
      if (!value(&v)) return false;
      if (!ParseInt(v, 1, 65535, &o->port)) {
        *error = "bad --port";
        return false;
      }
    } else if (a == "--config") {
      if (!value(&v)) return false;
      o->config = v;
    } else if (a == "--proxy") {
      if (!value(&v)) return false;
      o->proxy = v;
    } else if (a == "--proxy-user") {
      if (!value(&v)) return false;
      o->proxy_user = v;
    } else if (a == "--proxy-password-file") {
      if (!value(&v)) return false;
      o->proxy_password_file = v;
    } else if (a == "--stay") {
      if (!value(&v)) return false;
      if (!ParseInt(v, 0, 86400, &o->stay_s)) {
        *error = "bad --stay";
        return false;
      }
    } else if (a == "--log") {
      if (!value(&v)) return false;
      o->log_file = v;
    } else if (a == "--data-dir") {
      if (!value(&v)) return false;
      o->data_dir = v;
    } else if (a == "--catalogues") {
      if (!value(&v)) return false;
      o->catalogues = v;
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  // Normalising comes after every option has been read, so the '@' check looks at the trimmed,
  // lower-cased account. An account that was never given is empty and fails here.
  o->account = NormalizeAccount(o->account);
  if (o->account.find('@') == std::string::npos) {
    *error = "--account must contain '@'";
    return false;
  }
  // A relative --data-dir is made absolute against the current folder at parse time. Example:
  // "data" run from /work becomes "/work/data".
  if (!o->data_dir.empty() && o->data_dir[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd))) {
      *error = "cannot tell the current folder for --data-dir";
      return false;
    }
    o->data_dir = std::string(cwd) + "/" + o->data_dir;
  }
  // The bools add up as 0 or 1 each, counting how many of the three server sources were given.
  int sources = !o->lbs_host.empty() + !o->host.empty() + !o->config.empty();
  if (sources > 1) {
    *error = "give only one of --lbs-host, --host and --config";
    return false;
  }
  // --port defaults to 0, which ParseInt never accepts, so 0 here means --port was not given.
  if (!o->host.empty() && (o->port == 0 || !qbase::IsValidHostName(o->host))) {
    *error = "--host needs a valid host name and --port";
    return false;
  }
  // --port is used only for --host; the location service port has its own --lbs-port.
  if (o->host.empty() && o->port != 0) {
    *error = "--port goes with --host";
    return false;
  }
  if (!o->lbs_host.empty() && !qbase::IsValidHostName(o->lbs_host)) {
    *error = "bad --lbs-host";
    return false;
  }
  return true;
}

// Watches a logged-in core for the loss of its login: a kick-out notice or
// the link going down. Observers run on the core thread; the waiting thread
// sleeps in poll on a pipe the observers write to and on the signal pipe,
// and wakes only for one of them or the end of the stay.
class LoginLoss {
 public:
  // The wake pipe is non-blocking so Lost never blocks the core thread. If the pipe cannot be
  // made, both ends are -1 and WaitUntil wakes every 100 ms instead. Both observers are registered
  // under this, which the destructor uses to remove them.
  explicit LoginLoss(IVela* vela) : vela_(vela) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    vela_->AddDocObserver(
        this,
        [this](const std::string&, const std::string& key, const std::set<uint32_t>&, int32_t) {
          // Reads the link state of the key that changed; a state of 1 is treated as a lost link.
          uint32_t state = 0;
          vela_->GetDocUInt(kLinkDataset, key, kLinkStateTag, state);
          if (state == 1) Lost("link down: the connection to the server was lost");
        },
        kLinkDataset, kDocKeyAll, kDocTagAll);
    // Any change to kAuthKickoutTag, for any key, counts as a kick-out.
    vela_->AddDocObserver(
        this,
        [this](const std::string&, const std::string&, const std::set<uint32_t>&, int32_t) {
          Lost("kicked: this account logged in elsewhere");
        },
        kAuthDataset, kDocKeyAll, kAuthKickoutTag);
    // A link that went down before the watch began is a loss too.
    uint32_t state = 0;
    // Looked at only after both observers are in place, so a drop that happens in between is
    // caught either here or by the observer.
    vela_->GetDocUInt(kLinkDataset, vela_->GetUser(), kLinkStateTag, state);
    if (state == 1)
      Lost("link down: the connection to the server was lost");
  }
  // Removes the observers first and closes the pipe ends only afterwards.
  ~LoginLoss() {
    vela_->RemoveDocObservers(this);
    for (int fd : wake_)
      if (fd >= 0) close(fd);
  }

  // True when the login was lost before |until| (or Ctrl-C).
  bool WaitUntil(std::chrono::steady_clock::time_point until) {
    // Returns true as soon as a loss is recorded. It returns false on Ctrl-C or when |until|
    // passes. Each poll ends on a byte in the wake pipe or the signal pipe, or on the timeout, and
    // the loop then checks again.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!what_.empty()) return true;
      }
      const auto now = std::chrono::steady_clock::now();
      if (g_interrupted || now >= until) return false;
      pollfd fds[2] = {{wake_[0], POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
      // Whole milliseconds, rounded up so the stay is never cut short.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      int timeout = static_cast<int>(std::min<int64_t>(left, 1 << 30));
      // Without a pipe (none could be made) the old periodic look.
      if (wake_[0] < 0 || g_signal_pipe[0] < 0) timeout = std::min(timeout, 100);
      // EINTR from a signal just loops back, where g_interrupted ends the wait.
      if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
        // Not expected; a short sleep keeps the wait from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }
  // The first recorded loss, or "" when none was seen.
  std::string What() {
    std::lock_guard<std::mutex> lock(mutex_);
    return what_;
  }

 private:
  // Called on the core thread by the observers or from the constructor. The first reason is kept,
  // and a byte is written so the poll in WaitUntil ends.
  void Lost(const char* what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (what_.empty()) what_ = what;  // a kick-out is followed by the link's close
    if (wake_[1] >= 0) {
      [[maybe_unused]] ssize_t n = write(wake_[1], "", 1);
    }
  }

  IVela* vela_;
  std::mutex mutex_;
  // Both ends are -1 when pipe2 failed; Lost and WaitUntil check for that.
  int wake_[2] = {-1, -1};  // read end polled by WaitUntil
  std::string what_;
};

// Largest password file read.
constexpr size_t kMaxSecretFileBytes = 64 * 1024;

// First line of |path| ("-": of standard input), without its line end. An
// empty file or one that cannot be read (a folder, say) is refused rather
// than taken as "".
bool ReadSecretFile(const std::string& path, std::string* secret, std::string* error) {
  // getline drops the '\n'. End of input before any line fails.
  if (path == "-") {
    if (!std::getline(std::cin, *secret)) {
      *error = "cannot read a line from standard input";
      return false;
    }
  } else {
    // A FIFO or a device is refused at once rather than waited on.
    std::string text;
    int err = 0;
    // Reads at most kMaxSecretFileBytes and only from a regular file. The status text is added to
    // the error only when the read itself failed; an empty file gets the plain message.
    qbase::FileReadStatus status = qbase::ReadRegularFile(path, kMaxSecretFileBytes, &text, &err);
    if (status != qbase::FileReadStatus::kRead || text.empty()) {
      *error = "cannot read a line from " + path;
      if (status != qbase::FileReadStatus::kRead)
        *error += ": " + qbase::FileReadStatusText(status, err, kMaxSecretFileBytes);
      return false;
    }
    *secret = text.substr(0, text.find('\n'));
    // Once the first line is copied out, the whole buffer is overwritten, so the rest of the
    // file's bytes do not stay in that memory.
    std::fill(text.begin(), text.end(), '\0');
  }
  // Drops one trailing carriage return, so "pw\r\n" and "pw\n" give the same password.
  if (!secret->empty() && secret->back() == '\r') secret->pop_back();
  return true;
}

// Asks for the password on the controlling terminal with echo off, as ssh
// and psql do; the terminal's settings are restored on every way out.
bool PromptPassword(const std::string& account, std::string* password, std::string* error) {
  // The terminal is opened directly so the prompt works even when standard input and output are
  // redirected.
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = "no terminal to ask for the password on: give --password-file FILE (or -)";
    return false;
  }
  std::string prompt = "Password for " + account + ": ";
  (void)!write(fd, prompt.data(), prompt.size());
  termios saved{};
  // When the descriptor's settings cannot be read, the password is read with echo left as it was.
  bool have_termios = tcgetattr(fd, &saved) == 0;
  if (have_termios) {
    termios quiet = saved;
    // Echo is turned off, but ECHONL still echoes the final newline, so the output moves on to the
    // next line.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH also throws away input typed before the prompt.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  password->clear();
  bool ok = false;
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    // With no SA_RESTART, Ctrl-C makes read fail with EINTR, and ok stays false.
    if (n < 0 && errno == EINTR) break;  // Ctrl-C: give up
    // End of input or an error before a newline means no password, even when some characters were
    // read.
    if (n <= 0) break;
    if (c == '\n') {
      ok = true;
      break;
    }
    password->push_back(c);
  }
  // The saved settings are restored on every way out of the loop, before the descriptor is closed.
  if (have_termios) tcsetattr(fd, TCSAFLUSH, &saved);
  close(fd);
  if (!password->empty() && password->back() == '\r') password->pop_back();
  if (!ok) {
    // Characters read before the failure are overwritten before the error is returned.
    std::fill(password->begin(), password->end(), '\0');
    *error = "no password given";
  }
  return ok;
}

bool ParseProxy(const Options& o, ProxyInfo* proxy, std::string* error) {
  size_t sep = o.proxy.find("://");
  if (sep == std::string::npos) {
    *error = "--proxy must look like TYPE://HOST:PORT";
    return false;
  }
  std::string type = o.proxy.substr(0, sep);
  std::string rest = o.proxy.substr(sep + 3);
  if (type == "socks4") {
    proxy->type_ = kProxySocks4;
  } else if (type == "socks4a") {
    proxy->type_ = kProxySocks4a;
  } else if (type == "socks5") {
    proxy->type_ = kProxySocks5;
  } else if (type == "http") {
    proxy->type_ = kProxyHttp;
  } else {
    *error = "unknown proxy type " + type;
    return false;
  }
  size_t colon = rest.rfind(':');
  uint16_t port = 0;
  if (colon == std::string::npos || !qbase::IsValidHostName(rest.substr(0, colon)) ||
      !qbase::ParsePort(rest.substr(colon + 1), &port)) {
    *error = "--proxy must look like TYPE://HOST:PORT";
    return false;
  }
  proxy->host_ = rest.substr(0, colon);
  proxy->port_ = port;
  proxy->user_ = o.proxy_user;
  // The proxy password is read only when a file is named; otherwise password_ is left as it was.
  if (!o.proxy_password_file.empty() &&
      !ReadSecretFile(o.proxy_password_file, &proxy->password_, error))
    return false;
  return true;
}

// Writes a Config_vela.xml naming the link server into a private folder
// in the temporary folder ($TMPDIR, else /tmp).
bool WriteServerConfig(const std::string& host, int port, std::string* dir, std::string* path) {
  // TMPDIR is used only when it is an absolute path; otherwise /tmp is used.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/zem-cli.XXXXXX";
  // mkdtemp replaces XXXXXX in place and creates the folder with mode 0700. dir and path are set
  // only after it succeeds, so the remover sees an empty dir when no folder was made.
  if (!mkdtemp(pattern.data())) return false;
  *dir = pattern;
  *path = *dir + "/Config_vela.xml";
  // The host is placed into the XML as given. It has already passed IsValidHostName in ParseArgs.
  std::string xml = qbase::StringPrintf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n  <Linker>\n"
      "    <Server Ip=\"%s\" Port=\"%d\"/>\n  </Linker>\n</Config>\n",
      host.c_str(), port);
  // The file is owner-only. The result is true only when the whole XML goes out in one write; on
  // failure dir and path are already set, so the remover still deletes what was made.
  int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = fd >= 0 && write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
  if (fd >= 0) close(fd);
  return ok;
}

// Removes the folder WriteServerConfig made, on every way out of main.
struct ConfigFolderRemover {
  // References to strings in main, so the remover sees the values WriteServerConfig sets after it
  // is built. It must be declared after those strings, so it is destroyed before them.
  const std::string& dir;
  const std::string& path;
  ~ConfigFolderRemover() {
    // dir is empty without --host, which also means a --config file held in path is never
    // unlinked.
    if (dir.empty()) return;
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

}  // namespace

// The order of work is: parse options, get the password, hash it, parse the proxy, set up the log,
// install signals, write the config, start the core and wait for the login. Then it runs the shell
// or the stay, and finally tears everything down.
int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!ParseArgs(argc, argv, &o, &error)) {
    // Help prints the usage on standard output and exits 0. An error prints its message and the
    // usage on standard error and exits 2.
    if (!error.empty()) std::fprintf(stderr, "zem-cli: %s\n\n", error.c_str());
    std::fputs(kUsage, error.empty() ? stdout : stderr);
    return error.empty() ? 0 : 2;
  }

  std::string password;
  // With no --password-file the password is asked for on the terminal. Either failure exits 2.
  if (o.password_file.empty() ? !PromptPassword(o.account, &password, &error)
                              : !ReadSecretFile(o.password_file, &password, &error)) {
    std::fprintf(stderr, "zem-cli: %s\n", error.c_str());
    return 2;
  }
  // The password is hashed at once and then overwritten. An empty credential means hashing failed,
  // which exits 1.
  std::string credential = MakeLoginCredential(password);
  std::fill(password.begin(), password.end(), '\0');
  if (credential.empty()) {
    std::fprintf(stderr, "zem-cli: cannot hash the password\n");
    return 1;
  }

  ProxyInfo proxy;
  if (!o.proxy.empty() && !ParseProxy(o, &proxy, &error)) {
    std::fprintf(stderr, "zem-cli: %s\n", error.c_str());
    return 2;
  }

  // The core's log: a file, standard error, or nowhere.
  int log_fd = -1;
  // --log appends to the file, with 0600 for a new file. --verbose uses a duplicate of standard
  // error, so closing log_fd later leaves standard error open. Otherwise the log goes to
  // /dev/null.
  if (!o.log_file.empty()) {
    log_fd = open(o.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log_fd < 0) {
      std::fprintf(stderr, "zem-cli: cannot open %s\n", o.log_file.c_str());
      return 2;
    }
  } else if (o.verbose) {
    log_fd = dup(STDERR_FILENO);
  } else {
    log_fd = open("/dev/null", O_WRONLY);
  }
  qbase::SetLogFd(log_fd);

  // No SA_RESTART: Ctrl-C also ends a shell waiting for its next line.
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_signal_pipe[0] = g_signal_pipe[1] = -1;
  // sa_flags is zero, so there is no SA_RESTART: blocking reads fail with EINTR on Ctrl-C.
  struct sigaction on_signal {};
  on_signal.sa_handler = OnSignal;
  sigemptyset(&on_signal.sa_mask);
  sigaction(SIGINT, &on_signal, nullptr);
  sigaction(SIGTERM, &on_signal, nullptr);
  // With SIGPIPE ignored, a write to a closed pipe or socket fails with EPIPE instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  qbase::Http::GlobalInit(3);

  std::string config_dir;
  std::string config_path = o.config;
  // Declared after config_dir and config_path, so on every return below the folder is removed
  // while those strings still exist.
  ConfigFolderRemover remove_config{config_dir, config_path};
  if (!o.host.empty() && !WriteServerConfig(o.host, o.port, &config_dir, &config_path)) {
    std::fprintf(stderr, "zem-cli: cannot write the server configuration\n");
    return 1;
  }

  if (!CreateVela()) {
    std::fprintf(stderr, "zem-cli: cannot start the core\n");
    return 1;
  }
  IVela* vela = GetVela();
  // The account is set on the core before the pre-login services are registered.
  vela->SetUser(o.account.c_str());
  if (proxy.type_ != kProxyNone) vela->SetProxy(&proxy);
  RegisterPreLoginServices();

  auto* lbs = vela->GetService<LbsService>();
  auto* auth = vela->GetService<IAuthService>();
  // Both services are needed to log in. Since the core already exists, it is destroyed before exit
  // 1.
  if (!lbs || !auth) {
    std::fprintf(stderr, "zem-cli: services missing\n");
    DestroyVela();
    return 1;
  }
  // --lbs-host replaces both the location host and the letter host. --lbs-port replaces the port
  // list with one port; without it the default list is kept.
  LbsSettings settings = lbs->GetSettings();
  if (!o.lbs_host.empty()) {
    settings.location_host = o.lbs_host;
    settings.letter_host = o.lbs_host;
    if (o.lbs_port) settings.location_ports = {static_cast<uint16_t>(o.lbs_port)};
  } else if (!config_path.empty()) {
    // The file names the link server; no location service is asked.
    settings.location_host.clear();
    settings.letter_host.clear();
  }
  lbs->SetSettings(settings);
  // A config path is set either from --config or from the file WriteServerConfig wrote for --host.
  if (!config_path.empty()) lbs->SetConfigPath(config_path);

  std::printf("logging in as %s\n", o.account.c_str());
  std::fflush(stdout);
  LoginSteps steps;
  // The login runs on the core thread and reports its steps through the callback. The credential
  // string is overwritten once the call returns.
  auth->Login(o.account, credential, o.hidden, 0, steps.Callback());
  std::fill(credential.begin(), credential.end(), '\0');

  // Stays 1 unless a done step is seen.
  int status = 1;
  // The last step read. The 120 s limit applies to each wait for a step, not to the whole login.
  LoginResultParam step;
  // The longest login: look-ups (3 x 2 x 10 s), 3 s of name resolution, a
  // 10 s connect and three 10 s requests.
  while (steps.Next(&step, std::chrono::seconds(120))) {
    // A failed step prints its reason. For a bad configuration, the config path and the location
    // service's config error are added.
    if (step.step_ == kLoginStepFailed) {
      std::string why = FailureText(step.code_);
      if (step.code_ == kLoginCodeBadConfig)
        why += ": " + config_path + ": " + lbs->GetConfigError();
      std::printf("step %d (%d): %s: %s\n", step.step_, step.code_, StepText(step.step_),
                  why.c_str());
      break;
    }
    std::printf("step %d (%d): %s\n", step.step_, step.code_, StepText(step.step_));
    std::fflush(stdout);
    // The done step ends the wait with status 0.
    if (step.step_ == kLoginStepDone) {
      status = 0;
      break;
    }
  }
  // The loop ended without a failed step: either Ctrl-C or no step within 120 s.
  if (status != 0 && step.step_ != kLoginStepFailed)
    std::printf(g_interrupted ? "interrupted\n" : "no answer: giving up\n");

  // As the front end does after login: the account's files live in the data
  // folder (loaded now, saved at logout).
  if (status == 0 && !o.data_dir.empty()) vela->SetDataDir(o.data_dir.c_str());

  // Shell mode runs only after a successful login. It always returns 0 from here, however the
  // input ends.
  if (status == 0 && o.shell) {
    zem_cli::Shell shell(vela, stdout);
    // Each service's commands; they print through the shell, from any thread.
    const auto print = [&shell](const std::string& line) { shell.Print(line); };
    // Messages may arrive as soon as "ready" is out: the callbacks come
    // first, and the history that stores them (a message taken in before it
    // was there was shown and never stored).
    SessionCommands session([&shell](const std::string& lines) { shell.PrintLines(lines); });
    session.Start();
    HistoryCommands history(print);
    // Without --data-dir the history is not started, and each history command prints the "no
    // history open" error.
    if (!o.data_dir.empty()) history.Start();
    shell.Start();
    SchedulerCommands scheduler(print);
    // The scheduler keeps its data in a "scheduler" subfolder of the data folder. Without
    // --data-dir it is not started.
    if (!o.data_dir.empty()) scheduler.Start(o.data_dir + "/scheduler");
    shell.AddCommand("scheduler", SchedulerCommands::Usage(),
                     [&scheduler](const std::vector<std::string>& args) { scheduler.Run(args); });
    shell.AddCommand("history", HistoryCommands::Usage(),
                     [&history](const std::vector<std::string>& args) { history.Run(args); });
    // Five command names share one SessionCommands. Each callback captures its name, a pointer to
    // a string literal, so Run knows which command it serves.
    for (const char* name : {"say", "session", "parse", "filecmd", "filecmd-parts"})
      shell.AddCommand(name, SessionCommands::Usage(name),
                       [&session, name](const std::vector<std::string>& args) { session.Run(name, args); });
    DfsCommands::Install(&shell);
    // Before the directory starts the time-tag sync, which asks the team
    // service for its own.
    TeamCommands::Install(&shell);
    // Before the directory starts the sync: the sync's pushes need them.
    UserDataCommands user_data(print);
    user_data.Start();
    // name is captured by value because the loop variable refers into the list Names() returned,
    // which lives only as long as the loop.
    for (const std::string& name : UserDataCommands::Names())
      shell.AddCommand(name, UserDataCommands::Usage(name),
                       [&user_data, name](const std::vector<std::string>& args) { user_data.Run(name, args); });
    DirectoryCommands directory(print);
    directory.Start();
    shell.AddCommand("dir", DirectoryCommands::Usage(),
                     [&directory](const std::vector<std::string>& args) { directory.Run(args); });
    NotifyCommands::Install(&shell);
    PrefsCommands::Options prefs;
    prefs.catalogue_dir = o.catalogues;
    prefs.data_dir = o.data_dir;
    // The stand-in serves the weather hosts on its location ports.
    if (!o.lbs_host.empty())
      prefs.weather_host = o.lbs_host + (o.lbs_port ? ":" + std::to_string(o.lbs_port) : "");
    PrefsCommands::Install(&shell, prefs);
    // The returned handle is kept so the transfers can be stopped explicitly before the core goes.
    std::shared_ptr<P2pCommands> p2p = P2pCommands::Install(&shell);
    std::string line;
    // Reads one command per line until Ctrl-C, the end of input, or a Run that returns false.
    // Ctrl-C during getline makes the read fail, which also ends the loop.
    while (!g_interrupted && std::getline(std::cin, line)) {
      if (!shell.Run(line)) break;
    }
    // Teardown order: stop the shell, stop p2p, destroy the core, then print "bye".
    shell.Stop();
    p2p->Stop();  // its printing thread asks the service, which goes next
    DestroyVela();
    shell.Print("bye");
    qbase::Http::GlobalCleanup();
    qbase::SetLogDirectory("");
    if (log_fd >= 0) close(log_fd);
    return 0;
  }

  // Stay mode runs only after a successful login with a --stay above 0.
  if (status == 0 && o.stay_s > 0) {
    // The login is lost when the link goes down or the server kicks this
    // session out; either ends the stay with a line and a failed status. The
    // watch starts before the line, so nothing that follows it goes unseen.
    LoginLoss loss(vela);
    std::printf("staying logged in for %d s (Ctrl-C to leave)\n", o.stay_s);
    std::fflush(stdout);
    // A lost login prints its reason and sets status 1. Ctrl-C or the end of the stay leaves
    // status 0.
    if (loss.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(o.stay_s))) {
      std::printf("%s\n", loss.What().c_str());
      status = 1;
    }
  }

  // This path is reached from every outcome after the core was created, so the core is always
  // destroyed here. "logged out" is printed only when the login had succeeded.
  DestroyVela();
  if (status == 0) std::printf("logged out\n");
  qbase::Http::GlobalCleanup();
  qbase::SetLogDirectory("");  // the log leaves the descriptor before it closes
  // log_fd is closed last, after the log has been detached from it.
  if (log_fd >= 0) close(log_fd);
  return status;
}
