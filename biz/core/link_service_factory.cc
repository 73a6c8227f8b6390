#include "biz/core/link_service_interface.h"

ILinkService* CreateLinkService() {
  // Filled in by the link service.
  return nullptr;
}
