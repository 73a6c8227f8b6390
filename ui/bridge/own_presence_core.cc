/*
 * Reads and sends the own presence and signature through the presence and signature services, and
 * keeps the shell rules that go through current(). storeSignature reads the current index and the
 * whole signature list right away, edits one entry, then posts the send as a core task whose
 * answer reaches |done| through AnswerEdit. IsUserOnline and StoreSignatureIfChanged use
 * current(), so an installed fake serves them too.
 */
#include "ui/bridge/own_presence.h"

#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "ui/bridge/core_session.h"

namespace {

constexpr uint32_t kPresStateTag = 0xA0001;  // presence service, field 1

class CoreOwnPresence : public OwnPresence {
 public:
  std::optional<uint32_t> state() override {
    IVela* vela = GetVela();
    IPresService* pres = GetService<IPresService>();
    if (!vela || !pres) return std::nullopt;
    return pres->GetUserPres(vela->GetUser(), false);
  }

  // Needs only the presence service, not the core object, since it sends the state without a user
  // id.
  bool updateState(uint32_t state) override {
    IPresService* pres = GetService<IPresService>();
    if (!pres) return false;
    Property property;
    property.SetUint32(kPresStateTag, state);
    pres->UpdateMyPres(property);
    return true;
  }

  std::optional<std::string> signature() override {
    IVela* vela = GetVela();
    IUSignService* sign = GetService<IUSignService>();
    if (!vela || !sign) return std::nullopt;
    return sign->GetCurrentSignature(vela->GetUser());
  }

  bool storeSignature(const std::string& text, OwnEditDone done) override {
    IVela* vela = GetVela();
    IUSignService* sign = GetService<IUSignService>();
    if (!vela || !sign) return false;
    const std::string me = vela->GetUser();
    uint32_t index = 0;
    // When the document has no index the value stays 0, so the entry keyed "0" is edited.
    vela->GetDocUInt(kUSignDataset, me, kUSignCurrentIndex, index);
    // The index is cast to signed before printing: 5 gives "5", and 0xFFFFFFFF gives "-1".
    const std::string key = std::to_string(static_cast<int32_t>(index));
    MapProperty signatures;
    Property setting;
    sign->GetSignatures(me, signatures, setting);
    Property entry;
    // Starting from the stored entry keeps any fields other than the flag and the text.
    if (signatures.Has(key)) entry = signatures.GetProperty(key);
    // Skipped only when both the list and the text are empty. In that case an empty entry is still
    // added under the key below.
    if (!signatures.empty() || !text.empty()) {
      entry.SetString(kUSignFlag, text.empty() ? "0" : "1");
      entry.SetString(kUSignText, text);
    }
    signatures.SetProperty(key, entry);
    // What UpdateOwnSignatures's task runs, with its answer kept.
    vela->PostTask([signatures, setting, done = std::move(done)] {
      if (IUSignService* sign = GetService<IUSignService>())
        AnswerEdit(done, sign->SendUpdateOwnSignatures(signatures, setting));
    });
    return true;
  }
};

OwnPresence* g_installed = nullptr;

}  // namespace

OwnPresence& OwnPresence::current() {
  static CoreOwnPresence core;
  return g_installed ? *g_installed : core;
}

void OwnPresence::setCurrent(OwnPresence* presence) { g_installed = presence; }

bool IsUserOnline(const QString& user_id, uint32_t pres_state) {
  const QString me = OwnUserId();
  // The own-user rule applies only when OwnUserId is not null; otherwise every user is judged by
  // the rule below.
  if (!me.isNull() && user_id == me) return pres_state != 0;
  // For example, state 2 shows a contact as offline, while the own user in state 2 shows as
  // online.
  return pres_state == 1 || pres_state == 257 || pres_state == 258;
}

bool StoreSignatureIfChanged(const QString& text, OwnEditDone done) {
  OwnPresence& own = OwnPresence::current();
  const std::optional<std::string> current = own.signature();
  if (!current) return false;
  // A case-insensitive match, such as "At Lunch" against "at lunch", sends nothing and still
  // answers true, leaving |done| uncalled.
  if (QString::fromStdString(*current).compare(text, Qt::CaseInsensitive) == 0) return true;
  // Its result is not checked, because current() having given a signature means the service was
  // there.
  own.storeSignature(text.toStdString(), std::move(done));
  return true;
}
