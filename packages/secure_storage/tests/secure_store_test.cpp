#include <async/wait.h>
#include <secure_storage/keychain_secure_store.h>
#include <secure_storage/secure_store.h>

#include <QDirIterator>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <dlfcn.h>

using namespace tavisor;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(tavisor::keychain_library::Error)

namespace {

template <typename T>
T run(QCoro::Task<T> task) {
  return tavisor::waitFor(std::move(task), 10s);
}

// Runs `task` and gives the code of the SecureStorageException it fails with, or
// "no failure" / "other failure".
template <typename T>
QString failureCodeOf(QCoro::Task<T> task) {
  try {
    run(std::move(task));
  } catch (const SecureStorageException& e) {
    return e.code();
  } catch (...) {
    return QStringLiteral("other failure");
  }
  return QStringLiteral("no failure");
}

// What a keychain outcome came to: "value", "none", or the code it failed with.
QCoro::Task<QString> outcomeOf(Future<std::optional<QString>> outcome) {
  try {
    const auto value = co_await outcome;
    co_return value ? QStringLiteral("value") : QStringLiteral("none");
  } catch (const SecureStorageException& e) {
    co_return e.code();
  }
}

// A keychain job that answers only what the test makes it answer, when it does.
struct HeldJob {
  std::function<void(const keychain_library::Answer&)> answer;

  detail::KeychainJobStart start() {
    return [this](auto answered) {
      answer = std::move(answered);
      return true;
    };
  }
};

QStringList capturedMessages;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  capturedMessages << message;
}

// Every file under `folder` whose bytes contain `needle`.
QStringList filesHolding(const QString& folder, const QByteArray& needle) {
  QStringList found;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
      found << file.fileName();
  }
  return found;
}

}  // namespace

class SecureStoreTest : public QObject {
  Q_OBJECT

 public:
  explicit SecureStoreTest(QString home) : home_(std::move(home)) {}

 private:
  QString home_;

 private slots:
  void inMemoryStoreKeepsOneItem_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing stored") << QStringList{} << false << QString();
    QTest::newRow("written") << QStringList{"write:a"} << true << "a";
    QTest::newRow("last write wins") << QStringList{"write:a", "write:b"} << true << "b";
    QTest::newRow("empty text is an item") << QStringList{"write:"} << true << "";
    QTest::newRow("removed") << QStringList{"write:a", "remove"} << false << QString();
    QTest::newRow("removing nothing") << QStringList{"remove"} << false << QString();
    QTest::newRow("written again after removal")
        << QStringList{"write:a", "remove", "write:c"} << true << "c";
  }
  void inMemoryStoreKeepsOneItem() {
    QFETCH(QStringList, steps);
    QFETCH(bool, present);
    QFETCH(QString, expected);
    InMemorySecureStore store;
    for (const auto& step : steps) {
      if (step.startsWith(QLatin1String("write:"))) {
        run(store.write(step.mid(6)));
      } else {
        run(store.remove());
      }
    }
    const auto value = run(store.read());
    QCOMPARE(value.has_value(), present);
    if (present)
      QCOMPARE(*value, expected);
  }

  void readingDoesNotConsumeTheItem() {
    InMemorySecureStore store(QStringLiteral("session"));
    QCOMPARE(run(store.read()), std::optional<QString>(QStringLiteral("session")));
    QCOMPARE(run(store.read()), std::optional<QString>(QStringLiteral("session")));
  }

  void inMemoryFailureChangesNothing() {
    InMemorySecureStore store(QStringLiteral("session"));
    store.setFailure(QStringLiteral("AccessDenied"));
    QCOMPARE(failureCodeOf(store.read()), QStringLiteral("AccessDenied"));
    QCOMPARE(failureCodeOf(store.write(QStringLiteral("other"))), QStringLiteral("AccessDenied"));
    QCOMPARE(failureCodeOf(store.remove()), QStringLiteral("AccessDenied"));
    QCOMPARE(store.value(), std::optional<QString>(QStringLiteral("session")));
    store.setFailure(std::nullopt);
    QCOMPARE(run(store.read()), std::optional<QString>(QStringLiteral("session")));
  }

  void keychainAnswerBecomesTheOutcome_data() {
    using keychain_library::Error;
    QTest::addColumn<Error>("error");
    QTest::addColumn<QString>("expected");
    QTest::newRow("done") << Error::noError << "value";
    QTest::newRow("no such item") << Error::entryNotFound << "none";
    QTest::newRow("not deleted") << Error::couldNotDeleteEntry << "CouldNotDeleteEntry";
    QTest::newRow("user said no") << Error::accessDeniedByUser << "AccessDeniedByUser";
    QTest::newRow("denied") << Error::accessDenied << "AccessDenied";
    QTest::newRow("no keychain") << Error::noBackendAvailable << "NoBackendAvailable";
    QTest::newRow("not here") << Error::notImplemented << "NotImplemented";
    QTest::newRow("other") << Error::otherError << "OtherError";
  }
  void keychainAnswerBecomesTheOutcome() {
    QFETCH(keychain_library::Error, error);
    QFETCH(QString, expected);
    HeldJob job;
    auto outcome = detail::keychainOutcome(job.start(), 5s);
    job.answer({error, QStringLiteral("value"), QStringLiteral("details")});
    QCOMPARE(run(outcomeOf(outcome)), expected);
  }

  void keychainThatNeverAnswersTimesOut() {
    HeldJob job;
    auto outcome = detail::keychainOutcome(job.start(), 20ms);
    QCOMPARE(run(outcomeOf(outcome)), QStringLiteral("Timeout"));
    // Its late answer changes nothing.
    job.answer({keychain_library::Error::noError, QStringLiteral("late"), {}});
    QCOMPARE(run(outcomeOf(outcome)), QStringLiteral("Timeout"));
  }

  void aJobThatCannotStartSaysNoKeychainIsThere() {
    auto outcome = detail::keychainOutcome([](auto) { return false; }, 5s);
    QCOMPARE(run(outcomeOf(outcome)), QStringLiteral("NoBackendAvailable"));
  }

  void keychainWithoutBackendFailsTypedAndKeepsTheSecretOutOfFiles_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("write") << "write";
    QTest::newRow("read") << "read";
    QTest::newRow("remove") << "remove";
  }
  void keychainWithoutBackendFailsTypedAndKeepsTheSecretOutOfFiles() {
    QFETCH(QString, operation);
    const QString secret = QStringLiteral("secret-") + QUuid::createUuid().toString(QUuid::Id128);
    KeychainSecureStore store(QStringLiteral("tavisor-test"), QStringLiteral("tavisor.test.item"),
                              5s);
    capturedMessages.clear();
    auto previous = qInstallMessageHandler(captureMessage);
    QString code;
    if (operation == QLatin1String("write")) {
      code = failureCodeOf(store.write(secret));
    } else if (operation == QLatin1String("read")) {
      code = failureCodeOf(store.read());
    } else {
      code = failureCodeOf(store.remove());
    }
    qInstallMessageHandler(previous);
    // There is no keychain here, and no plain-file stand-in may take its place.
    QVERIFY2(code != QLatin1String("no failure") && code != QLatin1String("other failure"),
             qPrintable(code));
    QVERIFY(code != QLatin1String("Timeout"));
    QCOMPARE(filesHolding(home_, secret.toUtf8()), QStringList());
    for (const auto& message : capturedMessages)
      QVERIFY(!message.contains(secret));
  }

  void withoutSessionBusTheKeychainLibraryIsNotAsked_data() {
    keychainWithoutBackendFailsTypedAndKeepsTheSecretOutOfFiles_data();
  }
  void withoutSessionBusTheKeychainLibraryIsNotAsked() {
    QFETCH(QString, operation);
    // This test's environment has no bus address, no bus socket and no display.
    KeychainSecureStore store(QStringLiteral("tavisor-test"), QStringLiteral("tavisor.test.item"),
                              5s);
    const QString code = operation == QLatin1String("write")  ? failureCodeOf(store.write("x"))
                         : operation == QLatin1String("read") ? failureCodeOf(store.read())
                                                              : failureCodeOf(store.remove());
    QCOMPARE(code, QStringLiteral("NoBackendAvailable"));
    // Nor has the keychain library loaded the Secret Service's client to look for one.
    QCOMPARE(::dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD), nullptr);
  }

  // A bus is what answers on its address: a display, a disabled address or a socket nobody
  // listens on is none, and the keychain library is not loaded to find that out.
  void aBusIsOnlyWhatAnswers_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("a display") << QByteArray("DISPLAY") << QByteArray(":99");
    QTest::newRow("a disabled address")
        << QByteArray("DBUS_SESSION_BUS_ADDRESS") << QByteArray("disabled:");
    QTest::newRow("a socket nobody listens on")
        << QByteArray("DBUS_SESSION_BUS_ADDRESS")
        << QByteArray("unix:path=/nonexistent/tavisor-test-bus");
    QTest::newRow("an abstract socket nobody listens on")
        << QByteArray("DBUS_SESSION_BUS_ADDRESS")
        << QByteArray("unix:abstract=/tmp/tavisor-test-no-bus,guid=0");
  }
  void aBusIsOnlyWhatAnswers() {
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    qputenv(variable.constData(), value);
    KeychainSecureStore store(QStringLiteral("tavisor-test"), QStringLiteral("tavisor.test.item"),
                              5s);
    const QString code = failureCodeOf(store.read());
    qunsetenv(variable.constData());
    QCOMPARE(code, QStringLiteral("NoBackendAvailable"));
    QCOMPARE(::dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD), nullptr);
  }

  // The keychain library is loaded, in its module, by the first job that needs it, and not
  // before (the last test here: the library's own clients stay loaded after it). Here (KDE's
  // desktop, no bus to find a wallet on) its jobs fail with a code, and the plain-file stand-in it
  // offers stays off.
  void theLibrarysJobsRunInItsModuleAndNeverFallBackToAFile() {
    QCOMPARE(::dlopen("libqt6keychain.so.1", RTLD_LAZY | RTLD_NOLOAD), nullptr);
    const QString secret = QStringLiteral("secret-") + QUuid::createUuid().toString(QUuid::Id128);
    using keychain_library::Operation;
    for (const Operation operation : {Operation::write, Operation::read, Operation::remove}) {
      const QString code = run(
          outcomeOf(detail::keychainLibraryJob(operation, QStringLiteral("tavisor-test"),
                                               QStringLiteral("tavisor.test.item"), secret, 5s)));
      QVERIFY2(code != QLatin1String("value") && code != QLatin1String("none") &&
                   code != QLatin1String("Timeout"),
               qPrintable(code));
    }
    QVERIFY(::dlopen("libqt6keychain.so.1", RTLD_LAZY | RTLD_NOLOAD) != nullptr);
    QCOMPARE(filesHolding(home_, secret.toUtf8()), QStringList());
  }
};

int main(int argc, char** argv) {
  // Keep the test away from any keychain the user may have running: no session bus, no
  // display to start one on, and a home of its own that the test checks for plain files.
  QTemporaryDir home;
  if (!home.isValid())
    return 1;
  for (const char* name :
       {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
        "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
    qunsetenv(name);
  }
  // On this backend qtkeychain falls back to a plain file when asked to and the wallet
  // cannot be reached, so the test sees whether that fallback really stays off.
  qputenv("XDG_CURRENT_DESKTOP", "KDE");
  qputenv("KDE_SESSION_VERSION", "5");
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
  qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
  QCoreApplication app(argc, argv);
  detail::setKeychainLibraryModulePath(QStringLiteral(TAVISOR_KEYCHAIN_LIBRARY_MODULE));
  SecureStoreTest test(home.path());
  return QTest::qExec(&test, argc, argv);
}

#include "secure_store_test.moc"
