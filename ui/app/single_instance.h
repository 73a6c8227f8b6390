// One running program per user and data folder. The first instance listens
// on a local socket in the user's runtime folder (0700, socket owner-only),
// named after the data folder; a later launch finds it, asks it to reopen
// its window and exits. A socket left by a crashed instance is replaced.
//
// Threads: GUI thread only.
#ifndef UI_APP_SINGLE_INSTANCE_H_
#define UI_APP_SINGLE_INSTANCE_H_

#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Role {
    kFirst,    // listening; reopenRequested comes on a later launch
    kOther,    // another instance runs and was asked to reopen
    kAlone,    // no socket could be made: runs without the check (logged)
  };

  // |key| names the instance (the data folder).
  explicit SingleInstance(const QString& key);
  ~SingleInstance() override;

  Role start();
  QString serverPath() const { return path_; }

 signals:
  void reopenRequested();

 private:
  void onNewConnection();

  QString path_;
  QLocalServer* server_ = nullptr;
};

#endif  // UI_APP_SINGLE_INSTANCE_H_
