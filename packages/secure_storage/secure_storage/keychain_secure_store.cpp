#include "secure_storage/keychain_secure_store.h"

#include "secure_storage/secret_service_item.h"

#include <async/timeout.h>
#include <files/module_file.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrl>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace tavisor {

namespace detail {

namespace {

Q_LOGGING_CATEGORY(keychainLog, "tavisor.keychain")

QString& modulePath() {
  static QString path;
  return path;
}

// Loaded once, when a job first needs it, and kept for the life of the process; none (with
// one warning) when it cannot be.
const keychain_library::Module* libraryModule() {
  // Kept where the process can reach it: the module stays loaded until the end.
  static QLibrary* library = nullptr;
  static const keychain_library::Module* const module = []() -> const keychain_library::Module* {
    const QString path = modulePath().isEmpty()
                             ? moduleFilePath(QLatin1String(keychain_library::kFileName))
                             : modulePath();
    library = new QLibrary(path);
    const auto entry =
        reinterpret_cast<keychain_library::Entry>(library->resolve(keychain_library::kEntryPoint));
    const keychain_library::Module* found = entry ? entry() : nullptr;
    if (!found || found->version != keychain_library::kVersion) {
      qCWarning(keychainLog).noquote() << "no keychain library module:" << library->errorString();
      delete std::exchange(library, nullptr);
      return nullptr;
    }
    return found;
  }();
  return module;
}

}  // namespace

void setKeychainLibraryModulePath(const QString& path) {
  modulePath() = path;
}

Future<std::optional<QString>> keychainOutcome(const KeychainJobStart& start,
                                               std::chrono::milliseconds limit) {
  Completer<std::optional<QString>> outcome;
  const bool started = start([outcome](const keychain_library::Answer& answer) mutable {
    switch (answer.error) {
      case keychain_library::Error::noError:
        outcome.complete(answer.text);
        break;
      case keychain_library::Error::entryNotFound:
        outcome.complete(std::nullopt);
        break;
      default:
        outcome.completeError(
            SecureStorageException(KeychainSecureStore::errorName(answer.error), answer.message));
    }
  });
  if (!started) {
    outcome.completeError(SecureStorageException(
        QStringLiteral("NoBackendAvailable"), QStringLiteral("the keychain library is missing")));
    return outcome.future();
  }
  QTimer::singleShot(limit, [outcome]() mutable {
    outcome.completeError(SecureStorageException(QStringLiteral("Timeout"),
                                                 QStringLiteral("the keychain did not answer")));
  });
  return outcome.future();
}

Future<std::optional<QString>> keychainLibraryJob(keychain_library::Operation operation,
                                                  const QString& service, const QString& key,
                                                  const QString& text,
                                                  std::chrono::milliseconds limit) {
  return keychainOutcome(
      [&](std::function<void(const keychain_library::Answer&)> answered) {
        const keychain_library::Module* module = libraryModule();
        if (!module)
          return false;
        module->start(operation, service, key, text, std::move(answered));
        return true;
      },
      limit);
}

}  // namespace detail

namespace {

// Whether a session bus answers at all: the keychain (the Secret Service, or the wallet) is
// found through it. Decided from the bus itself: its address (the variable, else the
// runtime folder's socket, where GLib looks) and whether a local socket there takes a
// connection, so that without a bus the keychain library need not load what it uses to look.
// A display alone is no bus: the library would only try to start one.
bool sessionBusReachable() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (address.isEmpty()) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus")))
      return false;
    address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
  }
  // The first of the address's alternatives that this process can try itself decides.
  for (const QString& alternative : address.split(u';', Qt::SkipEmptyParts)) {
    const qsizetype colon = alternative.indexOf(u':');
    const QString transport = alternative.left(colon);
    if (transport != QLatin1String("unix")) {
      // Other transports (tcp, launchd, ...) are the library's to try; "disabled" is none.
      if (transport == QLatin1String("disabled") || colon < 0)
        continue;
      return true;
    }
    QString path;
    bool abstract = false;
    for (const QString& pair : alternative.mid(colon + 1).split(u',')) {
      if (pair.startsWith(QLatin1String("path=")))
        path = QUrl::fromPercentEncoding(pair.mid(5).toUtf8());
      else if (pair.startsWith(QLatin1String("abstract="))) {
        path = QUrl::fromPercentEncoding(pair.mid(9).toUtf8());
        abstract = true;
      }
    }
    const QByteArray name = path.toLocal8Bit();
    sockaddr_un socketAddress{};
    if (name.isEmpty() || name.size() + 1 > static_cast<qsizetype>(sizeof socketAddress.sun_path))
      continue;
    socketAddress.sun_family = AF_UNIX;
    std::memcpy(socketAddress.sun_path + (abstract ? 1 : 0), name.constData(),
                static_cast<size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      continue;
    const auto length = static_cast<socklen_t>(
        offsetof(sockaddr_un, sun_path) + static_cast<size_t>(name.size()) + (abstract ? 1 : 0));
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress), length) == 0;
    ::close(fd);
    if (answers)
      return true;
  }
  return false;
#else
  return true;
#endif
}

// The failure of an operation that found no session bus, given on a later turn of the event
// loop as a keychain's answer is: what waits for it carries on as it would with a keychain.
Future<std::optional<QString>> noSessionBus() {
  Completer<std::optional<QString>> outcome;
  QTimer::singleShot(0, [outcome]() mutable {
    outcome.completeError(
        SecureStorageException(QStringLiteral("NoBackendAvailable"),
                               QStringLiteral("no session bus to reach a keychain on")));
  });
  return outcome.future();
}

// The names a keychain answers under on the session bus: the Secret Service, and the
// wallet that some desktops have in its place.
const QStringList kWalletNames = {QStringLiteral("org.kde.kwalletd5"),
                                  QStringLiteral("org.kde.kwalletd6")};
const QStringList kKeychainNames =
    QStringList{QStringLiteral("org.freedesktop.secrets")} + kWalletNames;

// Whether one of `wanted` is running on the session bus or can be started there, asked
// without waiting on the bus.
Future<bool> keychainOnBus(const QStringList& wanted = kKeychainNames) {
  Completer<bool> outcome;
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QTimer::singleShot(0, [outcome]() mutable { outcome.complete(false); });
    return outcome.future();
  }
  auto names = std::make_shared<QStringList>();
  auto waiting = std::make_shared<int>(2);
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QLatin1String(method));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished,
        [outcome, names, waiting, wanted](QDBusPendingCallWatcher* done) mutable {
          const QDBusPendingReply<QStringList> reply = *done;
          if (reply.isValid())
            *names += reply.value();
          done->deleteLater();
          if (--*waiting > 0)
            return;
          outcome.complete(std::any_of(wanted.begin(), wanted.end(),
                                       [&](const QString& name) { return names->contains(name); }));
        });
  }
  return outcome.future();
}

// What a job ended with, where a general failure with no keychain on the bus is told as the
// keychain's absence: the library reports both that and a keychain's refusal as OtherError.
template <typename T>
QCoro::Task<T> told(Future<T> outcome) {
  std::optional<SecureStorageException> general;
  try {
    co_return co_await outcome;
  } catch (const SecureStorageException& error) {
    if (error.code() != QLatin1String("OtherError"))
      throw;
    general = error;
  }
  const bool present = co_await keychainOnBus();
  if (!present)
    throw SecureStorageException(QStringLiteral("NoBackendAvailable"), general->message());
  throw *general;
}

// Whether the keychain library's own choice of keychain is kept: on KDE's desktops it
// keeps items in the wallet rather than the Secret Service, and QTKEYCHAIN_BACKEND may name
// another. Its choice is followed as it makes it, so that the item stays where it was.
bool keychainLibraryChooses() {
#if !defined(Q_OS_UNIX) || defined(Q_OS_DARWIN)
  // The Keychain of macOS and the other systems' own are the library's alone.
  return true;
#else
  const QByteArray backend = qgetenv("QTKEYCHAIN_BACKEND");
  if (backend == "libsecret")
    return false;
  if (backend == "gnome" || backend == "kwallet4" || backend == "kwallet5" || backend == "kwallet6")
    return true;
  const QByteArray version = qgetenv("KDE_SESSION_VERSION");
  const bool plasma = version == "4" || version == "5" || version == "6";
  const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
  if (desktop == "GNOME" || desktop == "Unity" || desktop == "XFCE")
    return false;
  if (desktop == "KDE")
    return plasma;
  const QByteArray session = qgetenv("DESKTOP_SESSION");
  if (session == "gnome" || session.contains("xfce") || session == "xubuntu")
    return false;
  if (session == "kde4")
    return true;
  if (session == "kde")
    return plasma;
  if (!qEnvironmentVariableIsEmpty("GNOME_DESKTOP_SESSION_ID"))
    return false;
  return !qEnvironmentVariableIsEmpty("KDE_FULL_SESSION") && plasma;
#endif
}

// The Secret Service's answer within `limit`: past it the operation fails with "Timeout",
// as a keychain job's does.
template <typename T>
QCoro::Task<T> withinLimit(QCoro::Task<T> task, std::chrono::milliseconds limit) {
  try {
    co_return co_await withTimeout(std::move(task), limit);
  } catch (const TimeoutException&) {
    throw SecureStorageException(QStringLiteral("Timeout"),
                                 QStringLiteral("the keychain did not answer"));
  }
}

// What the Secret Service made of an operation (the text it read, if any), or that the
// keychain library is to do it instead: nothing answers under the Secret Service's name but
// a wallet is on the bus, which the library finds.
struct ServiceOutcome {
  bool leftToTheLibrary = false;
  std::optional<QString> text;
};

QCoro::Task<ServiceOutcome> bySecretService(QCoro::Task<std::optional<QString>> operation,
                                            std::chrono::milliseconds limit) {
  std::optional<SecureStorageException> absent;
  try {
    co_return ServiceOutcome{false, co_await withinLimit(std::move(operation), limit)};
  } catch (const SecureStorageException& error) {
    if (error.code() != QLatin1String("NoBackendAvailable"))
      throw;
    absent = error;
  }
  if (!co_await keychainOnBus(kWalletNames))
    throw *absent;
  co_return ServiceOutcome{true, std::nullopt};
}

QCoro::Task<std::optional<QString>> noText(QCoro::Task<void> operation) {
  co_await std::move(operation);
  co_return std::nullopt;
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service, QString key,
                                         std::chrono::milliseconds limit)
    : service_(std::move(service)), key_(std::move(key)), limit_(limit) {}

QString KeychainSecureStore::errorName(keychain_library::Error error) {
  using keychain_library::Error;
  switch (error) {
    case Error::noError:
      return QStringLiteral("NoError");
    case Error::entryNotFound:
      return QStringLiteral("EntryNotFound");
    case Error::couldNotDeleteEntry:
      return QStringLiteral("CouldNotDeleteEntry");
    case Error::accessDeniedByUser:
      return QStringLiteral("AccessDeniedByUser");
    case Error::accessDenied:
      return QStringLiteral("AccessDenied");
    case Error::noBackendAvailable:
      return QStringLiteral("NoBackendAvailable");
    case Error::notImplemented:
      return QStringLiteral("NotImplemented");
    case Error::otherError:
      break;
  }
  return QStringLiteral("OtherError");
}

// The coroutines below never touch `this` after their first await: the store may be gone
// by the time the keychain answers.

QCoro::Task<std::optional<QString>> KeychainSecureStore::read() {
  if (!sessionBusReachable())
    co_return co_await noSessionBus();
  const QString service = service_;
  const QString key = key_;
  const std::chrono::milliseconds limit = limit_;
  if (!keychainLibraryChooses()) {
    ServiceOutcome outcome =
        co_await bySecretService(secret_service::readItem(service, key), limit);
    if (!outcome.leftToTheLibrary)
      co_return outcome.text;
  }
  co_return co_await told(
      detail::keychainLibraryJob(keychain_library::Operation::read, service, key, {}, limit));
}

QCoro::Task<void> KeychainSecureStore::write(QString value) {
  if (!sessionBusReachable()) {
    co_await noSessionBus();
    co_return;
  }
  const QString service = service_;
  const QString key = key_;
  const std::chrono::milliseconds limit = limit_;
  if (!keychainLibraryChooses() &&
      !(co_await bySecretService(noText(secret_service::writeItem(service, key, value)), limit))
           .leftToTheLibrary) {
    co_return;
  }
  const auto written = co_await told(
      detail::keychainLibraryJob(keychain_library::Operation::write, service, key, value, limit));
  // A write that reports the item missing did not write it.
  if (!written) {
    throw SecureStorageException(QStringLiteral("EntryNotFound"),
                                 QStringLiteral("the keychain lost the item being written"));
  }
}

QCoro::Task<void> KeychainSecureStore::remove() {
  if (!sessionBusReachable()) {
    co_await noSessionBus();
    co_return;
  }
  const QString service = service_;
  const QString key = key_;
  const std::chrono::milliseconds limit = limit_;
  if (!keychainLibraryChooses() &&
      !(co_await bySecretService(noText(secret_service::removeItem(service, key)), limit))
           .leftToTheLibrary) {
    co_return;
  }
  co_await told(
      detail::keychainLibraryJob(keychain_library::Operation::remove, service, key, {}, limit));
}

}  // namespace tavisor
