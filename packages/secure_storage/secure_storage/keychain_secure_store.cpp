#include "secure_storage/keychain_secure_store.h"

#include <QTimer>

namespace tavisor {

namespace detail {

Future<std::optional<QString>> keychainOutcome(QKeychain::Job* job,
                                               std::chrono::milliseconds limit) {
  Completer<std::optional<QString>> outcome;
  // The text is taken while the job still exists: it deletes itself right after.
  QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job* done) mutable {
    switch (done->error()) {
      case QKeychain::NoError: {
        const auto* reading = qobject_cast<QKeychain::ReadPasswordJob*>(done);
        outcome.complete(reading ? reading->textData() : QString());
        break;
      }
      case QKeychain::EntryNotFound:
        outcome.complete(std::nullopt);
        break;
      default:
        outcome.completeError(SecureStorageException(KeychainSecureStore::errorName(done->error()),
                                                     done->errorString()));
    }
  });
  QTimer::singleShot(limit, job, [outcome]() mutable {
    outcome.completeError(SecureStorageException(QStringLiteral("Timeout"),
                                                 QStringLiteral("the keychain did not answer")));
  });
  return outcome.future();
}

}  // namespace detail

namespace {

template <typename Job>
Job* newJob(const QString& service, const QString& key) {
  auto* job = new Job(service);
  job->setKey(key);
  job->setAutoDelete(true);
  // The secret must never land in a plain file, whatever the platform offers.
  job->setInsecureFallback(false);
  return job;
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service, QString key,
                                         std::chrono::milliseconds limit)
    : service_(std::move(service)), key_(std::move(key)), limit_(limit) {}

QString KeychainSecureStore::errorName(QKeychain::Error error) {
  switch (error) {
    case QKeychain::NoError:
      return QStringLiteral("NoError");
    case QKeychain::EntryNotFound:
      return QStringLiteral("EntryNotFound");
    case QKeychain::CouldNotDeleteEntry:
      return QStringLiteral("CouldNotDeleteEntry");
    case QKeychain::AccessDeniedByUser:
      return QStringLiteral("AccessDeniedByUser");
    case QKeychain::AccessDenied:
      return QStringLiteral("AccessDenied");
    case QKeychain::NoBackendAvailable:
      return QStringLiteral("NoBackendAvailable");
    case QKeychain::NotImplemented:
      return QStringLiteral("NotImplemented");
    case QKeychain::OtherError:
      break;
  }
  return QStringLiteral("OtherError");
}

// The coroutines below never touch `this` after their first await: the store may be gone
// by the time the keychain answers.

QCoro::Task<std::optional<QString>> KeychainSecureStore::read() {
  auto* job = newJob<QKeychain::ReadPasswordJob>(service_, key_);
  auto outcome = detail::keychainOutcome(job, limit_);
  job->start();
  co_return co_await outcome;
}

QCoro::Task<void> KeychainSecureStore::write(QString value) {
  auto* job = newJob<QKeychain::WritePasswordJob>(service_, key_);
  job->setTextData(value);
  auto outcome = detail::keychainOutcome(job, limit_);
  job->start();
  const auto written = co_await outcome;
  // A write that reports the item missing did not write it.
  if (!written) {
    throw SecureStorageException(QStringLiteral("EntryNotFound"),
                                 QStringLiteral("the keychain lost the item being written"));
  }
}

QCoro::Task<void> KeychainSecureStore::remove() {
  auto* job = newJob<QKeychain::DeletePasswordJob>(service_, key_);
  auto outcome = detail::keychainOutcome(job, limit_);
  job->start();
  co_await outcome;
}

}  // namespace tavisor
