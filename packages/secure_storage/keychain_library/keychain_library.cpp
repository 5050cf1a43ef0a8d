// The keychain-library module: qtkeychain's jobs behind the contract of
// keychain_library_module.h, loaded by the keychain store when an operation is the library's.
#include "secure_storage/keychain_library_module.h"

#include <qt6keychain/keychain.h>

namespace tavisor::keychain_library {
namespace {

static_assert(int(Error::noError) == QKeychain::NoError);
static_assert(int(Error::entryNotFound) == QKeychain::EntryNotFound);
static_assert(int(Error::couldNotDeleteEntry) == QKeychain::CouldNotDeleteEntry);
static_assert(int(Error::accessDeniedByUser) == QKeychain::AccessDeniedByUser);
static_assert(int(Error::accessDenied) == QKeychain::AccessDenied);
static_assert(int(Error::noBackendAvailable) == QKeychain::NoBackendAvailable);
static_assert(int(Error::notImplemented) == QKeychain::NotImplemented);
static_assert(int(Error::otherError) == QKeychain::OtherError);

QKeychain::Job* newJob(Operation operation, const QString& service, const QString& text) {
  switch (operation) {
    case Operation::read:
      return new QKeychain::ReadPasswordJob(service);
    case Operation::write: {
      auto* job = new QKeychain::WritePasswordJob(service);
      job->setTextData(text);
      return job;
    }
    case Operation::remove:
      break;
  }
  return new QKeychain::DeletePasswordJob(service);
}

void start(Operation operation, const QString& service, const QString& key, const QString& text,
           std::function<void(const Answer&)> answered) {
  QKeychain::Job* job = newJob(operation, service, text);
  job->setKey(key);
  job->setAutoDelete(true);
  // The secret must never land in a plain file, whatever the platform offers.
  job->setInsecureFallback(false);
  // The text is taken while the job still exists: it deletes itself right after.
  QObject::connect(
      job, &QKeychain::Job::finished, job, [answered = std::move(answered)](QKeychain::Job* done) {
        const auto* reading = qobject_cast<QKeychain::ReadPasswordJob*>(done);
        answered(Answer{Error(done->error()), reading ? reading->textData() : QString(),
                        done->errorString()});
      });
  job->start();
}

const Module kModule{kVersion, &start};

}  // namespace
}  // namespace tavisor::keychain_library

extern "C" __attribute__((visibility("default"))) const tavisor::keychain_library::Module*
tavisorKeychainLibrary() {
  return &tavisor::keychain_library::kModule;
}
