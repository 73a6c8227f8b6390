// Service ids. A service's id is the registry key in the core object, the
// service id of the frames it sends and receives, and the upper 16 bits of
// every property tag it owns. Constants only (any thread).
//
// Which folder holds which service: biz/service/<name>/ (link/ 1, auth/ 2,
// pres/ 10, timetag/ 11, notify/ 12, userinfo/ 21, uconf/ 22, signatures/ 24,
// groups/ 25, cards/ 32, stat/ 41, session/ 50, team/ 60, scheduler/ 330,
// enterprise/ 400, contacts/ 401, favourites/ 402, msglog/ 1004,
// emoticon/ 1007, msghelp/ 1018, weather/ 1025, update/ 1049, local/ 1050, dfs/ 1052,
// lbs/ 1053, userface/ 1100, preference/ 1101, ppn/ 10010, transmisc/ 10014;
// new services use full names).
// Each service's interface declares its id as kServiceId, which
// IVela::GetService<T>() uses.
#ifndef BIZ_CORE_SERVICE_IDS_H_
#define BIZ_CORE_SERVICE_IDS_H_

#include <cstdint>

enum ServiceId : uint16_t {
  kServiceLink = 1,
  kServiceAuth = 2,
  kServicePres = 10,
  kServiceTimetag = 11,
  kServiceNotify = 12,
  kServiceUInfo = 21,
  kServiceUConf = 22,
  kServiceUSign = 24,
  kServiceUGroup = 25,
  kServiceUCard = 32,
  kServiceStat = 41,
  kServiceSession = 50,
  kServiceTeam = 60,
  kServiceScheduler = 330,
  kServiceEnterprise = 400,
  kServiceFcList = 401,
  kServiceFdList = 402,
  kServiceMsgLog = 1004,
  kServiceEmoticon = 1007,
  kServiceMsgHelp = 1018,
  kServiceWeather = 1025,
  kServiceUpdate = 1049,
  kServiceLocal = 1050,
  kServiceDfs = 1052,
  kServiceLbs = 1053,
  kServiceUserFace = 1100,
  kServicePreference = 1101,
  kServicePpn = 10010,
  kServiceTransMisc = 10014,
};

// A property tag: the owning service's id in the upper half, the field number
// in the lower.
constexpr uint32_t MakeTag(uint16_t service_id, uint16_t field) {
  return (static_cast<uint32_t>(service_id) << 16) | field;
}

#endif  // BIZ_CORE_SERVICE_IDS_H_
