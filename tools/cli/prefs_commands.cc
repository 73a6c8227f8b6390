#include "tools/cli/prefs_commands.h"

#include <cstdlib>
#include <memory>

#include "biz/core/vela.h"
#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/preference/preference_service.h"
#include "biz/service/service_sets.h"
#include "biz/service/userface/userface_service.h"
#include "biz/service/weather/weather_service.h"
#include "tools/cli/shell.h"

namespace {

// One field of an event line: no blanks or line ends inside, "-" for none.
std::string Field(const std::string& text) {
  if (text.empty()) return "-";
  std::string out;
  for (char c : text) out.push_back(c == ' ' || c == '\t' || c == '\r' || c == '\n' ? '_' : c);
  return out;
}

std::string Joined(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
  return out;
}

bool ParseKey(const std::string& text, uint32_t* key) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  *key = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

void PrefsCommands::Install(zem_cli::Shell* shell, const Options& options) {
  auto commands = std::make_shared<PrefsCommands>([shell](const std::string& line) { shell->Print(line); });
  commands->Start(options);
  shell->AddCommand("services", "services",
                    [commands](const std::vector<std::string>& args) { commands->RunServices(args); });
  shell->AddCommand("pref", "pref get KEY | pref set KEY VALUE...",
                    [commands](const std::vector<std::string>& args) { commands->RunPref(args); });
  shell->AddCommand("emoticon", "emoticon list [PAGE] | emoticon markup ID",
                    [commands](const std::vector<std::string>& args) { commands->RunEmoticon(args); });
  shell->AddCommand("face", "face list CATEGORY",
                    [commands](const std::vector<std::string>& args) { commands->RunFace(args); });
  shell->AddCommand("weather", "weather [ZONE CITY]",
                    [commands](const std::vector<std::string>& args) { commands->RunWeather(args); });
}

bool PrefsCommands::Start(const Options& options) {
  IVela* vela = GetVela();
  if (!vela) return false;
  if (!GetService<IPreferenceService>()) vela->RegisterService(new PreferenceService());
  if (!GetService<IEmoticonService>()) vela->RegisterService(new EmoticonService());
  if (!GetService<IUserFaceService>()) vela->RegisterService(new UserFaceService());
  if (!GetService<IWeatherService>()) vela->RegisterService(new WeatherService());

  std::string why;
  if (auto* emoticons = GetService<IEmoticonService>();
      emoticons && !emoticons->LoadEmoticons(options.catalogue_dir + "/emoticons.xml", &why))
    Fail("catalogue", why);
  if (auto* faces = GetService<IUserFaceService>();
      faces && !faces->LoadFaces(options.catalogue_dir + "/faces.xml", &why))
    Fail("catalogue", why);

  if (auto* weather = GetService<WeatherService>()) {
    if (!options.weather_host.empty()) {
      WeatherSettings settings = weather->GetSettings();
      settings.static_host = options.weather_host;
      settings.ip_area_host = options.weather_host;
      weather->SetSettings(settings);
    }
    if (!options.data_dir.empty()) weather->SetDataDir(options.data_dir + "/weather");
    Print print = print_;
    weather->SetWeatherCallback(ParamCallback<WeatherCallbackParam>([print](const WeatherCallbackParam& p) {
      auto* service = GetService<IWeatherService>();
      if (service) print(WeatherLine(p.valid_, service->GetWeatherData()));
    }));
  }
  return true;
}

std::string PrefsCommands::WeatherLine(bool fresh, const WeatherData& d) {
  if (!fresh && d.zone.empty() && d.name.empty()) return "weather failed";
  return std::string("weather ") + (fresh ? "fresh " : "failed ") + Field(d.zone) + " " + Field(d.name) + " " +
         Field(d.tianqi[0]) + " " + Field(d.tianqi[1]) + " " + std::to_string(d.wendu[0]) + " " +
         std::to_string(d.wendu[1]) + " " + Field(d.tianqim[0]) + " " + Field(d.tianqim[1]) + " " +
         std::to_string(d.wendum[0]) + " " + std::to_string(d.wendum[1]);
}

bool PrefsCommands::Fail(const char* command, const std::string& text) {
  print_(std::string("error ") + command + ": " + text);
  return false;
}

bool PrefsCommands::RunServices(const std::vector<std::string>&) {
  IVela* vela = GetVela();
  if (!vela) return Fail("services", "no core");
  int count = 0;
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    if (!vela->GetService(static_cast<uint16_t>(id))) continue;
    print_("service " + std::to_string(id));
    ++count;
  }
  print_("ok services " + std::to_string(count));
  return true;
}

bool PrefsCommands::RunPref(const std::vector<std::string>& args) {
  uint32_t key = 0;
  const bool get = args.size() == 2 && args[0] == "get";
  const bool set = args.size() >= 3 && args[0] == "set";
  if ((!get && !set) || !ParseKey(args[1], &key))
    return Fail("pref", "pref get KEY | pref set KEY VALUE... (KEY: a number)");
  auto* prefs = GetService<IPreferenceService>();
  IVela* vela = GetVela();
  if (!prefs || !vela) return Fail("pref", "no preferences service");
  const std::string user = vela->GetUser();
  if (get) {
    print_("pref " + args[1] + " " + prefs->GetString(user, key));
  } else {
    prefs->SetString(user, key, Joined(args, 2));
    print_("ok pref set " + args[1]);
  }
  return true;
}

bool PrefsCommands::RunEmoticon(const std::vector<std::string>& args) {
  auto* emoticons = GetService<IEmoticonService>();
  if (!emoticons) return Fail("emoticon", "no emoticon service");
  if (!args.empty() && args[0] == "list" && args.size() <= 2) {
    const std::string page = args.size() == 2 ? args[1] : kEmoticonSysDefaultPage;
    std::vector<EmoticonItem> items;
    if (!emoticons->GetPageEmoticons(page, items)) return Fail("emoticon", "no page " + page);
    for (const EmoticonItem& item : items)
      print_("emoticon " + Field(item.ID) + " " + Field(item.Tag) + " " + Field(item.Text));
    print_("ok emoticon list " + page + " " + std::to_string(items.size()));
    return true;
  }
  if (args.size() == 2 && args[0] == "markup") {
    EmoticonItem item;
    if (!emoticons->FindEmoticon(args[1], item)) return Fail("emoticon", "no emoticon " + args[1]);
    std::string markup;
    emoticons->MakeEmoticonMarkup(item, markup);
    std::string shown;
    for (char c : markup) {
      if (c == '\r')
        shown += "\\r";
      else if (c == '\n')
        shown += "\\n";
      else
        shown.push_back(c);
    }
    print_("emoticon markup " + args[1] + " " + shown);
    return true;
  }
  return Fail("emoticon", "emoticon list [PAGE] | emoticon markup ID");
}

bool PrefsCommands::RunFace(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "list") return Fail("face", "face list CATEGORY");
  auto* faces = GetService<IUserFaceService>();
  if (!faces) return Fail("face", "no avatar service");
  std::vector<FaceItem> items;
  if (!faces->GetCategoryFaces(args[1], items)) return Fail("face", "no category " + args[1]);
  for (const FaceItem& face : items)
    print_("face " + std::to_string(face.face_id) + " " + Field(face.big_face_file) + " " +
           Field(face.small_face_file));
  print_("ok face list " + args[1] + " " + std::to_string(items.size()));
  return true;
}

bool PrefsCommands::RunWeather(const std::vector<std::string>& args) {
  if (args.size() != 0 && args.size() != 2) return Fail("weather", "weather [ZONE CITY]");
  auto* weather = GetService<IWeatherService>();
  if (!weather) return Fail("weather", "no weather service");
  print_("ok weather");
  weather->RequestWeather(args.empty() ? "" : args[0], args.empty() ? "" : args[1]);
  return true;
}
