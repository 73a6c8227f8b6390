#include "tools/standin/standin.h"

#include <fstream>
#include <sstream>

#include "tools/standin/enterprise_handler.h"
#include "tools/standin/log.h"
#include "tools/standin/timetag_handler.h"
#include "tools/standin/user_data_handler.h"

namespace standin {

namespace {

HttpResponse Text(std::string body) {
  HttpResponse r;
  r.body = std::move(body);
  r.AddHeader("Content-Type", "text/plain");
  return r;
}

HttpResponse BadRequest(const char* why) {
  HttpResponse r = Text(why);
  r.status = 400;
  return r;
}

// The link look-up's query joins its parameters with a second '?'
// ("net=t?domain=example.com"); '&' is taken as well.
std::map<std::string, std::string> SplitLbsQuery(const std::string& query) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  // Each piece between separators is one key=value pair, both halves passed through UrlDecode;
  // pieces without '=' are dropped and a repeated key keeps its last value, so "a?b=1&b=2" gives
  // only b -> "2". An empty query runs once with an empty piece and yields an empty map.
  while (start <= query.size()) {
    size_t end = query.find_first_of("?&", start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    size_t eq = pair.find('=');
    if (eq != std::string::npos) out[UrlDecode(pair.substr(0, eq))] = UrlDecode(pair.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

// Accepts 1 to 8 letters or digits; the handlers look parameters up with operator[], which yields
// "" for an absent one, so a missing code fails here and gets 400.
bool IsLetterText(const std::string& s) {
  if (s.empty() || s.size() > 8) return false;
  for (char c : s)
    if (!isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

void InstallLocationHandlers(HttpServer* server, const LocationAnswers& answers,
                             const Accounts* accounts) {
  // |answers| is copied into each lambda, so the handlers keep the values as of this call.
  server->Handle("/lbs/net.jsp", [answers](const HttpRequest& req) {
    auto q = SplitLbsQuery(req.query);
    if (!IsLetterText(q["dns"])) return BadRequest("dns must be a short letter code");
    return Text(answers.net_letter);
  });
  server->Handle("/lbs/link_em.jsp", [answers, accounts](const HttpRequest& req) {
    auto q = SplitLbsQuery(req.query);
    if (!IsLetterText(q["net"])) return BadRequest("net must be a short letter code");
    std::string domain = q["domain"];
    if (domain.empty()) return BadRequest("domain missing");
    // Only a non-empty company domain is enforced; with no Accounts or an empty domain, every
    // domain gets the link address.
    if (accounts) {
      std::string ours = accounts->company().domain;
      if (!ours.empty() && domain != ours) return Text("0");
    }
    char text[300];
    snprintf(text, sizeof(text), "%s:%u", answers.link_host.c_str(), answers.link_port);
    return Text(text);
  });
  server->Handle("/lbs/ppnx.jsp", [answers](const HttpRequest& req) {
    auto q = SplitLbsQuery(req.query);
    if (!IsLetterText(q["net"])) return BadRequest("net must be a short letter code");
    return Text(answers.ppnx_list);
  });
}

std::string DemoCompanyFile() { return std::string(ZEM_STANDIN_DATA_DIR) + "/demo_company.json"; }

// link_ and files_ take the address of accounts_, and downloads_ takes the store of files_, so
// those members are declared before their users in the class.
Standin::Standin() : link_(&accounts_), files_(&accounts_), downloads_(&files_.store()) {
  InstallPresenceHandlers(&link_, &presence_);
  InstallTimetagHandlers(&link_, &data_, &presence_);
  InstallEnterpriseHandlers(&link_, &data_, &presence_);
  InstallUserDataHandlers(&link_, &data_);
  lbs_[0] = std::make_unique<HttpServer>();
  lbs_[1] = std::make_unique<HttpServer>();
  files_http_ = std::make_unique<HttpServer>();
  InstallSchedulerHandlers(&link_, &scheduler_);
  InstallSessionHandlers(&link_, &sessions_);
  InstallTeamHandlers(&link_, &teams_);
  // Last: it chains onto the one-to-one chat handler (50/7).
  InstallNotifyHandlers(&link_, &notify_, &accounts_);
}

Standin::~Standin() { Stop(); }

bool Standin::Start(const StandinOptions& options, std::string* error) {
  options_ = options;
  std::string company_json;
  // The file is read twice: Accounts parses it, and its raw text goes to CompanyData; with no file
  // the accounts stay empty and CompanyData gets empty text.
  if (!options.accounts_file.empty()) {
    if (!accounts_.LoadFile(options.accounts_file, error)) return false;
    std::ifstream in(options.accounts_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    company_json = text.str();
  }
  std::string why;
  if (!data_.Load(accounts_, company_json, options.employees, &why)) {
    if (error) *error = options.accounts_file + ": " + why;
    return false;
  }
  teams_.Load(data_);
  link_.SetMultipleLogins(options.multiple_logins);
  // The link server must be listening before the answers are built: with advertised_link_port 0
  // the answer uses link_.port(), the port it actually bound.
  if (!link_.Start(options.host, options.link_port, error)) return false;
  LocationAnswers answers;
  answers.net_letter = options.net_letter;
  answers.link_host = options.advertised_link_host.empty() ? options.host
                                                           : options.advertised_link_host;
  answers.link_port = options.advertised_link_port ? options.advertised_link_port : link_.port();
  // Started before the location servers because the default ppnx answer is ppn_.ServerList(); on
  // failure only the link server is up, so only it is stopped.
  if (!ppn_.Start(options.host, options.ppn, error)) {
    link_.Stop();
    return false;
  }
  answers.ppnx_list = options.ppnx_list.empty() ? ppn_.ServerList() : options.ppnx_list;
  uint16_t ports[2] = {options.lbs_port, options.lbs_fallback_port};
  for (int i = 0; i < 2; ++i) {
    InstallLocationHandlers(lbs_[i].get(), answers, &accounts_);
    for (const char* path : {kDesktopUpdatePath, kTabletUpdatePath}) {
      UpdateFile update;
      update.path = path;
      update.version = options.update_version;
      update.update_url = options.update_url;
      update.software_version = options.update_name;
      ServeUpdateFile(lbs_[i].get(), update);
    }
    weather_.Install(lbs_[i].get());
    // Stop here also stops the primary location server when only the fallback fails to listen.
    if (!lbs_[i]->Start(options.host, ports[i], error)) {
      Stop();
      return false;
    }
  }
  if (!StartFileService(options, error)) {
    Stop();
    return false;
  }
  return true;
}

// The download HTTP server starts first because the upload server needs its Url() as the download
// base.
bool Standin::StartFileService(const StandinOptions& options, std::string* error) {
  FileServerOptions file_options;
  file_options.capacity = options.file_capacity;
  file_options.store_folder = options.file_store;
  downloads_.Install(files_http_.get());
  if (!files_http_->Start(options.host, options.file_http_port, error)) return false;
  file_options.download_base = files_http_->Url();
  return files_.Start(options.host, options.file_port, file_options, error);
}

void Standin::Stop() {
  // Downloads read the store: they stop first.
  files_http_->Stop();
  files_.Stop();
  lbs_[0]->Stop();
  lbs_[1]->Stop();
  link_.Stop();
  ppn_.Stop();
}

}  // namespace standin
