// The whole stand-in in one object: the messaging link server, the location
// service on two HTTP ports (the first one clients try, then the fallback)
// and the company fixture. Client tests start it in-process on ephemeral
// loopback ports:
//
//   standin::Standin server;
//   standin::StandinOptions options;           // 127.0.0.1, ephemeral ports
//   options.accounts_file = standin::DemoCompanyFile();
//   ASSERT_TRUE(server.Start(options, &error));
//   server.link_port(); server.lbs_port(0); server.lbs_port(1);
//   server.accounts().AddAccount("bob@test.zem", "secret", 1000, "key-of-bob");
//   server.link().AddControl({...});           // delays, drops, codes ...
//   server.link().WaitForFrame(22, 1, 5s);     // recorder
//   server.lbs(0).Handle("/update.json", ...); // more HTTP answers
//   server.file_port(); server.file_http_port(); // file service
//   server.files().AddControl({...});           // upload controls, recorder
//   server.scheduler().Items("bob@test.zem");    // reminders kept (service 330)
//   server.downloads().AddControl({...});       // download controls
//   server.data().SetRow("fclist", "alice@demo.zem", row);  // company data
//   server.teams().Invite("T1", "alice@demo.zem", "bob@demo.zem", "hi");  // service 60
//   server.weather().SetArea("127.0.0.1", "广东", "深圳");   // weather hosts
//
// StandinChild (standin_child.h) runs the zem-standin program instead.
#ifndef TOOLS_STANDIN_STANDIN_H_
#define TOOLS_STANDIN_STANDIN_H_

#include <cstdint>
#include <memory>
#include <string>

#include "tools/standin/accounts.h"
#include "tools/standin/file_download.h"
#include "tools/standin/file_server.h"
#include "tools/standin/company_data.h"
#include "tools/standin/http_server.h"
#include "tools/standin/link_server.h"
#include "tools/standin/notify_handler.h"
#include "tools/standin/ppn_servers.h"
#include "tools/standin/presence.h"
#include "tools/standin/scheduler_handler.h"
#include "tools/standin/session_handler.h"
#include "tools/standin/team_handler.h"
#include "tools/standin/update_files.h"
#include "tools/standin/weather_handler.h"

namespace standin {

struct StandinOptions {
  std::string host = "127.0.0.1";  // every listener binds this numeric address
  uint16_t link_port = 0;          // 0 = ephemeral
  uint16_t lbs_port = 0;           // location service, tried first by clients
  uint16_t lbs_fallback_port = 0;  // location service, tried second
  std::string accounts_file;       // "" = start without accounts
  // Generated directory employees (in employees / 20 departments) on top
  // of the accounts file's.
  uint32_t employees = 0;
  // An account may stay logged in on several connections at once; without
  // it a new login kicks the earlier one out (reason 1), as the company's
  // server does.
  bool multiple_logins = false;

  // Location answers. "" link host = |host|; 0 link port = the link server's.
  std::string net_letter = "t";
  std::string advertised_link_host;
  uint16_t advertised_link_port = 0;
  std::string ppnx_list;  // "" = "0:<host>:<gate udp>:<gate tcp>:<gate fetch>" (this gate)

  // The update files ("/mac/update.txt", "/ipad/update.txt"), served on both
  // location ports with these values. Version 0 is older than every build.
  int64_t update_version = 0;
  std::string update_url;
  std::string update_name;  // the "software_version" shown to users

  // The file service: upload server and HTTP downloads.
  uint16_t file_port = 0;
  uint16_t file_http_port = 0;
  std::string file_store;                // "" = a temporary folder, removed at Stop
  uint64_t file_capacity = 4ull << 30;   // bytes per account
  // The peer-to-peer gate, relay and statistics server (ports 0 = ephemeral).
  PpnServerOptions ppn;
};

// Location answers as served by "/lbs/net.jsp", "/lbs/link_em.jsp" and
// "/lbs/ppnx.jsp". A domain the company does not have gets "0" from the link
// look-up (the client then keeps its defaults).
struct LocationAnswers {
  std::string net_letter;
  std::string link_host;
  uint16_t link_port = 0;
  std::string ppnx_list;
};
void InstallLocationHandlers(HttpServer* server, const LocationAnswers& answers,
                             const Accounts* accounts);

// The demo company file bundled with the sources.
std::string DemoCompanyFile();

class Standin {
 public:
  Standin();
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  bool Start(const StandinOptions& options, std::string* error);
  void Stop();
  bool running() const { return link_.running(); }

  uint16_t link_port() const { return link_.port(); }
  // 0: the port clients try first, 1: the fallback.
  uint16_t lbs_port(int which) const { return lbs_[which ? 1 : 0]->port(); }
  const std::string& host() const { return options_.host; }

  uint16_t file_port() const { return files_.port(); }
  uint16_t file_http_port() const { return files_http_->port(); }

  LinkServer& link() { return link_; }
  FileServer& files() { return files_; }
  FileDownloads& downloads() { return downloads_; }
  HttpServer& files_http() { return *files_http_; }
  HttpServer& lbs(int which) { return *lbs_[which ? 1 : 0]; }
  Accounts& accounts() { return accounts_; }
  PpnServers& ppn() { return ppn_; }
  // The directory and data sections with their change log; change them at
  // run time as a test control.
  CompanyData& data() { return data_; }
  PresenceBook& presence() { return presence_; }
  SchedulerBook& scheduler() { return scheduler_; }
  SessionBook& sessions() { return sessions_; }  // chat sessions and acks (service 50)
  NotifyBook& notify() { return notify_; }
  TeamBook& teams() { return teams_; }  // teams and members (service 60)
  // The weather and IP-to-area answers of the location ports.
  WeatherBook& weather() { return weather_; }

 private:
  bool StartFileService(const StandinOptions& options, std::string* error);

  StandinOptions options_;
  Accounts accounts_;
  CompanyData data_;
  PresenceBook presence_;
  LinkServer link_;
  WeatherBook weather_;  // before the servers whose handlers use it
  std::unique_ptr<HttpServer> lbs_[2];
  FileServer files_;
  FileDownloads downloads_;
  std::unique_ptr<HttpServer> files_http_;
  PpnServers ppn_;
  SchedulerBook scheduler_;
  SessionBook sessions_;
  NotifyBook notify_;
  TeamBook teams_;
};

}  // namespace standin

#endif  // TOOLS_STANDIN_STANDIN_H_
