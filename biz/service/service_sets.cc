#include "biz/service/service_sets.h"

#include "biz/core/vela.h"
#include "biz/service/auth/auth_service.h"
#include "biz/service/lbs/lbs_service.h"
#include "biz/service/local/local_service.h"
#include "biz/service/notify/notify_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/stat/stat_service.h"
#include "biz/service/uconf/uconf_service.h"
#include "biz/service/update/update_service.h"

bool RegisterPreLoginServices() {
  IVela* vela = GetVela();
  if (!vela) return false;
  vela->RegisterService(new AuthService());
  vela->RegisterService(new PresService());
  vela->RegisterService(new NotifyService());
  vela->RegisterService(new LocalService());
  vela->RegisterService(new LbsService());
  vela->RegisterService(new StatService());
  vela->RegisterService(new UConfService());
  vela->RegisterService(new UpdateService());
  return true;
}
