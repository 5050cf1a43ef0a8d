// A new user's first start of the whole system: the setup guide walked from the account to
// Autopilot with the real application library, the backend and speech peers and a WAV file
// for the microphone, and the next start going straight to the dashboard.

#include "guide_walk.h"

#include <tavisor_hotkey_native/tavisor_hotkey_plugin.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;

namespace {

const QString kEmail = QStringLiteral("new@example.com");

// The cleanup's answers for the practice lines: what each box should end up holding.
const QString kList = QStringLiteral("1. Buy milk.\n2. Call mom.\n3. Book flights.");
const QString kStillThree = QStringLiteral("Let's meet at three, no wait, at four.");
const QString kFour = QStringLiteral("Let's meet at four.");
const QString kBlueBottle = QStringLiteral("We met at Blue Bottle.");
const QString kTotal = QStringLiteral("The total is $25.\nThanks.");

}  // namespace

class SetupGuideTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void aNewUserWalksTheWholeGuideAndLandsOnTheDashboard() {
    WholeSystem system;
    system.beNewUser();
    SimulatedDesktop& desktop = system.desktop;
    desktop.setMicrophoneAnswer(true);
    QVERIFY(system.start());
    Walk walk(system);

    // First start lands on the guide, at the account.
    QTRY_VERIFY2_WITH_TIMEOUT(walk.page() && walk.page()->isVisible(),
                              qPrintable(system.log->text()), 20000);
    walk.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(walk.window()));
    QTRY_COMPARE_WITH_TIMEOUT(walk.position(), QStringLiteral("Step 1 of 7"), kLimitMs);
    QTRY_COMPARE(walk.title(), QStringLiteral("Your account"));
    walk.picture(QStringLiteral("1_account"));

    // Sign up through the dialog with the code the backend mailed.
    Walk::press(walk.onPage("signUp"));
    QWidget* dialog = nullptr;
    QTRY_VERIFY((dialog = walk.window()->findChild<QWidget*>(QStringLiteral("SignInDialog"))) &&
                dialog->isVisible());
    auto* email = qobject_cast<QLineEdit*>(walk.in(dialog, "email"));
    QVERIFY(email);
    QTest::keyClicks(email, kEmail);
    auto* age = qobject_cast<QCheckBox*>(walk.in(dialog, "age"));
    QVERIFY(age);
    age->setFocus(Qt::TabFocusReason);
    QTest::keyClick(age, Qt::Key_Space);
    QVERIFY(age->isChecked());
    Walk::press(walk.in(dialog, "primary"));
    QTRY_VERIFY_WITH_TIMEOUT(!system.backend.lastCodeFor(kEmail).isEmpty(), kLimitMs);
    auto* code = qobject_cast<QLineEdit*>(walk.in(dialog, "code"));
    QTRY_VERIFY(code && code->isVisible());
    QTest::keyClicks(code, system.backend.lastCodeFor(kEmail));
    QTRY_COMPARE_WITH_TIMEOUT(walk.text("signedIn"), QStringLiteral("Signed in as ") + kEmail,
                              kLimitMs);
    QVERIFY(!system.backend.userIdFor(kEmail).isEmpty());
    QVERIFY(!walk.shows("later"));

    // The microphone, granted in the system's prompt.
    walk.next();
    QTRY_COMPARE(walk.title(), QStringLiteral("Microphone"));
    Walk::press(walk.onPage("allowMicrophone"));
    QTRY_COMPARE_WITH_TIMEOUT(walk.text("allowed"), QStringLiteral("Microphone is allowed"),
                              kLimitMs);
    QCOMPARE(desktop.microphoneRequests(), 1);

    // Accessibility is already on; the Globe key is set to do nothing through the host.
    walk.next();
    QTRY_COMPARE(walk.text("accessibilityOn"), QStringLiteral("Accessibility is on"));
    walk.next();
    QTRY_COMPARE(walk.title(), QStringLiteral("The \U0001F310 key"));
    if (!walk.text("globeStatus").contains(QStringLiteral("Do Nothing"))) {
      QTRY_VERIFY(walk.shows("setDoNothing"));
      Walk::press(walk.onPage("setDoNothing"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(walk.text("globeStatus"),
                              QStringLiteral("\U0001F310 is set to Do Nothing"), kLimitMs);

    // The check: the bars move with the WAV and a tap of fn is heard, starting no dictation.
    auto* hotkeys = system.host->findChild<TavisorHotkeyPlugin*>();
    QVERIFY(hotkeys);
    walk.next();
    QTRY_COMPARE(walk.title(), QStringLiteral("Try it"));
    QTRY_COMPARE_WITH_TIMEOUT(walk.text("voice"), QStringLiteral("We can hear you"), kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(hotkeys->recognizer().hasBinding(QStringLiteral("setup-test")) &&
                                 hotkeys->recognizer().hasBinding(QStringLiteral("dictate")),
                             kLimitMs);
    walk.picture(QStringLiteral("5_try_it_heard"));
    system.tapFn();
    QTRY_COMPARE_WITH_TIMEOUT(walk.text("key"), QStringLiteral("Fn works"), kLimitMs);
    QVERIFY(walk.shows("allSet"));
    QTest::qWait(300);
    QCOMPARE(system.speech.connectionCount(), 0);
    QVERIFY(!system.host->overlayPanel()->panel()->isVisible());
    QTRY_VERIFY(system.preferences().contains(QStringLiteral("\"onboarding.triedIt\": true")));
    walk.picture(QStringLiteral("5_try_it_done"));

    // Practice: each line dictated into its box through the real controller.
    walk.next();
    QTRY_COMPARE(walk.title(), QStringLiteral("Practice"));
    QTRY_VERIFY_WITH_TIMEOUT(!hotkeys->recognizer().hasBinding(QStringLiteral("setup-test")),
                             kLimitMs);
    auto box = [&](int i) {
      return qobject_cast<QPlainTextEdit*>(
          walk.onPage(qPrintable(QStringLiteral("box-%1").arg(i))));
    };
    // The user clicks into the window: the guide's boxes are in front.
    walk.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(walk.window()));
    QTRY_COMPARE(QApplication::focusWidget(), box(1));
    walk.dictate(kList);
    QTRY_COMPARE_WITH_TIMEOUT(box(1)->toPlainText(), kList, kLimitMs);
    QTRY_COMPARE(walk.text("success-1"), QStringLiteral("Counted items become a numbered list."));
    QCOMPARE(QApplication::focusWidget(), box(2));

    // A cleanup that kept the old time: the retry text and Clear, then again.
    walk.dictate(kStillThree);
    QTRY_COMPARE_WITH_TIMEOUT(box(2)->toPlainText(), kStillThree, kLimitMs);
    QTRY_COMPARE(walk.text("retry-2"),
                 QStringLiteral("Say \"no wait\" before the new time, then try again."));
    QCOMPARE(QApplication::focusWidget(), box(2));
    walk.picture(QStringLiteral("6_practice_retry"));
    Walk::press(walk.onPage("clear-2"));
    QCOMPARE(box(2)->toPlainText(), QString());
    QCOMPARE(QApplication::focusWidget(), box(2));
    walk.dictate(kFour);
    QTRY_COMPARE_WITH_TIMEOUT(box(2)->toPlainText(), kFour, kLimitMs);
    QCOMPARE(QApplication::focusWidget(), box(3));
    walk.dictate(kBlueBottle);
    QTRY_COMPARE_WITH_TIMEOUT(box(3)->toPlainText(), kBlueBottle, kLimitMs);
    walk.dictate(kTotal);
    QTRY_COMPARE_WITH_TIMEOUT(box(4)->toPlainText(), kTotal, kLimitMs);
    QTRY_COMPARE(walk.text("footer"), QStringLiteral("You have tried everything. Press Finish."));
    QVERIFY(!walk.shows("later"));
    QTRY_VERIFY(system.preferences().contains(QStringLiteral("\"onboarding.practised\": true")));
    walk.picture(QStringLiteral("6_practice_done"));
    // The dictations went into the guide, never to the editor behind it.
    QVERIFY(desktop.pastedText(kEditor).isEmpty());

    // Autopilot: fn with Control reaches the guide and the dictation controller alike, so a
    // command can be tried right here: it listens, and the second tap ends it.
    walk.next();
    QTRY_COMPARE(walk.title(), QStringLiteral("Autopilot"));
    QTRY_VERIFY_WITH_TIMEOUT(hotkeys->recognizer().hasBinding(QStringLiteral("setup-test")) &&
                                 hotkeys->recognizer().hasBinding(QStringLiteral("autopilot")),
                             kLimitMs);
    const int connections = system.speech.connectionCount();
    desktop.changeFlags(event_flags::secondaryFn | event_flags::control);
    desktop.changeFlags(0);
    QTRY_COMPARE_WITH_TIMEOUT(walk.text("key"), QStringLiteral("Fn + Ctrl works"), kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(system.speech.connectionCount() > connections, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(system.host->overlayPanel()->panel()->isVisible(), kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!system.speech.last().chunks.isEmpty(), kLimitMs);
    // The offscreen platform focuses the pill's panel too; a desktop leaves it with the guide.
    walk.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(walk.window()));
    desktop.changeFlags(event_flags::secondaryFn | event_flags::control);
    desktop.changeFlags(0);
    QTRY_VERIFY_WITH_TIMEOUT(
        !system.backend.journalFor(QStringLiteral("/functions/v1/autopilot")).isEmpty(), kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!system.host->overlayPanel()->panel()->isVisible(), kLimitMs);
    QCOMPARE(walk.onPage("primary")->property("text").toString(), QStringLiteral("Finish"));
    walk.picture(QStringLiteral("7_autopilot_done"));

    // Finish: the dashboard, and the next start goes straight to it.
    walk.next();
    QTRY_VERIFY_WITH_TIMEOUT(walk.window()->findChild<QWidget*>(QStringLiteral("HomePage")),
                             kLimitMs);
    QTRY_VERIFY(system.preferences().contains(QStringLiteral("\"onboarding.done\": true")));
    QVERIFY(
        system.preferences().contains(QStringLiteral("\"onboarding.autopilotIntroduced\": true")));
    system.host.reset();
    QVERIFY(system.start());
    QTRY_VERIFY2_WITH_TIMEOUT(
        system.host->mainWindow()->findChild<QWidget*>(QStringLiteral("HomePage")),
        qPrintable(system.log->text()), 20000);
    QVERIFY(!system.host->mainWindow()->findChild<QWidget*>(QStringLiteral("OnboardingPage")));
  }
};

QTEST_MAIN(SetupGuideTest)
#include "setup_guide_test.moc"
