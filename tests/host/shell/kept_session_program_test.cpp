// The real program keeps its session in the desktop's Secret Service: across a restart
// through a keyring of the test's own, and, on a desktop without one, for the run only,
// which it says once.

#include <async/wait.h>
#include <keyring/private_session_bus.h>
#include <peers/backend/backend_peer.h>
#include <secure_storage/keychain_secure_store.h>

#include "host/support/program_process.h"

#include <QDir>
#include <QProcess>
#include <QtTest>
#include <nlohmann/json.hpp>

using namespace tavisor;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// The program's own item for the session.
const QString kSessionService = QStringLiteral("io.pemro.tavisor");
const QString kSessionKey = QStringLiteral("tavisor.supabase.session");
const QString kNotKept = QStringLiteral("the session will not be kept");
constexpr int kLimitMs = 20000;

QString textAt(const Json& json, const char* key) {
  if (!json.is_object() || !json.contains(key) || !json[key].is_string())
    return {};
  return QString::fromStdString(json[key].get<std::string>());
}

// The session the program keeps in the keyring, as JSON (discarded when there is none).
Json keptSession() {
  const auto text = tavisor::waitFor(KeychainSecureStore(kSessionService, kSessionKey).read(), 10s);
  return text ? Json::parse(text->toStdString(), nullptr, false) : Json();
}

// Whether the peer was asked for a new session with `refreshToken`.
bool refreshedWith(const BackendPeer& peer, const QString& refreshToken) {
  for (const PeerRequest& request : peer.journalFor(QStringLiteral("/auth/v1/token"))) {
    if (request.queryValue(QStringLiteral("grant_type")) == QStringLiteral("refresh_token") &&
        textAt(request.json(), "refresh_token") == refreshToken) {
      return true;
    }
  }
  return false;
}

// The program with the start-up overrides pointing it at the backend peer.
class Program : public testing::ProgramProcess {
 public:
  Program(QProcessEnvironment env, const BackendPeer& peer)
      : ProgramProcess(withOverrides(std::move(env), peer)) {}

 private:
  static QProcessEnvironment withOverrides(QProcessEnvironment env, const BackendPeer& peer) {
    const Json overrides{{"backendUrl", peer.url().toString().toStdString()},
                         {"publishableKey", peer.publishableKey().toStdString()}};
    env.insert(QStringLiteral("TAVISOR_STARTUP_OVERRIDES"),
               QString::fromStdString(overrides.dump()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
  }
};

}  // namespace

class KeptSessionProgramTest : public QObject {
  Q_OBJECT

 public:
  KeptSessionProgramTest(testing::PrivateSessionBus& keyring, QString skip, QString failure)
      : keyring_(keyring), skip_(std::move(skip)), failure_(std::move(failure)) {}

 private:
  testing::PrivateSessionBus& keyring_;
  QString skip_;
  QString failure_;

 private slots:
  void initTestCase() {
    QVERIFY2(QFileInfo(testing::ProgramProcess::path()).isExecutable(),
             qPrintable(testing::ProgramProcess::path()));
  }

  void init() {
    if (!skip_.isEmpty())
      QSKIP(qPrintable(skip_));
    QVERIFY2(failure_.isEmpty(), qPrintable(failure_));
  }

  void sessionIsKeptAcrossARestart() {
    BackendPeer peer;
    QVERIFY(peer.listen());
    // Every start finds the access token inside its refresh margin and trades the refresh
    // token it read for a new session; a spent refresh token is refused at once. So each run
    // shows, by the token it spends, which session the run before it left in the keyring.
    peer.setAccessTokenLifetime(30s);
    peer.setRefreshReuseInterval(0s);
    const QString ada = peer.createUser(QStringLiteral("ada@example.com"));
    const Json granted = peer.createSession(ada);
    tavisor::waitFor(KeychainSecureStore(kSessionService, kSessionKey)
                         .write(QString::fromStdString(granted.dump())),
                     10s);
    QString refreshToken = textAt(granted, "refresh_token");
    QVERIFY(!refreshToken.isEmpty());

    for (const char* run : {"first run", "after a restart"}) {
      peer.clearJournal();
      Program program(keyring_.environment(), peer);
      QVERIFY2(program.started(), run);
      QTRY_VERIFY2_WITH_TIMEOUT(refreshedWith(peer, refreshToken), run, kLimitMs);
      // The new session replaces the spent one in the keyring.
      QTRY_VERIFY2_WITH_TIMEOUT(textAt(keptSession(), "refresh_token") != refreshToken, run,
                                kLimitMs);
      QVERIFY2(program.running(), run);
      program.quit();
      QTRY_VERIFY_WITH_TIMEOUT(program.ended(), kLimitMs);
      QVERIFY2(program.quitCleanly(), qPrintable(program.ending()));
      // What it left behind is the next run's to spend.
      const Json kept = keptSession();
      const QString next = textAt(kept, "refresh_token");
      QVERIFY2(!next.isEmpty() && next != refreshToken, run);
      QCOMPARE(textAt(kept["user"], "id"), ada);
      QCOMPARE(program.errorLinesWith(kNotKept), QStringList());
      QCOMPARE(program.lineOutOfFormat(), QString());
      refreshToken = next;
    }
    // One session all along, never a new sign-in.
    QCOMPARE(peer.sessionCount(ada), 1);
    QVERIFY(peer.journalFor(QStringLiteral("/auth/v1/otp")).isEmpty());
    tavisor::waitFor(KeychainSecureStore(kSessionService, kSessionKey).remove(), 10s);
  }

  // A keyring that takes the read of the session and never answers (locked, waiting on its
  // unlock prompt, or hung) holds nothing back: the window shows its page long before the
  // keychain's own limit of 30 s, and the program quits as it should.
  void aKeyringThatNeverAnswersHoldsNoWindowBack() {
    testing::PrivateSessionBus bus;
    const QString why = bus.start();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    bus.setSecretServiceAnswers(false);
    BackendPeer peer;
    QVERIFY(peer.listen());
    QProcessEnvironment env = bus.environment();
    env.insert(QStringLiteral("TAVISOR_FIRST_PAINT_PROBE"), QStringLiteral("1"));

    Program program(env, peer);
    QVERIFY(program.started());
    QTRY_VERIFY2_WITH_TIMEOUT(program.output().contains("painted\n"), qPrintable(program.ending()),
                              kLimitMs);
    QVERIFY(program.running());
    // The read was still waiting: it neither failed nor found no keychain.
    QCOMPARE(program.errorLinesWith(QStringLiteral("stored session")), QStringList());
    QCOMPARE(program.errorLinesWith(kNotKept), QStringList());
    program.quit();
    QTRY_VERIFY_WITH_TIMEOUT(program.ended(), kLimitMs);
    QVERIFY2(program.quitCleanly(), qPrintable(program.ending()));
  }

  void withoutSecretServiceItSaysSoOnceAndGoesOn_data() {
    QTest::addColumn<bool>("sessionBus");
    QTest::newRow("no session bus") << false;
    QTest::newRow("a bus without a Secret Service") << true;
  }
  void withoutSecretServiceItSaysSoOnceAndGoesOn() {
    QFETCH(bool, sessionBus);
    testing::PrivateSessionBus bus(testing::PrivateSessionBus::Secrets::none);
    const QString why = bus.start();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QProcessEnvironment env = bus.environment();
    // Nothing to start a bus on, either.
    env.remove(QStringLiteral("DISPLAY"));
    if (!sessionBus)
      env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    BackendPeer peer;
    QVERIFY(peer.listen());

    Program program(env, peer);
    QVERIFY(program.started());
    QTRY_VERIFY_WITH_TIMEOUT(!program.errorLinesWith(kNotKept).isEmpty(), kLimitMs);
    // And it goes on: still up a while later, and it quits as it should.
    QTest::qWait(1000);
    QVERIFY(program.running());
    program.quit();
    QTRY_VERIFY_WITH_TIMEOUT(program.ended(), kLimitMs);
    QVERIFY2(program.quitCleanly(), qPrintable(program.ending()));
    QCOMPARE(program.errorLinesWith(kNotKept).size(), 1);
    QCOMPARE(program.lineOutOfFormat(), QString());
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::PrivateSessionBus keyring;
  // The test reads and seeds the program's item in the same keyring.
  const auto [skip, failure] = keyring.startForThisProcess();
  KeptSessionProgramTest test(keyring, skip, failure);
  return QTest::qExec(&test, argc, argv);
}

#include "kept_session_program_test.moc"
