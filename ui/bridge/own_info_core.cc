/*
 * Builds the own user's profile from the core and sends edits to it. read() fills an OwnProfile
 * from the core object's user id and whichever of the user-info, signature, presence, enterprise
 * and card services are registered, and leaves the fields of any missing service at their
 * defaults. Info edits go through the user-info service's callback, card edits run as a posted
 * core task, and signature edits go through StoreSignatureIfChanged. Every answer reaches |done|
 * through AnswerEdit, which moves it to the GUI thread. current() returns the instance installed
 * by setCurrent, else one static CoreOwnInfo.
 */
#include "ui/bridge/own_info.h"

#include <QString>

#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/service/cards/cards_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/own_presence.h"

namespace {

// The public tags must equal the service tags, because updateInfoText, updateInfoNumber and
// updateCard pass the caller's tag to the services unchanged.
static_assert(kOwnInfoNickname == kUInfoNickname && kOwnInfoPortrait == kUInfoPortrait &&
              kOwnInfoSex == kUInfoSex && kOwnInfoBirthday == kUInfoBirthday &&
              kOwnCardPhone == kUCardPhone && kOwnCardMobile == kUCardMobile);

class CoreOwnInfo : public OwnInfo {
 public:
  // Answers nullopt only when there is no core object. Each missing service just leaves its own
  // fields empty, so with no services the profile carries only user_id.
  std::optional<OwnProfile> read() override {
    IVela* vela = GetVela();
    if (!vela) return std::nullopt;
    OwnProfile p;
    p.user_id = vela->GetUser();
    if (IUInfoService* info = GetService<IUInfoService>()) {
      p.show_name = info->GetShowName(p.user_id);
      p.birthday = info->GetInfoField(p.user_id, kUInfoBirthday);
      p.sex = info->GetSex(p.user_id);
      p.portrait = info->GetPortraitId(p.user_id);
    }
    // The nickname as the document holds it (the shown name may be the
    // directory's name when no nickname is set).
    vela->GetDocValue(kUInfoDataset, p.user_id, kUInfoNickname, p.nickname);
    if (IUSignService* sign = GetService<IUSignService>()) {
      p.signature = sign->GetCurrentSignature(p.user_id);
    }
    if (IPresService* pres = GetService<IPresService>()) {
      p.presence = pres->GetUserPres(p.user_id, false);
    }
    if (IEnterpriseService* enterprise = GetService<IEnterpriseService>()) {
      p.employee_name = enterprise->GetEmployeeName(p.user_id);
      // The department name is looked up only when the user has a department id, so an empty id
      // leaves department empty without asking the service.
      const std::string department = enterprise->GetDepartmentIdOfUser(p.user_id);
      if (!department.empty()) p.department = enterprise->GetDepartmentName(department);
    }
    if (IUCardService* card = GetService<IUCardService>()) {
      p.career = card->GetCareer(p.user_id);
      p.phone = card->GetPhone(p.user_id);
      p.mobile = card->GetMobile(p.user_id);
    }
    return p;
  }

  // Only asks the card service for the card. Nothing arrives here, and read() shows the card once
  // the service has it; false without the core object or the card service.
  bool requestCard() override {
    IVela* vela = GetVela();
    IUCardService* card = GetService<IUCardService>();
    if (!vela || !card) return false;
    card->RequestCard(vela->GetUser());
    return true;
  }

  bool updateInfoText(uint32_t tag, const std::string& text, OwnEditDone done) override {
    Property update;
    update.SetString(tag, text);
    return UpdateInfo(update, std::move(done));
  }

  bool updateInfoNumber(uint32_t tag, uint32_t value, OwnEditDone done) override {
    Property update;
    update.SetUint32(tag, value);
    return UpdateInfo(update, std::move(done));
  }

  bool updateCard(uint32_t tag, const std::string& text, OwnEditDone done) override {
    IVela* vela = GetVela();
    // Checks both before posting, so a missing core or service answers false at once and |done| is
    // never called.
    if (!vela || !GetService<IUCardService>()) return false;
    Property update;
    update.SetString(tag, text);
    // What UpdateCard's task runs, with its answer kept.
    vela->PostTask([update, me = std::string(vela->GetUser()), done = std::move(done)] {
      // Looked up again when the task runs, because the service may be gone by then; if it is,
      // |done| is never answered.
      if (IUCardService* card = GetService<IUCardService>())
        AnswerEdit(done, card->SendUpdateCard(update, me));
    });
    return true;
  }

  bool updateSignature(const std::string& text, OwnEditDone done) override {
    // The shell's one rule for storing the own signature.
    return StoreSignatureIfChanged(QString::fromStdString(text), std::move(done));
  }

 private:
  // Without the core object or the user-info service nothing is sent and |done| is dropped
  // unanswered. Otherwise the server's code, for example 200, 403, 408 or 5005, reaches |done|
  // through AnswerEdit.
  static bool UpdateInfo(const Property& update, OwnEditDone done) {
    IUInfoService* info = GetService<IUInfoService>();
    if (!GetVela() || !info) return false;
    info->UpdateOwnInfoWithCallback(
        update, [done = std::move(done)](const UpdateUInfoCallbackParam& answer) {
          AnswerEdit(done, answer.result_);
        });
    return true;
  }
};

// Not owned. Null means current() falls back to the built-in core instance.
OwnInfo* g_installed = nullptr;

}  // namespace

// An empty |done| is skipped. Otherwise it is copied into the posted call, so it may be called
// from any thread and still runs on the GUI thread.
void AnswerEdit(const std::function<void(int32_t result)>& done, int32_t result) {
  if (!done) return;
  MainThreadHop::instance().Post([done, result] { done(result); });
}

// The core instance is built on the first call and shared by every later one that finds nothing
// installed.
OwnInfo& OwnInfo::current() {
  static CoreOwnInfo core;
  return g_installed ? *g_installed : core;
}

void OwnInfo::setCurrent(OwnInfo* info) { g_installed = info; }
