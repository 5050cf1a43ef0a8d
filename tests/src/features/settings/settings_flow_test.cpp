// The settings and support dialogs in the main window against the backend peer, driven
// from the keyboard alone: signing out from Account, a bug report from Help and the kept
// keywords from Account, each dialog closed with Escape one at a time, focus given back.

#include "../support/support_fixture.h"
#include "app/app_router.h"
#include "features/pages/dashboard/home_page.h"
#include "features/pages/support/bug_report_dialog.h"
#include "features/pages/support/keyword_history_dialog.h"
#include "features/screens/settings/settings_dialog.h"
#include "features/state/history/history_notifier.h"
#include "features/state/personalization/word_suggestions.h"

#include "platform/ui/snack_bar.h"

#include <async/unawaited.h>
#include <router/router_view.h>

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

QString nameOf(const QWidget* w) {
  return w ? w->objectName() : QStringLiteral("(none)");
}

// A history whose file cannot be removed.
class StuckHistoryStore : public HistoryStore {
 public:
  QCoro::Task<QList<HistoryEntry>> load() override { co_return QList<HistoryEntry>(); }
  QCoro::Task<void> save(QList<HistoryEntry>) override { co_return; }
  QCoro::Task<void> clear() override {
    throw FileSystemException(QStringLiteral("read-only"));
    co_return;
  }
};

struct MainWindow {
  explicit MainWindow(SupportFixtureOptions options = {}) : f(std::move(options)) {
    router = buildRouter(*f.scope, QStringLiteral("/home"));
    auto* layout = new QHBoxLayout(f.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new RouterView(router.get(), f.window.get(), 0ms);
    layout->addWidget(view);
    QCoreApplication::processEvents();
  }
  ~MainWindow() { f.window.reset(); }

  HomePage* home() const { return f.window->findChild<HomePage*>(); }
  QString figure(const char* label) const {
    return home()->insights()->tile(QString::fromLatin1(label))->figure()->text();
  }
  QWidget* focused() const { return QApplication::focusWidget(); }
  void key(Qt::Key key) { QTest::keyClick(focused(), key); }
  // Tabs until the widget of that name has the focus.
  bool tabTo(const QString& name) {
    for (int i = 0; i < 60 && nameOf(focused()) != name; ++i)
      key(Qt::Key_Tab);
    return nameOf(focused()) == name;
  }

  SupportFixture f;
  std::unique_ptr<Router> router;
  RouterView* view = nullptr;
};

}  // namespace

class SettingsFlowTest : public QObject {
  Q_OBJECT

 private slots:
  void signsOutFromTheAccountPage() {
    SupportFixtureOptions options;
    options.preferences.insert(WordSuggestions::countsKey, QStringLiteral("{\"Lumen\":4}"));
    MainWindow w(std::move(options));
    w.f.peer->addUsage(w.f.userId, w.f.clock.now, 300, 400);
    w.f.scope->invalidate(remoteAccountDataProvider);
    QTRY_COMPARE(w.figure("Words dictated"), QStringLiteral("400 words"));
    QVERIFY(!failureOf(w.f.scope->notifier(historyProvider).add(QStringLiteral("Dear Lumen."))));
    QVERIFY(QFile::exists(w.f.historyFile));

    DialogHost* host = w.f.host();
    QVERIFY(w.tabTo(QStringLiteral("footer-account")));
    w.key(Qt::Key_Space);
    QCOMPARE(host->depth(), 1);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("nav_account"));
    QVERIFY(w.tabTo(QStringLiteral("signOut")));
    w.key(Qt::Key_Return);
    QTRY_COMPARE(host->depth(), 2);
    // The question starts on its safe answer; Tab reaches the other.
    QCOMPARE(nameOf(w.focused()), QStringLiteral("no"));
    w.key(Qt::Key_Tab);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("yes"));
    w.key(Qt::Key_Return);
    QTRY_COMPARE(host->depth(), 1);

    // Signed out: the page turns over in the open dialog, the home page behind it too, and
    // what this device kept of the account is gone.
    QTRY_VERIFY(w.f.window->findChild<QWidget*>(QStringLiteral("signIn")));
    QTRY_COMPARE(w.figure("Words dictated"), QStringLiteral("0 words"));
    QVERIFY(!w.f.connection.authService->currentUser());
    // (The device's copies go after the session, each step awaited.)
    QTRY_VERIFY(!QFile::exists(w.f.historyFile));
    QTRY_VERIFY(!w.f.preferences->containsKey(WordSuggestions::countsKey));
    QVERIFY(!w.f.session.value());
    QCOMPARE(nameOf(w.focused()), QStringLiteral("signIn"));
    w.key(Qt::Key_Escape);
    QCOMPARE(host->depth(), 0);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("footer-account"));
  }

  void aFailedSignOutIsShown() {
    SupportFixtureOptions options;
    options.history = std::make_shared<StuckHistoryStore>();
    MainWindow w(std::move(options));
    unawaited(showSettingsDialog(w.f.window.get(), *w.f.scope, SettingsSection::account),
              QStringLiteral("test"));
    QVERIFY(w.tabTo(QStringLiteral("signOut")));
    w.key(Qt::Key_Return);
    QTRY_COMPARE(w.f.host()->depth(), 2);
    w.key(Qt::Key_Tab);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("yes"));
    w.key(Qt::Key_Return);
    QTRY_COMPARE(w.f.host()->depth(), 1);
    QTRY_VERIFY(!w.f.connection.authService->currentUser());
    QTRY_VERIFY(SnackBarHost::of(w.f.window.get())->showing());
    QCOMPARE(
        SnackBarHost::of(w.f.window.get())->message(),
        QStringLiteral("Signed out, but not everything this device kept of the account could be "
                       "deleted."));
    // The page shows what is true: signed out.
    QTRY_VERIFY(w.f.window->findChild<QWidget*>(QStringLiteral("signIn")));
  }

  void reportsABugFromHelpByKeyboard() {
    MainWindow w;
    DialogHost* host = w.f.host();
    QVERIFY(w.tabTo(QStringLiteral("footer-help")));
    w.key(Qt::Key_Return);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("nav_help"));
    QVERIFY(w.tabTo(QStringLiteral("reportBug")));
    w.key(Qt::Key_Space);
    QTRY_COMPARE(host->depth(), 2);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("subject"));
    QTest::keyClicks(w.focused(), QStringLiteral("Wrong app"));
    w.key(Qt::Key_Tab);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("body"));
    QTest::keyClicks(w.focused(), QStringLiteral("Notes opened instead."));
    // Tab leaves the text for the attachment, then Cancel and Send.
    w.key(Qt::Key_Tab);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("attach"));
    w.key(Qt::Key_Tab);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("cancel"));
    w.key(Qt::Key_Tab);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("send"));
    w.key(Qt::Key_Return);
    QTRY_VERIFY(w.f.find<BugReportDialog>()->sent());
    QCOMPARE(w.f.peer->journalFor(QStringLiteral("/functions/v1/bug-report")).size(), 1);
    // Escape closes the report alone and gives the focus back to its button.
    w.key(Qt::Key_Escape);
    QCOMPARE(host->depth(), 1);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("reportBug"));
    w.key(Qt::Key_Escape);
    QCOMPARE(host->depth(), 0);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("footer-help"));
  }

  void deletesAKeywordByKeyboard() {
    MainWindow w;
    w.f.peer->addKeywordUtterance(w.f.userId, w.f.clock.now, QStringList{"Standup"});
    w.f.peer->addKeywordUtterance(w.f.userId, w.f.clock.now.addDays(-1), QStringList{"Lumen"});
    DialogHost* host = w.f.host();
    QVERIFY(w.tabTo(QStringLiteral("footer-account")));
    w.key(Qt::Key_Return);
    QVERIFY(w.tabTo(QStringLiteral("keywords")));
    w.key(Qt::Key_Return);
    QTRY_COMPARE(host->depth(), 2);
    auto* dialog = w.f.find<KeywordHistoryDialog>();
    QTRY_COMPARE(dialog->rows().size(), 2);
    QVERIFY(w.tabTo(QStringLiteral("delete")));
    QCOMPARE(w.focused(), dialog->rows().first()->deleteButton());
    w.key(Qt::Key_Return);
    QTRY_COMPARE(dialog->rows().size(), 1);
    QCOMPARE(dialog->rows().first()->findChild<PaletteLabel*>(QStringLiteral("words"))->text(),
             QStringLiteral("Lumen"));
    // Delete all, answered from the keyboard: the question first, then one dialog at a time.
    QVERIFY(w.tabTo(QStringLiteral("deleteAll")));
    w.key(Qt::Key_Space);
    QTRY_COMPARE(host->depth(), 3);
    w.key(Qt::Key_Escape);  // counts as no
    QCOMPARE(host->depth(), 2);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("deleteAll"));
    QCOMPARE(dialog->rows().size(), 1);
    w.key(Qt::Key_Escape);
    QCOMPARE(host->depth(), 1);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("keywords"));
    w.key(Qt::Key_Escape);
    QCOMPARE(host->depth(), 0);
    QCOMPARE(nameOf(w.focused()), QStringLiteral("footer-account"));
    QCOMPARE(w.f.peer->rowsOf(QStringLiteral("keyword_utterances"), w.f.userId).size(), 1u);
  }
};

QTEST_MAIN(SettingsFlowTest)
#include "settings_flow_test.moc"
