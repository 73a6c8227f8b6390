#include "ui/app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cstdio>

#include "base/util/log.h"

namespace {

constexpr int kWaitMs = 2000;
const QByteArray kReopen = QByteArrayLiteral("reopen\n");

// Asks a running instance to reopen; false when nobody answers at |path|.
bool AskToReopen(const QString& path) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(kWaitMs)) return false;
  socket.write(kReopen);
  socket.waitForBytesWritten(kWaitMs);
  socket.disconnectFromServer();
  return true;
}

}  // namespace

SingleInstance::SingleInstance(const QString& key) {
  // The runtime folder is the user's own (Qt checks it is 0700 and theirs);
  // a hash keeps the name short whatever the data folder's path.
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  const QByteArray hash =
      QCryptographicHash::hash(QDir::cleanPath(key).toUtf8(), QCryptographicHash::Sha256);
  path_ = QStringLiteral("%1/zem-%2").arg(dir, QString::fromLatin1(hash.toHex().left(16)));
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

SingleInstance::Role SingleInstance::start() {
  // Said on the terminal: the log is not open yet at this point.
  if (AskToReopen(path_)) {
    std::fprintf(stderr, "zem: already running; asked it to show its window\n");
    return Role::kOther;
  }
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path_)) {
    // Nobody answered, so a socket file left by a crash: replace it.
    QLocalServer::removeServer(path_);
    if (!server_->listen(path_)) {
      std::fprintf(stderr, "zem: cannot listen on %s (%s); not checking for another instance\n",
                   path_.toLocal8Bit().constData(),
                   server_->errorString().toLocal8Bit().constData());
      delete server_;
      server_ = nullptr;
      return Role::kAlone;
    }
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
  return Role::kFirst;
}

void SingleInstance::onNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto read = [this, socket] {
      // One short line is all a launch sends; anything else is dropped.
      if (socket->bytesAvailable() > 64) {
        socket->abort();
        return;
      }
      if (!socket->canReadLine()) return;
      const QByteArray line = socket->readLine(64);
      socket->disconnectFromServer();
      if (line == kReopen) {
        ZLOG(qbase::kLogNormal, "second launch: reopen");
        emit reopenRequested();
      }
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    read();
  }
}
