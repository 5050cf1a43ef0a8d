/*
 * Support code for tests that run the backend client against a local peer. It turns failures into
 * readable text, captures log output, supplies a storage that fails, and builds and signs in
 * clients. The log capture works through file-wide state, a list and the previous message handler,
 * with a mutex around the list because messages can come from several threads. Sign-in runs each
 * step through settle, so a failure comes back as a value and not as an exception.
 */
#include "support/backend_fixture.h"

#include <QMutex>
#include <QMutexLocker>

namespace tavisor::testing {

QString describe(const std::exception_ptr& error) {
  // The status and the code are added only when present, giving for example "SomeException: too
  // large [413]" when there is no code.
  if (!error)
    return QStringLiteral("no failure");
  const QString type = typeNameOf(error);
  QString text = type + QStringLiteral(": ") + messageOf(error);
  const int status = statusOf(error);
  if (status)
    text += QStringLiteral(" [%1]").arg(status);
  const QString code = codeOf(error);
  if (!code.isEmpty())
    text += QStringLiteral(" (%1)").arg(code);
  return text;
}

int statusOf(const std::exception_ptr& error) {
  try {
    // Rethrowing is the way to reach the concrete type behind an exception_ptr. A null pointer
    // must not be rethrown, so it falls through to 0.
    if (error)
      std::rethrow_exception(error);
  } catch (const AuthException& e) {
    return e.status();
  } catch (const PostgrestException& e) {
    return e.status();
  } catch (const FunctionException& e) {
    return e.status();
  } catch (...) {
  }
  return 0;
}

// A FunctionException is not asked for a code here; it ends in the catch-all and gives an empty
// string, although statusOf does read its status.
QString codeOf(const std::exception_ptr& error) {
  try {
    if (error)
      std::rethrow_exception(error);
  } catch (const AuthException& e) {
    return e.code();
  } catch (const PostgrestException& e) {
    return e.code();
  } catch (...) {
  }
  return {};
}

namespace {

QMutex logMutex;
QStringList* logLines = nullptr;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType, const QMessageLogContext& context, const QString& message) {
  QMutexLocker lock(&logMutex);
  if (logLines) {
    logLines->append(QString::fromLatin1(context.category ? context.category : "") +
                     QStringLiteral(": ") + message);
  }
}

}  // namespace

// Keep only one capture alive at a time: a second would replace the shared list and save
// captureMessage itself as the previous handler.
LogCapture::LogCapture() {
  QMutexLocker lock(&logMutex);
  logLines = new QStringList();
  previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture() {
  // The handler is put back before the list goes. A message already on its way into captureMessage
  // then finds either the list or null, never a deleted list.
  qInstallMessageHandler(previousHandler);
  QMutexLocker lock(&logMutex);
  delete logLines;
  logLines = nullptr;
}

QStringList LogCapture::lines() const {
  QMutexLocker lock(&logMutex);
  return logLines ? *logLines : QStringList();
}

bool LogCapture::contains(const QString& part) const {
  // lines() takes the lock and returns a copy, so the search runs unlocked. Locking here as well
  // would deadlock, as QMutex is not recursive.
  const QStringList all = lines();
  return std::any_of(all.begin(), all.end(), [&](const QString& l) { return l.contains(part); });
}

QCoro::Task<std::optional<QString>> FailingStorage::read() {
  co_return std::nullopt;
}

QCoro::Task<void> FailingStorage::write(QString) {
  throw StateError(QStringLiteral("keychain locked"));
  // Never reached, but it makes the function a coroutine, so the error is delivered when the task
  // is awaited and not thrown by the call itself.
  co_return;
}

QCoro::Task<void> FailingStorage::remove() {
  throw StateError(QStringLiteral("keychain locked"));
  co_return;
}

SupabaseOptions testOptions(SessionStorage* storage) {
  SupabaseOptions options;
  options.storage = storage;
  options.requestTimeout = scaled(std::chrono::milliseconds(1500));
  options.refreshRetryDelay = std::chrono::milliseconds(200);
  return options;
}

std::unique_ptr<SupabaseClient> clientFor(const BackendPeer& peer, SupabaseOptions options) {
  return std::make_unique<SupabaseClient>(peer.url(), peer.publishableKey(), std::move(options));
}

std::optional<Session> signIn(SupabaseClient& client, BackendPeer& peer, const QString& email) {
  auto sent = settle(client.auth().signInWithOtp(email));
  if (sent.error)
    return std::nullopt;
  // The code is read from the peer only after the request for it has succeeded.
  auto verified = settle(client.auth().verifyOtp(email, peer.lastCodeFor(email)));
  if (verified.error)
    return std::nullopt;
  return verified.value;
}

nlohmann::ordered_json parse(const QByteArray& bytes) {
  // The last argument turns exceptions off: malformed input gives a discarded value, for which
  // is_object() and is_string() are false.
  return nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

QString dump(const nlohmann::ordered_json& json) {
  return QString::fromStdString(json.dump());
}

QString text(const nlohmann::ordered_json& json) {
  return json.is_string() ? QString::fromStdString(json.get<std::string>()) : QString();
}

}  // namespace tavisor::testing
