#include "ui/callback/notification_center.h"

#include <QHashFunctions>

#include <algorithm>

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() {
  for (auto& [token, observer] : by_token_) Detach(*observer);
}

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter();
  return *center;
}

NotificationCenter::ObserverList& NotificationCenter::ListOf(const QString& name) {
  return name.isEmpty() ? any_name_ : by_name_[name];
}

ObserverToken NotificationCenter::addObserver(const QString& name, const QObject* object,
                                              NotificationHandler handler, QObject* context) {
  auto observer = std::make_shared<Observer>();
  observer->token = next_token_++;
  observer->name = name;
  observer->object = object;
  observer->handler = std::move(handler);
  if (context) {
    observer->has_context = true;
    observer->context = context;
    const ObserverToken token = observer->token;
    observer->context_watch =
        QObject::connect(context, &QObject::destroyed, [this, token] { removeObserver(token); });
  }
  // Tokens rise, so each list stays in registration order.
  ListOf(name).push_back(observer);
  by_token_.emplace(observer->token, observer);
  return observer->token;
}

void NotificationCenter::Detach(Observer& observer) {
  observer.removed = true;
  if (observer.context_watch) QObject::disconnect(observer.context_watch);
}

void NotificationCenter::removeObserver(ObserverToken token) {
  auto found = by_token_.find(token);
  if (found == by_token_.end()) return;
  // A delivery in progress holds its own reference; the handler it may be
  // running stays alive until that delivery lets go.
  std::shared_ptr<Observer> observer = std::move(found->second);
  by_token_.erase(found);
  Detach(*observer);
  ObserverList& list = ListOf(observer->name);
  auto it = std::lower_bound(list.begin(), list.end(), token,
                             [](const auto& o, ObserverToken t) { return o->token < t; });
  if (it != list.end() && (*it)->token == token) list.erase(it);
  if (list.empty() && !observer->name.isEmpty()) by_name_.erase(observer->name);
}

void NotificationCenter::removeObservers(const QObject* context) {
  if (!context) return;
  std::vector<ObserverToken> tokens;
  for (const auto& [token, observer] : by_token_) {
    if (observer->has_context && observer->context.data() == context) tokens.push_back(token);
  }
  for (ObserverToken token : tokens) removeObserver(token);
}

void NotificationCenter::postNotification(const QString& name, const QObject* object) {
  Notification n;
  n.name = name;
  n.object = object;
  postNotification(n);
}

void NotificationCenter::postNotification(const QString& name, const QObject* object,
                                          const QVariantMap& user_info) {
  Notification n;
  n.name = name;
  n.object = object;
  n.user_info = user_info;
  n.has_user_info = true;
  postNotification(n);
}

void NotificationCenter::postNotification(const Notification& notification) {
  const ObserverList* named = nullptr;
  if (!notification.name.isEmpty()) {
    auto it = by_name_.find(notification.name);
    if (it != by_name_.end()) named = &it->second;
  }
  if (!named && any_name_.empty()) return;

  // The observers of this post are fixed now, in registration order across
  // the name's list and the every-name list; later additions wait for the
  // next post. Removal is checked before every call.
  std::vector<std::shared_ptr<Observer>> targets;
  targets.reserve((named ? named->size() : 0) + any_name_.size());
  auto wants = [&](const Observer& o) {
    return !o.object || o.object == notification.object;
  };
  static const ObserverList kNone;
  const ObserverList& a = named ? *named : kNone;
  const ObserverList& b = any_name_;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const bool from_a = j == b.size() || (i < a.size() && a[i]->token < b[j]->token);
    const std::shared_ptr<Observer>& o = from_a ? a[i++] : b[j++];
    if (wants(*o)) targets.push_back(o);
  }
  for (const auto& observer : targets) {
    if (observer->removed) continue;
    // A context being destroyed is already gone from QPointer's view even
    // before its destroyed() signal has reached us.
    if (observer->has_context && observer->context.isNull()) continue;
    observer->handler(notification);
  }
}
