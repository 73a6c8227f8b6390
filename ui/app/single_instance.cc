#include "ui/app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "base/util/log.h"

namespace {

constexpr int kWaitMs = 2000;
constexpr char kReopen[] = "reopen\n";
// One short line is all a launch sends; a longer one is dropped.
constexpr qsizetype kMaxLine = 64;

bool MakeAddress(const QByteArray& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof(address->sun_path)) return false;
  memcpy(address->sun_path, path.constData(), static_cast<size_t>(path.size()));
  return true;
}

const char* ErrnoName(int error) {
  const char* name = strerrorname_np(error);
  return name ? name : "unknown error";
}

// Asks a running instance to reopen; false when nobody answers at |path|.
bool AskToReopen(const QByteArray& path) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A local connect returns at once unless the listener's queue is full;
  // then it waits at most this long, as does the write.
  const timeval wait{kWaitMs / 1000, (kWaitMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  int connected;
  do {
    connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    close(fd);
    return false;
  }
  const char* data = kReopen;
  size_t left = sizeof kReopen - 1;
  while (left > 0) {
    const ssize_t sent = send(fd, data, left, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;  // the other side went: it was asked all the same
    data += sent;
    left -= static_cast<size_t>(sent);
  }
  close(fd);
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
  for (auto& [fd, client] : clients_) {
    delete client.notifier;
    close(fd);
  }
  if (listener_ >= 0) {
    delete listener_notifier_;
    close(listener_);
    // The socket file goes with the instance that made it.
    unlink(QFile::encodeName(path_).constData());
  }
}

SingleInstance::Role SingleInstance::start() {
  const QByteArray path = QFile::encodeName(path_);
  // Said on the terminal: the log is not open yet at this point.
  if (AskToReopen(path)) {
    std::fprintf(stderr, "zem: already running; asked it to show its window\n");
    return Role::kOther;
  }
  const int error = listen(path);
  if (error != 0) {
    std::fprintf(stderr, "zem: cannot listen on %s (%s); not checking for another instance\n",
                 path.constData(), ErrnoName(error));
    return Role::kAlone;
  }
  listener_notifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
  connect(listener_notifier_, &QSocketNotifier::activated, this,
          &SingleInstance::onNewConnection);
  return Role::kFirst;
}

int SingleInstance::listen(const QByteArray& path) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) return ENAMETOOLONG;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  // The socket file is made 0600 by bind from the socket's own mode: only
  // the user reaches it (in a folder that is theirs alone besides).
  fchmod(fd, S_IRUSR | S_IWUSR);
  auto bind_to = [&] {
    return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  };
  // Nobody answered, so a socket file there was left by a crash: replace it.
  if (!bind_to() && (errno != EADDRINUSE || unlink(path.constData()) != 0 || !bind_to())) {
    const int error = errno;
    close(fd);
    return error;
  }
  if (::listen(fd, 8) != 0) {
    const int error = errno;
    close(fd);
    unlink(path.constData());
    return error;
  }
  listener_ = fd;
  return 0;
}

void SingleInstance::onNewConnection() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // none waiting (or a connection gone before it was taken)
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, fd] { onReadable(fd); });
    clients_[fd] = Client{QByteArray(), notifier};
    onReadable(fd);
  }
}

void SingleInstance::onReadable(int fd) {
  const auto found = clients_.find(fd);
  if (found == clients_.end()) return;
  Client& client = found->second;
  bool done = false;
  for (;;) {
    char buffer[kMaxLine + 1];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {  // the other side closed, or failed
      done = true;
      break;
    }
    client.line.append(buffer, got);
    const qsizetype end = client.line.indexOf('\n');
    if (end >= 0 || client.line.size() > kMaxLine) {
      if (end >= 0 && end < kMaxLine && client.line.left(end + 1) == kReopen) {
        ZLOG(qbase::kLogNormal, "second launch: reopen");
        emit reopenRequested();
      }
      done = true;
      break;
    }
  }
  if (!done) return;
  // The emit above may have run anything: look the client up again. Its
  // notifier may be the one calling: it goes once that call is over.
  const auto again = clients_.find(fd);
  if (again == clients_.end()) return;
  again->second.notifier->setEnabled(false);
  again->second.notifier->deleteLater();
  close(fd);
  clients_.erase(again);
}
