/*
 * Runs the line shell. Run splits a line into words, handles comments, quit, exit and help itself,
 * and sends every other name to the entry that AddCommand stored under it; the constructor adds
 * presence, pres and whoami this way. Start registers three document observers on the core
 * (presence, link and auth datasets), whose callbacks print from the core thread; Stop removes
 * them, and the destructor calls Stop. Print and PrintLines escape control characters and write
 * under out_mutex_, so lines from the main thread and the core thread never interleave.
 */
#include "tools/cli/shell.h"

#include <cstdlib>
#include <sstream>

#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/service/auth/auth_service.h"
#include "biz/service/link/link_service.h"
#include "biz/service/pres/pres_service.h"
#include "tools/cli/escape.h"

namespace zem_cli {

namespace {

struct NamedPresence {
  const char* name;
  uint32_t value;
};
// PresenceName and ParsePresence both scan this table in order; each value and each name appears
// once, so the answer either way is unambiguous, and an unlisted value such as 3 falls back to its
// decimal form.
constexpr NamedPresence kPresenceNames[] = {
    {"offline", 0}, {"online", 1}, {"hidden", 2}, {"busy", 257}, {"away", 258},
    {"hidden-away", 513},
};

// Splits at any run of whitespace, so repeated spaces or tabs never give empty words; quotes are
// not treated specially, so every argument is a single word.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}


}  // namespace

std::string NotSent() {
  return "not sent: a message holds at most " + std::to_string(qbase::kVarstrMaxLength) +
         " bytes of text";
}

std::string PresenceName(uint32_t value) {
  for (const auto& p : kPresenceNames)
    if (p.value == value) return p.name;
  return std::to_string(value);
}

bool ParsePresence(const std::string& text, uint32_t* value) {
  for (const auto& p : kPresenceNames) {
    if (text == p.name) {
      *value = p.value;
      return true;
    }
  }
  // After the names, a number must be 1 to 10 decimal digits, so strtoull cannot overflow (the
  // largest is 9999999999); the range check then drops anything above 32 bits: "4294967295"
  // passes, "4294967296" fails. Signs, spaces and hex digits fail the digit test.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

Shell::Shell(IVela* vela, std::FILE* out) : vela_(vela), out_(out) {
  AddCommand("presence", "presence [set] online|away|busy|hidden|NUMBER | presence of USER",
             [this](const std::vector<std::string>& args_in) {
               uint32_t value = 0;
               IPresService* pres = vela_->GetService<IPresService>();
               // The "of" form reads the presence already stored for the user (GetUserPres with
               // false) and needs an '@' in the id; any other form goes on to set the own
               // presence.
               if (args_in.size() == 2 && args_in[0] == "of") {
                 if (args_in[1].find('@') == std::string::npos)
                   return Print("error presence: give one user id (with '@')");
                 if (!pres) return Print("error presence: no presence service");
                 uint32_t theirs = pres->GetUserPres(args_in[1], false);
                 return Print("presence of " + args_in[1] + " " + std::to_string(theirs) + " " +
                              PresenceName(theirs));
               }
               std::vector<std::string> args = args_in;
               // A leading "set" is optional: "presence set away" and "presence away" both reduce
               // to the single word that is then parsed.
               if (args.size() == 2 && args[0] == "set") args.erase(args.begin());
               if (args.size() != 1 || !ParsePresence(args[0], &value))
                 return Print("error presence: say online, away, busy, hidden or a number");
               if (!pres) return Print("error presence: no presence service");
               Property mine;
               mine.SetUint32(kPresState, value);
               pres->SetMyPres(value);
               pres->UpdateMyPres(mine);
               Print("ok presence " + std::to_string(value) + " " + PresenceName(value));
             });
  // Only asks the service; nothing about the answer is printed here, and any change it brings to
  // the store reaches the presence observer that Start registered.
  AddCommand("pres", "pres USER", [this](const std::vector<std::string>& args) {
    IPresService* pres = vela_->GetService<IPresService>();
    if (args.size() != 1 || args[0].find('@') == std::string::npos)
      return Print("error pres: give one user id (with '@')");
    if (!pres) return Print("error pres: no presence service");
    pres->GetPres(args[0]);
    Print("ok pres " + args[0]);
  });
  AddCommand("whoami", "whoami", [this](const std::vector<std::string>&) {
    IPresService* pres = vela_->GetService<IPresService>();
    // Without a presence service the own presence is shown as 0, which prints as "offline".
    uint32_t mine = pres ? pres->GetMyPres() : 0;
    Print(std::string("me ") + vela_->GetUser() + " " + std::to_string(mine) + " " +
          PresenceName(mine));
  });
}

Shell::~Shell() { Stop(); }

void Shell::AddCommand(const std::string& name, const std::string& usage, Command command) {
  // A second command with the same name replaces the first, and because commands_ is a std::map,
  // "help" lists usages in name order.
  commands_[name] = Entry{usage, std::move(command)};
}

void Shell::Print(const std::string& line) {
  // Escaping happens before the lock is taken, so the critical section holds only the writes.
  const std::string shown = EscapeControls(line);
  std::lock_guard<std::mutex> lock(out_mutex_);
  std::fwrite(shown.data(), 1, shown.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void Shell::PrintLines(const std::string& lines) {
  std::string shown;
  size_t from = 0;
  for (;;) {
    const size_t end = lines.find('\n', from);
    // Each piece between breaks is escaped on its own and ended with "\n": "a\nb" gives two lines,
    // and an input ending in "\n" gives an extra empty last line.
    shown += EscapeControls(lines.substr(from, end == std::string::npos ? std::string::npos : end - from)) + "\n";
    if (end == std::string::npos) break;
    from = end + 1;
  }
  std::lock_guard<std::mutex> lock(out_mutex_);
  std::fwrite(shown.data(), 1, shown.size(), out_);
  std::fflush(out_);
}

void Shell::Start() {
  // The started_ flag makes a second Start do nothing; all three observers are registered with
  // this as owner, so Stop's single RemoveDocObservers call drops them together.
  if (started_) return;
  started_ = true;
  // Observers run on the core thread; they only read the store and print.
  vela_->AddDocObserver(
      this,
      [this](const std::string&, const std::string& key, const std::set<uint32_t>& tags,
             int32_t kind) {
        // Notifications with no key or the all-key are ignored; a removed document, a change to
        // the presence tag or a whole-document change each print the user's current presence.
        if (key.empty() || key == kDocKeyAll) return;
        if (kind == kDocRemoved || tags.count(kPresState) || tags.count(kDocTagAll)) OnPresence(key);
      },
      kPresDataset, kDocKeyAll, kDocTagAll);
  vela_->AddDocObserver(
      this,
      [this](const std::string&, const std::string& key, const std::set<uint32_t>&, int32_t) {
        uint32_t state = 0;
        // The read's result is not checked: state stays 0 when it fails, and then nothing is
        // printed.
        vela_->GetDocUInt(kLinkDataset, key, kLinkStateTag, state);
        if (state == 1) Print("link down");
      },
      kLinkDataset, kDocKeyAll, kDocTagAll);
  vela_->AddDocObserver(
      this,
      [this](const std::string&, const std::string&, const std::set<uint32_t>&, int32_t) {
        Print("kicked");
      },
      kAuthDataset, kDocKeyAll, kAuthKickoutTag);
  // Printed only after all three observers are in place, so from this line on every such event is
  // seen.
  Print(std::string("ready ") + vela_->GetUser());
}

void Shell::Stop() {
  if (!started_) return;
  started_ = false;
  vela_->RemoveDocObservers(this);
}

void Shell::OnPresence(const std::string& user) {
  IPresService* pres = vela_->GetService<IPresService>();
  if (!pres) return;
  uint32_t value = pres->GetUserPres(user, false);
  Print("presence " + user + " " + std::to_string(value) + " " + PresenceName(value));
}

bool Shell::Run(const std::string& line) {
  std::vector<std::string> words = Words(line);
  // Blank lines and lines whose first word begins with '#' are skipped; words[0] is never empty,
  // because the stream extraction only yields non-empty words.
  if (words.empty() || words[0][0] == '#') return true;
  const std::string name = words[0];
  words.erase(words.begin());
  // Checked before the command map, so quit and exit cannot be replaced through AddCommand.
  if (name == "quit" || name == "exit") return false;
  if (name == "help") {
    for (const auto& [command, entry] : commands_) Print("help " + entry.usage);
    Print("help quit");
    return true;
  }
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    Print("error " + name + ": unknown command (try help)");
    return true;
  }
  // Run returns true whether or not the command succeeded; a failure shows only as the command's
  // own "error" line.
  it->second.run(words);
  return true;
}

}  // namespace zem_cli
