// TeamInfoCore on the team service (id 60).
#include "ui/bridge/team_info_core.h"

#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/service/team/team_records.h"
#include "biz/service/team/team_service.h"
#include "ui/bridge/own_info.h"
#include "ui/common/std_text.h"

namespace {

using zem_text::Std;

// The implementation current() returns while none is installed.
class CoreTeamInfo : public TeamInfoCore {
 public:
  void updateOwnCard(const QString& team_id, const TeamOwnCardEdit& edit, Done done) override;
  void updateTeamRow(const QString& team_id, const TeamRowEdit& edit, Done done) override;
};

// Without a core or the team service this returns without calling done. A null user is sent as the
// empty string.
void CoreTeamInfo::updateOwnCard(const QString& team_id, const TeamOwnCardEdit& edit, Done done) {
  IVela* vela = GetVela();
  auto* team = GetService<ITeamService>();
  if (!vela || !team) return;
  const char* user = vela->GetUser();
  Property fields;
  fields.SetString(kTeamUserCardName, Std(edit.name));
  fields.SetUint32(kTeamUserGender, edit.gender);
  fields.SetString(kTeamUserTelephone, Std(edit.telephone));
  fields.SetString(kTeamUserEmail, Std(edit.email));
  fields.SetString(kTeamUserAddress, Std(edit.address));
  fields.SetString(kTeamUserMemo, Std(edit.memo));
  // The card fields are always set, but a negative mode leaves field 109 out of the edit.
  if (edit.messageMode >= 0) fields.SetInt32(kTeamUserMsgMode, edit.messageMode);
  // done is moved into the answer lambda, which hands the answer's result to AnswerEdit.
  team->UpdateTeamUserInfo(Std(team_id), user ? user : "", fields,
                           [done = std::move(done)](const TeamUpdateUserParam& answer) {
                             AnswerEdit(done, answer.result_);
                           });
}

void CoreTeamInfo::updateTeamRow(const QString& team_id, const TeamRowEdit& edit, Done done) {
  auto* team = GetService<ITeamService>();
  if (!team) return;
  Property fields;
  // A negative verification is left out; any other value is sent as unsigned.
  if (edit.authType >= 0) fields.SetUint32(kTeamInfoAuthType, static_cast<uint32_t>(edit.authType));
  fields.SetString(kTeamInfoName, Std(edit.name));
  fields.SetString(kTeamInfoDescription, Std(edit.description));
  fields.SetString(kTeamInfoBoard, Std(edit.board));
  team->UpdateTeamInfo(Std(team_id), fields,
                       [done = std::move(done)](const TeamUpdateParam& answer) {
                         AnswerEdit(done, answer.result_);
                       });
}

// Not owned; set by setCurrent.
TeamInfoCore* g_installed = nullptr;

}  // namespace

// The static core is built on the first call. An installed object takes precedence for as long as
// it is set.
TeamInfoCore& TeamInfoCore::current() {
  static CoreTeamInfo core;
  return g_installed ? *g_installed : core;
}

// Passing null restores the core's own implementation.
void TeamInfoCore::setCurrent(TeamInfoCore* core) { g_installed = core; }
