#include "ui/callback/notification_center.h"

#include <algorithm>

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() {
  for (auto& observer : observers_) Detach(*observer);
}

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter();
  return *center;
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
  observers_.push_back(observer);
  return observer->token;
}

void NotificationCenter::Detach(Observer& observer) {
  observer.removed = true;
  if (observer.context_watch) QObject::disconnect(observer.context_watch);
}

void NotificationCenter::removeObserver(ObserverToken token) {
  auto it = std::find_if(observers_.begin(), observers_.end(),
                         [token](const auto& o) { return o->token == token; });
  if (it == observers_.end()) return;
  Detach(**it);
  // A delivery in progress holds its own reference; the handler it may be
  // running stays alive until that delivery lets go.
  observers_.erase(it);
}

void NotificationCenter::removeObservers(const QObject* context) {
  if (!context) return;
  for (auto it = observers_.begin(); it != observers_.end();) {
    if ((*it)->has_context && (*it)->context.data() == context) {
      Detach(**it);
      it = observers_.erase(it);
    } else {
      ++it;
    }
  }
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
  // The observers of this post are fixed now; later additions wait for the
  // next post. Removal is checked before every call.
  std::vector<std::shared_ptr<Observer>> targets;
  for (const auto& observer : observers_) {
    if (!observer->name.isEmpty() && observer->name != notification.name) continue;
    if (observer->object && observer->object != notification.object) continue;
    targets.push_back(observer);
  }
  for (const auto& observer : targets) {
    if (observer->removed) continue;
    // A context being destroyed is already gone from QPointer's view even
    // before its destroyed() signal has reached us.
    if (observer->has_context && observer->context.isNull()) continue;
    observer->handler(notification);
  }
}
