// One running program per user and data folder. The first instance listens
// on a local socket in the user's runtime folder (0700, socket owner-only),
// named after the data folder; a later launch finds it, asks it to reopen
// its window and exits. A socket left by a crashed instance is replaced.
// Plain sockets watched by the event loop: nothing of Qt Network is loaded
// before the login window.
//
// Threads: GUI thread only.
#ifndef UI_APP_SINGLE_INSTANCE_H_
#define UI_APP_SINGLE_INSTANCE_H_

#include <QByteArray>
#include <QObject>
#include <QString>

#include <map>

class QSocketNotifier;

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Role {
    kFirst,    // listening; reopenRequested comes on a later launch
    kOther,    // another instance runs and was asked to reopen
    kAlone,    // no socket could be made: runs without the check (said on stderr)
  };

  // |key| names the instance (the data folder).
  explicit SingleInstance(const QString& key);
  // Closes the socket and removes its file (when this instance made it).
  ~SingleInstance() override;

  Role start();
  QString serverPath() const { return path_; }

 signals:
  void reopenRequested();

 private:
  struct Client {
    QByteArray line;  // read so far
    QSocketNotifier* notifier = nullptr;
  };

  // Binds and listens at |path|; 0 or the errno.
  int listen(const QByteArray& path);
  void onNewConnection();
  void onReadable(int fd);

  QString path_;
  int listener_ = -1;
  QSocketNotifier* listener_notifier_ = nullptr;
  std::map<int, Client> clients_;  // by descriptor
};

#endif  // UI_APP_SINGLE_INSTANCE_H_
