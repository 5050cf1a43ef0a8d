#include "shell/single_instance.h"

#include "log/host_log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

namespace tavisor {

namespace {

constexpr char kReopen[] = "reopen\n";

}  // namespace

QString SingleInstance::socketPath() {
  QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (display.isEmpty())
    display = qEnvironmentVariable("DISPLAY");
  display.replace(u'/', u'_');
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty())
    folder = QDir::tempPath() + QStringLiteral("/tavisor-") + QString::number(::getuid());
  return folder + QStringLiteral("/tavisor") + display + QStringLiteral(".socket");
}

QString SingleInstance::lockPath() {
  return socketPath() + QStringLiteral(".lock");
}

bool SingleInstance::claim() {
  const QString path = lockPath();
  QDir().mkpath(QFileInfo(path).path());
  // Kept open until the process ends; no program it starts inherits it.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    hostWarn(QStringLiteral("host"), QStringLiteral("the lock of the running copy cannot be made"));
    return true;
  }
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0)
    return true;
  const bool held = errno == EWOULDBLOCK;
  ::close(fd);
  if (!held)
    hostWarn(QStringLiteral("host"),
             QStringLiteral("the lock of the running copy cannot be taken"));
  return !held;
}

bool SingleInstance::askRunningCopy(std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(limit);
  for (;;) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (socket.waitForConnected(500)) {
      socket.write(kReopen);
      socket.waitForBytesWritten(1000);
      // The running copy answers once it has taken the request.
      if (socket.waitForReadyRead(2000) && socket.readLine() == "ok\n")
        return true;
    }
    // The copy that holds the lock may not listen yet.
    if (deadline.hasExpired())
      return false;
    QThread::msleep(50);
  }
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine())
          return;
        if (socket->readLine() == kReopen) {
          emit reopened();
          socket->write("ok\n");
        }
        socket->disconnectFromServer();
      });
    }
  });
}

bool SingleInstance::listen() {
  const QString path = socketPath();
  QDir().mkpath(QFileInfo(path).path());
  // This copy holds the lock: a socket there was left behind by a copy that crashed.
  QLocalServer::removeServer(path);
  return server_->listen(path);
}

}  // namespace tavisor
