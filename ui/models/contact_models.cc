#include "ui/models/contact_models.h"

#include <QStringList>

#include <algorithm>

#include "ui/models/model_sources.h"

namespace {

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

ContactUser::ContactUser(const QString& account, const QString& nick_name,
                         const QString& sig, int64_t portrait_id, uint32_t online_state)
    : userID(account), nickname(nick_name), signature(sig), portrait(portrait_id),
      onlineState(online_state) {}

void ContactUser::updateDataUsingUser(const ContactUser& other) {
  if (&other == this || other.userID != userID) return;
  nickname = other.nickname;
  signature = other.signature;
  portrait = other.portrait;
  onlineState = other.onlineState;
}

bool ContactUser::canMatch(const QString& keyword) const {
  ModelSources& sources = ModelSources::current();
  QStringList items{userID, nickname};
  if (sources.isMyContact(userID)) {
    const QString memo = sources.contactMemo(userID);
    if (!memo.isEmpty()) items << memo;
  }
  return sources.canMatch(keyword, items);
}

int ContactUser::compare(const ContactUser& other) const {
  ModelSources& sources = ModelSources::current();
  const bool me = sources.isUserOnline(userID, onlineState);
  const bool them = sources.isUserOnline(other.userID, other.onlineState);
  if (me != them) return me ? -1 : 1;
  return Sign(userID.compare(other.userID));
}

ContactGroup::ContactGroup(const QString& group_id, const QString& group_name)
    : groupID(group_id), groupName(group_name) {}

int ContactGroup::getAllOnlineUserCount() const {
  const QString me = ModelSources::current().currentUserId();
  int count = 0;
  for (const ContactUserPtr& user : contactUsers) {
    const uint32_t s = user->onlineState;
    if (user->userID == me ? s != 0 : (s == 1 || s == 257 || s == 258)) ++count;
  }
  return count;
}

void ContactGroup::onAddContactUser(const ContactUserPtr& user) {
  auto it = std::upper_bound(
      contactUsers.begin(), contactUsers.end(), user,
      [](const ContactUserPtr& u, const ContactUserPtr& m) { return u->compare(*m) == -1; });
  contactUsers.insert(it, user);
}

std::vector<ContactUserPtr>::iterator ContactGroup::findContactUser(const QString& user_id) {
  ModelSources& sources = ModelSources::current();
  const auto begin = contactUsers.begin();
  const auto end = contactUsers.end();
  const auto online_end = std::partition_point(begin, end, [&](const ContactUserPtr& m) {
    return sources.isUserOnline(m->userID, m->onlineState);
  });
  for (const auto& [first, last] : {std::pair(begin, online_end), std::pair(online_end, end)}) {
    auto it = std::lower_bound(first, last, user_id, [](const ContactUserPtr& m, const QString& id) {
      return m->userID < id;
    });
    if (it != last && (*it)->userID == user_id) return it;
  }
  return end;
}

void ContactGroup::addContactUser(const ContactUserPtr& user) {
  removeContactUser(user->userID);
  onAddContactUser(user);
}

void ContactGroup::updateContactUser(const ContactUserPtr& user) {
  auto it = findContactUser(user->userID);
  if (it != contactUsers.end() && user->compare(**it) == 0) {
    (*it)->updateDataUsingUser(*user);
    return;
  }
  if (it != contactUsers.end()) contactUsers.erase(it);
  onAddContactUser(user);
}

bool ContactGroup::removeContactUser(const QString& user_id) {
  auto it = findContactUser(user_id);
  if (it == contactUsers.end()) return false;
  contactUsers.erase(it);
  return true;
}
