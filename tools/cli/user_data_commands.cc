/*
 * Runs the shell's commands for contacts, contact groups, favourite departments, user information,
 * cards and signatures on top of the core's services. Start must run first: it registers each
 * service that is missing and adds one document observer per dataset, and these observers print
 * the "changed"/"removed" lines from the core thread. Run hands each command to its handler.
 * Handlers print "ok ..." as soon as a request is issued, so server results and data changes show
 * up later as callback or observer lines. The started_ flag lets Run work and tells the destructor
 * to remove the observers.
 */
#include "tools/cli/user_data_commands.h"

#include <list>
#include <set>
#include <utility>

#include "base/util/property.h"
#include "base/util/string_util.h"
#include "biz/core/vela.h"
#include "biz/service/cards/cards_service.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/favourites/favourites_service.h"
#include "biz/service/groups/groups_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"

namespace {

// The rest of the words from |from| on, joined with single spaces.
std::string Rest(const std::vector<std::string>& args, size_t from) {
  // Joins words with single spaces, e.g. {"memo","a@b","hi","there"} from 2 gives "hi there"; when
  // |from| is at or past the end the result is empty.
  std::string text;
  for (size_t i = from; i < args.size(); ++i) {
    if (i > from) text += ' ';
    text += args[i];
  }
  return text;
}

// Any text holding an '@' counts as a user; nothing else about it is checked.
bool IsUser(const std::string& text) { return text.find('@') != std::string::npos; }

// Accepts 1 to 10 decimal digits: "12" passes, while "", "-1" and an 11-digit text fail.
bool IsNumber(const std::string& text) {
  return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Without a user-information service the id itself is the shown name.
std::string ShowName(const std::string& user) {
  auto* info = GetService<IUInfoService>();
  return info ? info->GetShowName(user) : user;
}

// "GROUPS|- NAME" of a stored contact.
std::string ContactLine(const std::string& user) {
  // Stays empty when there is no contact service or the row has no groups, and then the line shows
  // "-".
  std::string groups;
  if (auto* fc = GetService<IFcListService>()) {
    Property row;
    fc->GetFcRow(user, row);
    groups = row.GetString(kFcGroupIds);
  }
  return user + " " + (groups.empty() ? "-" : groups) + " " + ShowName(user);
}

// One signature set for the own user: index 0 flagged with |text|, flag mode.
void SetOwnSignature(IUSignService* sign, const std::string& text) {
  // A map holding a single row under key "0", so this set replaces the own signatures with that
  // one text.
  MapProperty signatures;
  Property first;
  first.SetUint32(kUSignFlag, 1);
  first.SetString(kUSignText, text);
  signatures.SetProperty("0", first);
  Property setting;
  setting.SetUint32(kUSignMode, 1);
  sign->UpdateOwnSignatures(signatures, setting);
}

}  // namespace

const std::vector<std::string>& UserDataCommands::Names() {
  // Built once on first use and shared by every caller.
  static const std::vector<std::string> kNames = {"contacts", "contact", "group", "fav",
                                                  "info",     "card",    "sign"};
  return kNames;
}

const char* UserDataCommands::Usage(const std::string& name) {
  // Unknown names get an empty usage text.
  if (name == "contacts") return "contacts";
  if (name == "contact")
    return "contact add USER [GROUP] | contact del USER [GROUP] | contact memo USER TEXT... | "
           "contact move USER FROM TO";
  if (name == "group") return "group add NAME... | group rename ID NAME... | group del ID";
  if (name == "fav") return "fav add DEPT | fav del DEPT | fav list";
  if (name == "info") return "info [USER] | info nick TEXT...";
  if (name == "card") return "card [USER] | card set phone|mobile|title VALUE...";
  if (name == "sign") return "sign [USER] | sign set TEXT...";
  return "";
}

UserDataCommands::~UserDataCommands() {
  // Observers were only added by a Start that got a core object, so nothing is removed otherwise.
  if (IVela* vela = GetVela(); vela && started_) vela->RemoveDocObservers(this);
}

bool UserDataCommands::Start() {
  IVela* vela = GetVela();
  if (!vela) return false;
  // Each service is registered only when none is present yet, so calling Start again adds no
  // second instance.
  if (!GetService<IFcListService>()) vela->RegisterService(new FcListService());
  if (!GetService<IFdListService>()) vela->RegisterService(new FdListService());
  if (!GetService<IUGroupService>()) vela->RegisterService(new UGroupService());
  if (!GetService<IUInfoService>()) vela->RegisterService(new UInfoService());
  if (!GetService<IUSignService>()) vela->RegisterService(new USignService());
  if (!GetService<IUCardService>()) vela->RegisterService(new UCardService());
  started_ = true;
  // The callbacks hold their own copy of the print function.
  Print print = print_;
  // Observers run on the core thread; they only read the store and print.
  auto watch = [this, vela](const char* dataset,
                            std::function<void(const std::string& key, bool removed)> fn) {
    // Observes every key and tag of the dataset and registers |this| as owner, which the
    // destructor passes to remove them all.
    vela->AddDocObserver(
        this,
        [fn](const std::string&, const std::string& key, const std::set<uint32_t>&, int32_t kind) {
          // Notices for the whole dataset or with no key are skipped, so only per-key changes are
          // printed.
          if (key.empty() || key == kDocKeyAll) return;
          fn(key, kind == kDocRemoved);
        },
        dataset, kDocKeyAll, kDocTagAll);
  };
  // A change re-reads the stored row, so the printed line shows the contact as stored after the
  // change.
  watch(kFcListDataset, [print](const std::string& user, bool removed) {
    print(removed ? "contact removed " + user : "contact changed " + ContactLine(user));
  });
  watch(kUGroupDataset, [print](const std::string& id, bool removed) {
    auto* groups = GetService<IUGroupService>();
    // With no group service a change is also reported as a removal, since the name cannot be read.
    if (removed || !groups) return print("group removed " + id);
    print("group changed " + id + " " + groups->GetGroupName(id));
  });
  watch(kFdListDataset, [print](const std::string& id, bool removed) {
    print((removed ? "fav removed " : "fav added ") + id);
  });
  watch(kUInfoDataset, [print](const std::string& user, bool removed) {
    // Removals of user information and of cards print nothing.
    if (!removed) print("info changed " + user + " " + ShowName(user));
  });
  watch(kUCardDataset, [print](const std::string& user, bool removed) {
    if (!removed) print("card changed " + user);
  });
  // Every stored signature change ends with a notified setting row.
  watch(kUSignSettingDataset, [print](const std::string& user, bool removed) {
    auto* sign = GetService<IUSignService>();
    if (!removed && sign) print("sign changed " + user + " " + sign->GetCurrentSignature(user));
  });
  return true;
}

bool UserDataCommands::Fail(const std::string& command, const std::string& text) {
  // Returns false so that handlers can end with "return Fail(...)".
  print_("error " + command + ": " + text);
  return false;
}

bool UserDataCommands::Run(const std::string& name, const std::vector<std::string>& args) {
  // Before Start no service is known to be registered and no observers exist.
  if (!started_) return Fail(name, "not started (log in first)");
  if (name == "contacts") return args.empty() ? Contacts() : Fail(name, Usage(name));
  if (name == "contact") return Contact(args);
  if (name == "group") return Group(args);
  if (name == "fav") return Fav(args);
  if (name == "info") return Info(args);
  if (name == "card") return Card(args);
  if (name == "sign") return Sign(args);
  return Fail(name, "unknown command");
}

// Prints the groups first, then one line per contact, then "contacts N", where N counts contacts
// only.
bool UserDataCommands::Contacts() {
  auto* fc = GetService<IFcListService>();
  auto* groups = GetService<IUGroupService>();
  if (!fc || !groups) return Fail("contacts", "no contact service");
  std::vector<std::string> ids;
  groups->GetGroupIds(ids, true);
  for (const std::string& id : ids) print_("group " + id + " " + groups->GetGroupName(id));
  std::list<std::string> users;
  fc->GetAllFcIds(users);
  for (const std::string& user : users) print_("contact " + ContactLine(user));
  print_(qbase::StringPrintf("contacts %zu", users.size()));
  return true;
}

bool UserDataCommands::Contact(const std::vector<std::string>& args) {
  auto* fc = GetService<IFcListService>();
  if (!fc) return Fail("contact", "no contact service");
  // With no words the verb is empty; the size check below then answers with the usage.
  const std::string verb = args.empty() ? "" : args[0];
  if (args.size() < 2 || !IsUser(args[1])) return Fail("contact", Usage("contact"));
  const std::string user = args[1];
  Print print = print_;
  // Produces a result callback per verb. Code 200 prints "contact added USER" and the like; any
  // other code prints "contact failed USER CODE". These lines come after the "ok" line below.
  auto report = [print, user](const char* done) {
    return [print, user, done](const UpdateFcListCallbackParam& p) {
      if (p.result_ == 200) return print(std::string("contact ") + done + " " + user);
      print(qbase::StringPrintf("contact failed %s %d", user.c_str(), p.result_));
    };
  };
  if (verb == "add" && args.size() <= 3) {
    // Without a group the contact goes to the default group. A given group must be numeric, e.g.
    // "contact add bob@x 3".
    const std::string group = args.size() == 3 ? args[2] : kDefaultGroupId;
    if (!IsNumber(group)) return Fail("contact", "a group is a number (see contacts)");
    Property row;
    row.SetString(kFcGroupIds, group);
    MapProperty contacts;
    contacts.SetProperty(user, row);
    fc->AddFc(contacts, report("added"));
  } else if (verb == "del" && args.size() == 2) {
    fc->DeleteFc(user, report("deleted"));
  } else if (verb == "del" && args.size() == 3) {
    // Only from that group; the last group deletes the contact.
    fc->DeleteFcFromGroup(user, args[2]);
  } else if (verb == "memo" && args.size() >= 3) {
    Property fields;
    fields.SetString(kFcMemo, Rest(args, 2));
    fc->UpdateFc(user, fields, report("updated"));
  } else if (verb == "move" && args.size() == 4) {
    if (!IsNumber(args[2]) || !IsNumber(args[3]))
      return Fail("contact", "groups are numbers (see contacts)");
    fc->MoveFcToGroup(user, args[2], args[3]);
  } else {
    return Fail("contact", Usage("contact"));
  }
  // Printed when the request is issued, not when it succeeds.
  print_("ok contact " + verb + " " + user);
  return true;
}

bool UserDataCommands::Group(const std::vector<std::string>& args) {
  auto* groups = GetService<IUGroupService>();
  if (!groups) return Fail("group", "no group service");
  const std::string verb = args.empty() ? "" : args[0];
  if (verb == "add" && args.size() >= 2) {
    // The name is all remaining words, so it may contain spaces.
    if (!groups->AddGroup(Rest(args, 1))) return Fail("group", "not added");
    print_("ok group add " + Rest(args, 1));
    return true;
  }
  // Only a numeric id of a custom group can be renamed; the default group is refused before any
  // request is made.
  if (verb == "rename" && args.size() >= 3 && IsNumber(args[1])) {
    if (!groups->IsCustomGroup(args[1])) return Fail("group", "the default group keeps its name");
    if (!groups->RenameGroup(args[1], Rest(args, 2))) return Fail("group", "not renamed");
    print_("ok group rename " + args[1]);
    return true;
  }
  if (verb == "del" && args.size() == 2 && IsNumber(args[1])) {
    if (!groups->IsCustomGroup(args[1])) return Fail("group", "the default group stays");
    groups->DeleteGroup(args[1]);
    print_("ok group del " + args[1]);
    return true;
  }
  return Fail("group", Usage("group"));
}

bool UserDataCommands::Fav(const std::vector<std::string>& args) {
  auto* fd = GetService<IFdListService>();
  if (!fd) return Fail("fav", "no favourites service");
  // A missing enterprise service leaves department names empty; the closing line counts entries as
  // "favs N".
  if (args.size() == 1 && args[0] == "list") {
    std::list<std::string> ids;
    fd->GetAllFd(ids);
    auto* enterprise = GetService<IEnterpriseService>();
    for (const std::string& id : ids)
      print_("fav " + id + " " + (enterprise ? enterprise->GetDepartmentName(id) : std::string()));
    print_(qbase::StringPrintf("favs %zu", ids.size()));
    return true;
  }
  // Takes a numeric department id. There is no result callback: "fav added/removed" comes from the
  // observer.
  if (args.size() == 2 && IsNumber(args[1]) && (args[0] == "add" || args[0] == "del")) {
    if (args[0] == "add") fd->AddFd(args[1]);
    else fd->RemoveFd(args[1]);
    print_("ok fav " + args[0] + " " + args[1]);
    return true;
  }
  return Fail("fav", Usage("fav"));
}

bool UserDataCommands::Info(const std::vector<std::string>& args) {
  auto* info = GetService<IUInfoService>();
  if (!info) return Fail("info", "no user-information service");
  if (args.size() >= 2 && args[0] == "nick") {
    Property mine;
    mine.SetString(kUInfoNickname, Rest(args, 1));
    Print print = print_;
    // Only a failure is reported here ("info nick failed CODE"); a success shows up as "info
    // changed" from the observer.
    info->UpdateOwnInfoWithCallback(mine, [print](const UpdateUInfoCallbackParam& p) {
      if (p.result_ != 200) print(qbase::StringPrintf("info nick failed %d", p.result_));
    });
    print_("ok info nick");
    return true;
  }
  // Accepts at most one word, and that word must be a user.
  if (args.size() > 1 || (args.size() == 1 && !IsUser(args[0]))) return Fail("info", Usage("info"));
  const std::string user = args.empty() ? GetVela()->GetUser() : args[0];
  // Prints the stored name at once and then asks for fresh data, which arrives later as "info
  // changed".
  print_("info " + user + " " + info->GetShowName(user));
  info->RequestUserInfo(user);
  return true;
}

bool UserDataCommands::Card(const std::vector<std::string>& args) {
  auto* card = GetService<IUCardService>();
  if (!card) return Fail("card", "no card service");
  const std::string me = GetVela()->GetUser();
  if (args.size() >= 3 && args[0] == "set") {
    // Stays 0 for an unknown field name, and that case falls to the usage error.
    uint32_t tag = 0;
    if (args[1] == "phone") tag = kUCardPhone;
    if (args[1] == "mobile") tag = kUCardMobile;
    if (args[1] == "title") tag = kUCardCareer;
    if (!tag) return Fail("card", Usage("card"));
    Property fields;
    fields.SetString(tag, Rest(args, 2));
    card->UpdateCard(fields, me);
    print_("ok card set " + args[1]);
    return true;
  }
  if (args.size() > 1 || (args.size() == 1 && !IsUser(args[0]))) return Fail("card", Usage("card"));
  const std::string user = args.empty() ? me : args[0];
  // Prints the stored fields, which may be empty, before asking for the card; newer data arrives
  // later as "card changed".
  print_("card " + user + " phone=" + card->GetPhone(user) + " mobile=" + card->GetMobile(user) +
         " title=" + card->GetCareer(user));
  card->RequestCard(user);
  return true;
}

bool UserDataCommands::Sign(const std::vector<std::string>& args) {
  auto* sign = GetService<IUSignService>();
  if (!sign) return Fail("sign", "no signature service");
  if (args.size() >= 2 && args[0] == "set") {
    // Everything after "set" becomes the one signature text.
    SetOwnSignature(sign, Rest(args, 1));
    print_("ok sign set");
    return true;
  }
  if (args.size() > 1 || (args.size() == 1 && !IsUser(args[0]))) return Fail("sign", Usage("sign"));
  const std::string user = args.empty() ? GetVela()->GetUser() : args[0];
  print_("sign " + user + " " + sign->GetCurrentSignature(user));
  // Only another user's signatures are requested; the own ones are read from the store.
  if (user != GetVela()->GetUser()) sign->RequestSignatures(user);
  return true;
}
