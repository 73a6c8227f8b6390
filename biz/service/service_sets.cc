/*
 * Creates each service object with new and hands it to the registry that GetVela returns, in two
 * batches: RegisterPreLoginServices and RegisterPostLoginServices. Both functions return false,
 * having created nothing, when GetVela gives no registry, and true otherwise, whatever each
 * registration did. Within a batch the services go to RegisterService in the order written. The
 * post-login batch also includes a StatService, which the pre-login batch registers as well.
 */
#include "biz/service/service_sets.h"

#include "biz/core/vela.h"
#include "biz/service/auth/auth_service.h"
#include "biz/service/cards/cards_service.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/dfs/dfs_service.h"
#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/favourites/favourites_service.h"
#include "biz/service/groups/groups_service.h"
#include "biz/service/lbs/lbs_service.h"
#include "biz/service/local/local_service.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/notify/notify_service.h"
#include "biz/service/preference/preference_service.h"
#include "biz/service/ppn/ppn_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/scheduler/scheduler_service.h"
#include "biz/service/session/session_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/stat/stat_service.h"
#include "biz/service/team/team_service.h"
#include "biz/service/timetag/timetag_service.h"
#include "biz/service/transmisc/transmisc_service.h"
#include "biz/service/uconf/uconf_service.h"
#include "biz/service/update/update_service.h"
#include "biz/service/userface/userface_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "biz/service/weather/weather_service.h"

// Registers the first batch of nine services, each a fresh object passed to the registry.
bool RegisterPreLoginServices() {
  IVela* vela = GetVela();
  // The null check comes before any new, so a missing registry leaves no service objects behind.
  if (!vela) return false;
  vela->RegisterService(new AuthService());
  vela->RegisterService(new PresService());
  vela->RegisterService(new NotifyService());
  vela->RegisterService(new LocalService());
  vela->RegisterService(new LbsService());
  vela->RegisterService(new StatService());
  vela->RegisterService(new WeatherService());
  vela->RegisterService(new UConfService());
  vela->RegisterService(new UpdateService());
  // True only means a registry was present; nothing here checks the outcome of each
  // RegisterService call.
  return true;
}

bool RegisterPostLoginServices() {
  IVela* vela = GetVela();
  // Same guard as the first batch: without a registry nothing is created and the caller gets
  // false.
  if (!vela) return false;
  vela->RegisterService(new TimetagService());
  vela->RegisterService(new EnterpriseService());
  vela->RegisterService(new FcListService());
  vela->RegisterService(new FdListService());
  vela->RegisterService(new UGroupService());
  vela->RegisterService(new UInfoService());
  vela->RegisterService(new USignService());
  vela->RegisterService(new UCardService());
  vela->RegisterService(new SessionService());
  vela->RegisterService(new TeamService());
  vela->RegisterService(new MsgLogService());
  vela->RegisterService(new EmoticonService());
  vela->RegisterService(new MsgHelpService());
  vela->RegisterService(new TransMiscService());
  vela->RegisterService(new DfsService());
  vela->RegisterService(new SchedulerService());
  // A second statistics service: the registry keeps the first; this one's
  // OnInit runs, then it is released.
  vela->RegisterService(new StatService());
  vela->RegisterService(new PPNService());
  vela->RegisterService(new UserFaceService());
  vela->RegisterService(new PreferenceService());
  return true;
}
