// The app's notification center: windows and helpers learn of core events
// and of each other's changes by observing string-named notifications.
//
// An observer registers a handler for a name (or any name) and an object (or
// any object) and gets a token that removes it again. A post delivers
// synchronously, in registration order, to every observer registered when
// the post began:
//   - an observer removed during a delivery (by itself, by another handler,
//     or because its context object was destroyed) is not called after that;
//   - an observer added during a delivery first hears the next post;
//   - a handler that posts delivers that nested post in place, before the
//     outer delivery goes on.
//
// Observers are kept by name: a post looks at the observers of its own name
// and those of every name, never at the others, so it costs the same among a
// thousand observers of other names as among none.
//
// Threads: GUI thread only, every method. Core threads reach the center
// through the hop in ui/bridge/main_thread_hop.h, never directly.
#ifndef UI_CALLBACK_NOTIFICATION_CENTER_H_
#define UI_CALLBACK_NOTIFICATION_CENTER_H_

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

// One posted notification. |object| is the poster's object or null;
// |has_user_info| tells a notification posted without userInfo from one
// posted with an empty dictionary.
struct Notification {
  QString name;
  const QObject* object = nullptr;
  QVariantMap user_info;
  bool has_user_info = false;
};

using NotificationHandler = std::function<void(const Notification&)>;

// Removes an observer; 0 is never a valid token.
using ObserverToken = uint64_t;

class NotificationCenter {
 public:
  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process-wide center (created on first use, never destroyed).
  static NotificationCenter& defaultCenter();

  // Calls |handler| for posts of |name| (empty: every name) whose object is
  // |object| (null: any object). With a |context| the observer is removed
  // when the context is destroyed, and removeObservers(context) removes all
  // of the context's observers at once.
  ObserverToken addObserver(const QString& name, const QObject* object,
                            NotificationHandler handler, QObject* context = nullptr);
  void removeObserver(ObserverToken token);
  void removeObservers(const QObject* context);

  void postNotification(const QString& name, const QObject* object = nullptr);
  void postNotification(const QString& name, const QObject* object,
                        const QVariantMap& user_info);
  void postNotification(const Notification& notification);

  // How many observers are registered (for tests and diagnostics).
  size_t observerCount() const { return by_token_.size(); }

 private:
  struct Observer {
    ObserverToken token = 0;
    QString name;
    const QObject* object = nullptr;
    NotificationHandler handler;
    bool has_context = false;
    QPointer<QObject> context;
    QMetaObject::Connection context_watch;
    bool removed = false;
  };

  struct NameHash {
    size_t operator()(const QString& name) const { return qHash(name); }
  };
  using ObserverList = std::vector<std::shared_ptr<Observer>>;  // by token, rising

  void Detach(Observer& observer);
  ObserverList& ListOf(const QString& name);

  // Observers of one name each, and those of every name (empty name).
  std::unordered_map<QString, ObserverList, NameHash> by_name_;
  ObserverList any_name_;
  std::unordered_map<ObserverToken, std::shared_ptr<Observer>> by_token_;
  ObserverToken next_token_ = 1;
};

#endif  // UI_CALLBACK_NOTIFICATION_CENTER_H_
