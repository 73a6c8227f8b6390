// zem-standin: the stand-in messaging link server and location service.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/standin/accounts.h"
#include "tools/standin/crypto.h"
#include "tools/standin/log.h"
#include "tools/standin/standin.h"

namespace {

// Printed to stdout for --help or -h, and to stderr with exit status 2 for an unknown option or a
// stray argument; the option list here must stay in step with kOptions and the switch in main.
const char kUsage[] =
    "Usage: zem-standin [options]\n"
    "\n"
    "Stand-in for the company's servers on this machine: the messaging link\n"
    "server, the location service (\"/lbs/net.jsp\", \"/lbs/link_em.jsp\",\n"
    "\"/lbs/ppnx.jsp\") over HTTP and the file service (upload server and\n"
    "\"/fs/display/\" downloads). Stops cleanly on SIGINT or SIGTERM.\n"
    "\n"
    "  --demo                   serve the bundled demo company (see README)\n"
    "  --accounts FILE          serve the company and accounts of FILE (JSON)\n"
    "  --employees N            add N generated employees in N/20 departments to\n"
    "                           the directory (directory rows only; they cannot log in)\n"
    "  --multiple-logins        let an account stay logged in on several connections\n"
    "                           (default: a new login kicks the earlier one out,\n"
    "                           reason 1)\n"
    "  --host ADDR              numeric address to listen on (default 127.0.0.1)\n"
    "  --link-port N            link server port (default 18443; 0 = any free)\n"
    "  --lbs-port N             location service port tried first (default 18080)\n"
    "  --lbs-fallback-port N    location service port tried second (default 18081)\n"
    "  --advertise-host HOST    link host the location service hands out\n"
    "                           (default: the --host address)\n"
    "  --advertise-port N       link port it hands out (default: the link port)\n"
    "  --net-letter L           network letter of \"/lbs/net.jsp\" (default t)\n"
    "  --ppnx-list TEXT         answer of \"/lbs/ppnx.jsp\"\n"
    "                           (default 0:HOST:GATE_UDP:GATE_TCP:GATE_FETCH, this gate)\n"
    "  --gate-udp-port N        peer-to-peer gate, UDP command port (default 16000)\n"
    "  --gate-tcp-port N        gate TCP command port (default 16000)\n"
    "  --gate-fetch-port N      gate TCP fetch port (default 16001)\n"
    "  --relay-port N           relay (file host) port (default 16002)\n"
    "  --stat-port N            statistics server UDP port (default 16003)\n"
    "  --update-version N       newest build number in the update files (default 0)\n"
    "  --update-url URL         \"update_url\" of the update files\n"
    "  --update-name TEXT       \"software_version\" of the update files\n"
    "  --file-port N            file upload server port (default 18444)\n"
    "  --file-http-port N       file download (HTTP) port (default 18082)\n"
    "  --file-store DIR         keep uploaded files in DIR (default: a temporary\n"
    "                           folder removed on exit)\n"
    "  --file-capacity BYTES    file space per account (default 4294967296)\n"
    "  --ports-file FILE        when ready, write \"link=N\", \"lbs=N\",\n"
    "                           \"lbs_fallback=N\", \"file=N\", \"file_http=N\",\n"
    "                           \"gate_udp=N\", \"gate_tcp=N\", \"gate_fetch=N\",\n"
    "                           \"relay=N\" and \"stat=N\" lines to FILE\n"
    "  --verbose                log every connection and request\n"
    "  --quiet                  log only faults\n"
    "  --hash-password          read a password from stdin and print the\n"
    "                           \"password\" object for an accounts file\n"
    "  --iterations N           PBKDF2 iterations for --hash-password (default 100000)\n"
    "  --help                   this text\n";

// Accepts only a whole decimal number from 0 to 65535: "8080" gives 8080, while "", "80x", "-1"
// and "70000" return false and leave *out untouched.
bool ParsePort(const char* text, uint16_t* out) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (!*text || *end || v < 0 || v > 65535) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

// Reads one line from stdin, with the newline dropped; an empty line is still hashed. It hashes
// Md5Hex of that line with the given iteration count and prints the JSON object for an accounts
// file. Returns 2 when stdin is already at end.
int HashPassword(uint32_t iterations) {
  std::string password;
  if (!std::getline(std::cin, password)) {
    fprintf(stderr, "zem-standin: no password on stdin\n");
    return 2;
  }
  standin::PasswordHash h = standin::HashCredential(standin::Md5Hex(password), iterations);
  printf("%s\n", standin::PasswordHashJson(h).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Option codes start at 1000 so they cannot collide with the short option 'h'. Their order must
  // match kOptions exactly, because the error message indexes kOptions by opt - kDemo.
  enum {
    kDemo = 1000, kAccounts, kHost, kLinkPort, kLbsPort, kLbsFallbackPort, kAdvertiseHost,
    kAdvertisePort, kNetLetter, kPpnxList, kPortsFile, kVerbose, kQuiet, kHashPassword,
    kIterations, kUpdateVersion, kUpdateUrl, kUpdateName, kFilePort, kFileHttpPort, kFileStore,
    kFileCapacity, kEmployees, kHelp, kGateUdpPort, kGateTcpPort, kGateFetchPort, kRelayPort, kStatPort,
    kMultipleLogins,
  };
  static const option kOptions[] = {
      {"demo", no_argument, nullptr, kDemo},
      {"accounts", required_argument, nullptr, kAccounts},
      {"host", required_argument, nullptr, kHost},
      {"link-port", required_argument, nullptr, kLinkPort},
      {"lbs-port", required_argument, nullptr, kLbsPort},
      {"lbs-fallback-port", required_argument, nullptr, kLbsFallbackPort},
      {"advertise-host", required_argument, nullptr, kAdvertiseHost},
      {"advertise-port", required_argument, nullptr, kAdvertisePort},
      {"net-letter", required_argument, nullptr, kNetLetter},
      {"ppnx-list", required_argument, nullptr, kPpnxList},
      {"ports-file", required_argument, nullptr, kPortsFile},
      {"verbose", no_argument, nullptr, kVerbose},
      {"quiet", no_argument, nullptr, kQuiet},
      {"hash-password", no_argument, nullptr, kHashPassword},
      {"iterations", required_argument, nullptr, kIterations},
      {"update-version", required_argument, nullptr, kUpdateVersion},
      {"update-url", required_argument, nullptr, kUpdateUrl},
      {"update-name", required_argument, nullptr, kUpdateName},
      {"file-port", required_argument, nullptr, kFilePort},
      {"file-http-port", required_argument, nullptr, kFileHttpPort},
      {"file-store", required_argument, nullptr, kFileStore},
      {"file-capacity", required_argument, nullptr, kFileCapacity},
      {"employees", required_argument, nullptr, kEmployees},
      {"help", no_argument, nullptr, kHelp},
      {"gate-udp-port", required_argument, nullptr, kGateUdpPort},
      {"gate-tcp-port", required_argument, nullptr, kGateTcpPort},
      {"gate-fetch-port", required_argument, nullptr, kGateFetchPort},
      {"relay-port", required_argument, nullptr, kRelayPort},
      {"stat-port", required_argument, nullptr, kStatPort},
      {"multiple-logins", no_argument, nullptr, kMultipleLogins},
      {nullptr, 0, nullptr, 0},
  };
  // Defaults are set here rather than taken from StandinOptions, and any option below overwrites
  // them; the gate's UDP and TCP command ports both default to 16000.
  standin::StandinOptions options;
  options.link_port = 18443;
  options.lbs_port = 18080;
  options.lbs_fallback_port = 18081;
  options.file_port = 18444;
  options.file_http_port = 18082;
  options.ppn.gate_udp_port = 16000;
  options.ppn.gate_tcp_port = 16000;
  options.ppn.gate_fetch_port = 16001;
  options.ppn.relay_port = 16002;
  options.ppn.stat_port = 16003;
  std::string ports_file;
  bool hash_password = false;
  uint32_t iterations = 100000;
  // The program starts at Info, above the logger's own quieter default; --verbose and --quiet each
  // overwrite it, so whichever comes last on the command line wins.
  int level = standin::kStandinInfo;

  int opt;
  // The short option string lists only "h", so -h and --help behave alike; an unknown option makes
  // getopt_long return '?', which falls to the default case.
  while ((opt = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
    bool ok = true;
    switch (opt) {
      // --demo and --accounts both set accounts_file, so whichever comes last wins.
      case kDemo: options.accounts_file = standin::DemoCompanyFile(); break;
      case kAccounts: options.accounts_file = optarg; break;
      case kHost: options.host = optarg; break;
      case kLinkPort: ok = ParsePort(optarg, &options.link_port); break;
      case kLbsPort: ok = ParsePort(optarg, &options.lbs_port); break;
      case kLbsFallbackPort: ok = ParsePort(optarg, &options.lbs_fallback_port); break;
      case kAdvertiseHost: options.advertised_link_host = optarg; break;
      case kAdvertisePort: ok = ParsePort(optarg, &options.advertised_link_port); break;
      case kNetLetter: options.net_letter = optarg; break;
      case kPpnxList: options.ppnx_list = optarg; break;
      case kPortsFile: ports_file = optarg; break;
      case kVerbose: level = standin::kStandinDetail; break;
      case kQuiet: level = standin::kStandinError; break;
      case kHashPassword: hash_password = true; break;
      // Parsed unsigned and accepted only from 1000 to 10000000, so "500" and "12k" fail;
      // iterations is assigned before the check, but a failed value makes main return at once.
      case kIterations: {
        char* end = nullptr;
        unsigned long v = strtoul(optarg, &end, 10);
        ok = *optarg && !*end && v >= 1000 && v <= 10000000;
        iterations = static_cast<uint32_t>(v);
        break;
      }
      // Parsed as long long so that values past INT32_MAX are caught by the range check rather
      // than wrapping; "-1" and "3000000000" are both refused.
      case kUpdateVersion: {
        char* end = nullptr;
        long long v = strtoll(optarg, &end, 10);
        ok = *optarg && !*end && v >= 0 && v <= INT32_MAX;
        options.update_version = v;
        break;
      }
      case kUpdateUrl: options.update_url = optarg; break;
      case kGateUdpPort: ok = ParsePort(optarg, &options.ppn.gate_udp_port); break;
      case kGateTcpPort: ok = ParsePort(optarg, &options.ppn.gate_tcp_port); break;
      case kGateFetchPort: ok = ParsePort(optarg, &options.ppn.gate_fetch_port); break;
      case kRelayPort: ok = ParsePort(optarg, &options.ppn.relay_port); break;
      case kStatPort: ok = ParsePort(optarg, &options.ppn.stat_port); break;
      case kUpdateName: options.update_name = optarg; break;
      case kFilePort: ok = ParsePort(optarg, &options.file_port); break;
      case kFileHttpPort: ok = ParsePort(optarg, &options.file_http_port); break;
      // An empty folder name fails the check and ends the program.
      case kFileStore: options.file_store = optarg; ok = *optarg != '\0'; break;
      // strtoull would accept "-1" and wrap it to the largest value, so a leading minus is refused
      // by hand. errno catches numbers too large for unsigned long long, which strtoull reports as
      // ERANGE.
      case kFileCapacity: {
        char* end = nullptr;
        errno = 0;
        unsigned long long v = strtoull(optarg, &end, 10);
        ok = *optarg && *optarg != '-' && !*end && errno == 0;
        options.file_capacity = v;
        break;
      }
      // The cap of 10000000 generated employees also keeps the value within uint32_t before the
      // cast.
      case kEmployees: {
        char* end = nullptr;
        unsigned long v = strtoul(optarg, &end, 10);
        ok = *optarg && !*end && v <= 10000000;
        options.employees = static_cast<uint32_t>(v);
        break;
      }
      case kMultipleLogins: options.multiple_logins = true; break;
      case kHelp:
      case 'h': fputs(kUsage, stdout); return 0;
      // Reached for '?' from getopt_long, meaning an unknown option or one missing its argument.
      default: fputs(kUsage, stderr); return 2;
    }
    if (!ok) {
      // optarg is set here, because only options that take an argument can clear ok. The name
      // comes from kOptions at the code's offset from kDemo; for example, kLinkPort - kDemo = 3
      // names "link-port".
      fprintf(stderr, "zem-standin: bad value for --%s: %s\n", kOptions[opt - kDemo].name, optarg);
      return 2;
    }
  }
  // Positional arguments are not accepted, and the first one left after option parsing is
  // reported.
  if (optind < argc) {
    fprintf(stderr, "zem-standin: unexpected argument %s\n%s", argv[optind], kUsage);
    return 2;
  }
  // Hashing mode runs before the log level, the signal mask or any server is set up, so it never
  // opens a port.
  if (hash_password) return HashPassword(iterations);

  standin::SetStandinLogLevel(level);
  // Signals are taken by sigwait below; block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A thread started before this mask could receive SIGINT or SIGTERM with the default action,
  // ending the process without server.Stop().
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  standin::Standin server;
  // Nobody reads the frame recorder here; a long run would only pile up
  // every keep-alive.
  server.link().SetRecording(false);
  server.files().SetRecording(false);
  server.ppn().SetRecording(false);
  std::string error;
  // On failure, error holds the reason and the exit status is 1, distinct from 2 for bad
  // command-line input.
  if (!server.Start(options, &error)) {
    fprintf(stderr, "zem-standin: %s\n", error.c_str());
    return 1;
  }
  // Running with no accounts is allowed and only warned about.
  if (options.accounts_file.empty())
    fprintf(stderr, "zem-standin: no accounts given (--demo or --accounts FILE): every login fails\n");
  // Ports are read back from the running server rather than from options; lbs_port(0) and
  // lbs_port(1) are the first-tried and fallback location-service ports.
  printf("zem-standin: link server on %s:%u, location service on %s:%u and %s:%u, %zu accounts\n",
         options.host.c_str(), server.link_port(), options.host.c_str(), server.lbs_port(0),
         options.host.c_str(), server.lbs_port(1), server.accounts().List().size());
  printf("zem-standin: file service: uploads on %s:%u, downloads on %s:%u, files in %s\n",
         options.host.c_str(), server.file_port(), options.host.c_str(), server.file_http_port(),
         server.files().store().folder().c_str());
  printf("zem-standin: peer-to-peer gate on udp %u, tcp %u, fetch %u; relay %u; statistics udp %u\n",
         server.ppn().gate().udp_port(), server.ppn().gate().tcp_port(),
         server.ppn().gate().fetch_port(), server.ppn().relay().port(), server.ppn().stat().port());
  printf("zem-standin: directory of %zu employees in %zu departments\n",
         server.data().EmployeeCount(), server.data().DepartmentCount());
  // Flushed so the startup lines appear before the ports file does, even when stdout is a pipe and
  // fully buffered.
  fflush(stdout);
  if (!ports_file.empty()) {
    // Written to FILE.tmp and renamed over FILE, so a process polling for FILE never reads it half
    // written; rename replaces an existing FILE in one step.
    std::string tmp = ports_file + ".tmp";
    std::ofstream out(tmp, std::ios::trunc);
    out << "link=" << server.link_port() << "\nlbs=" << server.lbs_port(0)
        << "\nlbs_fallback=" << server.lbs_port(1) << "\nfile=" << server.file_port()
        << "\nfile_http=" << server.file_http_port()
        << "\ngate_udp=" << server.ppn().gate().udp_port()
        << "\ngate_tcp=" << server.ppn().gate().tcp_port()
        << "\ngate_fetch=" << server.ppn().gate().fetch_port()
        << "\nrelay=" << server.ppn().relay().port() << "\nstat=" << server.ppn().stat().port()
        << "\n";
    out.close();
    // The stream is checked after close, so a failed final flush counts too; on a failed rename
    // the .tmp file is left behind.
    if (!out || rename(tmp.c_str(), ports_file.c_str()) != 0) {
      fprintf(stderr, "zem-standin: cannot write %s\n", ports_file.c_str());
      return 1;
    }
  }
  int sig = 0;
  // Only the two blocked signals are waited for, so the message below can treat anything but
  // SIGINT as SIGTERM.
  sigwait(&stop_signals, &sig);
  printf("zem-standin: %s, stopping\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
  // Stop runs on the main thread after the wait, letting the servers shut down before the final
  // line and exit status 0.
  server.Stop();
  printf("zem-standin: stopped\n");
  return 0;
}
