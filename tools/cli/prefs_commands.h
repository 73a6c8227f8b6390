// zem-cli's commands on the user-data services without a server side of
// their own: the preferences store (1101), the emoticon (1007) and avatar
// (1100) catalogues and the weather (1025), plus the registry itself.
//
//   services                      the registered services, by id
//   pref get KEY                  a preference of this user (KEY: a number)
//   pref set KEY VALUE...         sets it (saved with the user's data at
//                                 logout; kept across runs with --data-dir)
//   emoticon list [PAGE]          the emoticons of a page (default: the
//                                 system page "_vela_emoticon_sys_default_page_")
//   emoticon markup ID            the markup that stands for emoticon ID
//   face list CATEGORY            the portraits of a category
//   weather [ZONE CITY]           fetch the weather (without ZONE and CITY:
//                                 of the place the login address is in)
//
// Lines printed (each through the print function):
//   service ID                    one per registered service, then
//   ok services N
//   pref KEY VALUE                answer to "pref get" ("" when unset)
//   ok pref set KEY
//   emoticon ID TAG TEXT          one per emoticon, then
//   ok emoticon list PAGE N
//   emoticon markup ID TEXT       CR and LF shown as \r and \n
//   face ID BIG SMALL             one per portrait, then
//   ok face list CATEGORY N
//   ok weather                    the update was asked for; later, from the
//                                 core thread, one of:
//   weather fresh ZONE NAME T0 T1 W0 W1 TM0 TM1 WM0 WM1
//   weather failed [ZONE NAME ...] (the last weather kept, if any)
//   error pref|emoticon|face|weather|catalogue: TEXT
//
// Threads: Install and the commands on the shell's thread; the weather line
// is printed from the core thread, so the print function must be
// thread-safe.
#ifndef TOOLS_CLI_PREFS_COMMANDS_H_
#define TOOLS_CLI_PREFS_COMMANDS_H_

#include <functional>
#include <string>
#include <vector>

namespace zem_cli {
class Shell;
}

struct WeatherData;

class PrefsCommands {
 public:
  using Print = std::function<void(const std::string& line)>;

  struct Options {
    std::string catalogue_dir;  // holds emoticons.xml and faces.xml
    std::string data_dir;       // "" = none: the weather keeps no files
    std::string weather_host;   // "" = the service's own setting
  };

  explicit PrefsCommands(Print print) : print_(std::move(print)) {}

  // Registers the services when missing, loads the catalogues and sets the
  // weather's folder, hosts and callback. False without a core object.
  bool Start(const Options& options);
  bool RunServices(const std::vector<std::string>& args);
  bool RunPref(const std::vector<std::string>& args);
  bool RunEmoticon(const std::vector<std::string>& args);
  bool RunFace(const std::vector<std::string>& args);
  bool RunWeather(const std::vector<std::string>& args);

  // Starts and adds "services", "pref", "emoticon", "face" and "weather".
  static void Install(zem_cli::Shell* shell, const Options& options);

  // The "weather ..." event line for |data|.
  static std::string WeatherLine(bool fresh, const WeatherData& data);

 private:
  bool Fail(const char* command, const std::string& text);

  Print print_;
};

#endif  // TOOLS_CLI_PREFS_COMMANDS_H_
