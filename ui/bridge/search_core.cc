/*
 * Sets a contact's groups through the contact-list service, and does nothing when that service is
 * not registered.
 */
#include "ui/bridge/search_core.h"

#include "biz/core/vela.h"
#include "biz/service/contacts/contacts_service.h"

namespace search_core {

void SetContactGroups(const QString& user_id, const QString& group_ids) {
  // The QStrings are converted to std::string before they reach the service.
  if (auto* fc = GetService<IFcListService>()) {
    fc->SetFcGroupIds(user_id.toStdString(), group_ids.toStdString());
  }
}

}  // namespace search_core
