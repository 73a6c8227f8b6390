// The contact card's reads and requests on the user-information (21),
// enterprise (400), signature (24), business-card (32) and contact-list
// (401) services.
#include "ui/bridge/contact_card_source.h"

#include <string>

#include "biz/core/vela.h"
#include "biz/service/cards/cards_service.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/contact_access.h"
#include "ui/bridge/own_info.h"
#include "ui/common/std_text.h"

namespace {

using zem_text::Q;

class CoreContactCardSource : public ContactCardSource {
 public:
  // Each service fills only its own fields, so a missing service leaves those fields empty or 0,
  // and read always returns a record.
  ContactCardInfo read(const QString& user_id) override {
    const std::string id = user_id.toStdString();
    ContactCardInfo info;
    if (auto* enterprise = GetService<IEnterpriseService>()) {
      info.employeeName = Q(enterprise->GetEmployeeName(id));
    }
    if (auto* uinfo = GetService<IUInfoService>()) {
      info.name = Q(uinfo->GetName(id));
      info.portrait = uinfo->GetPortraitId(id);
      info.sex = uinfo->GetSex(id);
      info.birthday = Q(uinfo->GetInfoField(id, kUInfoBirthday));
    }
    if (auto* sign = GetService<IUSignService>()) info.signature = Q(sign->GetCurrentSignature(id));
    if (auto* card = GetService<IUCardService>()) {
      info.departmentPath = Q(card->GetDepartmentPath(id));
      info.career = Q(card->GetCareer(id));
      info.mobile = Q(card->GetMobile(id));
      info.phone = Q(card->GetPhone(id));
    }
    return info;
  }
  bool isMyContact(const QString& user_id) override {
    // Goes through ContactAccess::current(), so an installed contact fake answers here as well;
    // without the contact-list service this is false.
    return ContactAccess::current().isContact(user_id.toStdString());
  }
  QString memo(const QString& user_id) override {
    auto* fc = GetService<IFcListService>();
    // Without the service this gives a null QString; a contact with no memo gives whatever text
    // the service returns for it.
    return fc ? Q(fc->GetFcMemo(user_id.toStdString())) : QString();
  }
  void setMemo(const QString& user_id, const QString& memo, ContactEditDone done) override {
    auto* fc = GetService<IFcListService>();
    // Without the service |done| is dropped and never called.
    if (!fc) return;
    // What SetFcMemo sends, with its answer kept (the service answers on
    // the core thread).
    Property fields;
    // The update carries only the memo field.
    fields.SetString(kFcMemo, memo.toStdString());
    // |done| is moved into the callback, so it lives until the service answers, and the service's
    // result code is handed on to AnswerEdit.
    fc->UpdateFc(user_id.toStdString(), fields,
                 [done = std::move(done)](const UpdateFcListCallbackParam& answer) {
                   AnswerEdit(done, answer.result_);
                 });
  }
  void requestUserInfo(const QString& user_id) override {
    // Only a request; the profile arrives later as a data change.
    if (auto* uinfo = GetService<IUInfoService>()) uinfo->RequestUserInfo(user_id.toStdString());
  }
  void requestCard(const QString& user_id) override {
    // Only a request; the card arrives later as a data change.
    if (auto* card = GetService<IUCardService>()) card->RequestCard(user_id.toStdString());
  }
};

// Not owned; null selects the core's source, and an installer must clear it before destroying its
// own.
ContactCardSource* g_installed = nullptr;

}  // namespace

ContactCardSource& ContactCardSource::current() {
  static CoreContactCardSource core;
  return g_installed ? *g_installed : core;
}

void ContactCardSource::setCurrent(ContactCardSource* source) { g_installed = source; }
