#include "platform/tray/tray_controller.h"

#include "core/logging.h"
#include "platform/window/window_controller.h"
#include "support/log_capture.h"

#include <async/wait.h>

#include <QCloseEvent>
#include <QMenu>
#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

class HostLikeWindow : public QWidget {
 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    hide();
  }
};

// The window and tray controllers as start-up wires them, over a tray without an icon.
struct Fixture {
  HostLikeWindow window;
  int terminated = 0;
  WindowFacility windowFacility{&window, [this] { ++terminated; }};
  WindowController windowController{&windowFacility};
  TrayFacility trayFacility{false, nullptr};
  TrayController tray{&trayFacility, &windowController};

  Fixture() {
    // The window hides to a tray that is there (the facility's icon is left out here).
    windowController.setTrayShown([] { return true; });
    tavisor::waitFor(windowController.initialize(), 5s);
    tavisor::waitFor(tray.initialize(), 5s);
  }

  QAction* action(const QString& text) const {
    const auto actions = trayFacility.menu()->actions();
    for (QAction* a : actions) {
      if (a->text() == text)
        return a;
    }
    return nullptr;
  }
};

QString trayLine(LogLevel level, const QString& message) {
  return formatLogLine(level, QStringLiteral("tray"), message);
}

}  // namespace

class TrayControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void initializeBuildsTheMenuIconAndTooltip() {
    LogCapture logs;
    Fixture f;

    using Kind = TrayMenuItem::Kind;
    const QList<TrayMenuItem> expected{
        {QStringLiteral("status"), Kind::normal, QStringLiteral("Idle"), false},
        TrayMenuItem::separator(),
        {QStringLiteral("settings"), Kind::normal, QStringLiteral("Settings…"), true},
        TrayMenuItem::separator(),
        {QStringLiteral("quit"), Kind::normal, QStringLiteral("Quit Tavisor"), true},
    };
    QCOMPARE(f.trayFacility.menuItems(), expected);

    // The real menu shows the same lines.
    const auto actions = f.trayFacility.menu()->actions();
    QCOMPARE(actions.size(), 5);
    QCOMPARE(actions[0]->text(), QStringLiteral("Idle"));
    QVERIFY(!actions[0]->isEnabled());
    QVERIFY(actions[1]->isSeparator());
    QCOMPARE(actions[2]->text(), QStringLiteral("Settings…"));
    QVERIFY(actions[2]->isEnabled());
    QVERIFY(actions[3]->isSeparator());
    QCOMPARE(actions[4]->text(), QStringLiteral("Quit Tavisor"));

    QCOMPARE(f.trayFacility.toolTip(), QStringLiteral("Tavisor"));
    QVERIFY(!f.trayFacility.icon().isNull());
    QVERIFY(f.trayFacility.icon().isMask());
    QVERIFY(logs.contains(trayLine(LogLevel::info, QStringLiteral("initialised"))));
  }

  void theIconIsTheShippedDrawingTintedForThePanel_data() {
    QTest::addColumn<bool>("darkAtStart");
    QTest::addColumn<bool>("darkLater");
    QTest::newRow("light panel") << false << false;
    QTest::newRow("dark panel") << true << true;
    QTest::newRow("turning dark while running") << false << true;
  }
  void theIconIsTheShippedDrawingTintedForThePanel() {
    QFETCH(bool, darkAtStart);
    QFETCH(bool, darkLater);
    const QPalette before = QGuiApplication::palette();
    const auto panel = [](bool dark) {
      QPalette palette;
      palette.setColor(QPalette::Window,
                       dark ? QColor(0x20, 0x20, 0x24) : QColor(0xEE, 0xEE, 0xEE));
      return palette;
    };
    QGuiApplication::setPalette(panel(darkAtStart));
    Fixture f;
    if (darkLater != darkAtStart)
      QGuiApplication::setPalette(panel(darkLater));
    const QIcon icon = f.trayFacility.icon();
    QGuiApplication::setPalette(before);

    for (const int size : {16, 22, 24, 32, 48})
      QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
               qPrintable(QString::number(size)));
    const QColor tint = TrayFacility::templateColour(darkLater);
    for (const int size : {16, 22, 32}) {
      const QImage shown =
          icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
      const QImage drawing =
          QImage(QStringLiteral(":/assets/tray/tray_icon_template_%1.png").arg(size))
              .convertToFormat(QImage::Format_ARGB32);
      QVERIFY(!drawing.isNull());
      QCOMPARE(shown.size(), drawing.size());
      int inked = 0;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          const QRgb pixel = shown.pixel(x, y);
          // The drawing's own shape, every pixel in the panel's colour.
          QVERIFY(qAbs(qAlpha(pixel) - qAlpha(drawing.pixel(x, y))) <= 1);
          if (qAlpha(pixel) == 255) {
            ++inked;
            QCOMPARE(QColor(pixel).rgb(), tint.rgb());
          }
        }
      }
      QVERIFY(inked > size);
    }
  }

  void statusChangesRebuildTheMenuOnlyWhenTheTextDiffers_data() {
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<int>("rebuilds");
    QTest::addColumn<QString>("shown");

    QTest::newRow("one change") << QStringList{QStringLiteral("Listening…")} << 1
                                << QStringLiteral("Listening…");
    QTest::newRow("the status it already has")
        << QStringList{QStringLiteral("Idle")} << 0 << QStringLiteral("Idle");
    QTest::newRow("same text twice")
        << QStringList{QStringLiteral("Listening…"), QStringLiteral("Listening…")} << 1
        << QStringLiteral("Listening…");
    QTest::newRow("a whole dictation")
        << QStringList{QStringLiteral("Listening…"), QStringLiteral("Processing…"),
                       QStringLiteral("Idle")}
        << 3 << QStringLiteral("Idle");
  }

  void statusChangesRebuildTheMenuOnlyWhenTheTextDiffers() {
    QFETCH(QStringList, statuses);
    QFETCH(int, rebuilds);
    QFETCH(QString, shown);
    Fixture f;
    QSignalSpy built(&f.trayFacility, &TrayFacility::menuChanged);

    for (const QString& status : statuses)
      tavisor::waitFor(f.tray.setStatus(status), 5s);

    QCOMPARE(built.count(), rebuilds);
    QCOMPARE(f.tray.status(), shown);
    const auto items = f.trayFacility.menuItems();
    QCOMPARE(items.size(), 5);
    QCOMPARE(items.first().label, shown);
    QVERIFY(!items.first().enabled);
    QCOMPARE(f.trayFacility.menu()->actions().first()->text(), shown);
    QCOMPARE(f.trayFacility.menu()->actions().size(), 5);
  }

  void settingsShowsAndFocusesTheHiddenWindow() {
    Fixture f;
    // A rebuilt menu: the click must reach the item of the menu as it is now.
    tavisor::waitFor(f.tray.setStatus(QStringLiteral("Listening…")), 5s);
    f.window.close();
    QTRY_VERIFY(!f.window.isVisible());

    QAction* settings = f.action(QStringLiteral("Settings…"));
    QVERIFY(settings);
    settings->trigger();

    QTRY_VERIFY(f.window.isVisible());
    QTRY_VERIFY(f.window.isActiveWindow());
    QCOMPARE(f.terminated, 0);
  }

  void quitEndsTheProgram() {
    LogCapture logs;
    Fixture f;
    QAction* quit = f.action(QStringLiteral("Quit Tavisor"));
    QVERIFY(quit);
    quit->trigger();

    QTRY_COMPARE(f.terminated, 1);
    QVERIFY(f.windowController.quitting());
    QVERIFY(!f.window.isVisible());
    QVERIFY(logs.contains(
        formatLogLine(LogLevel::info, QStringLiteral("window"), QStringLiteral("quitting"))));
  }

  void theStatusLineCannotBeChosen() {
    LogCapture logs;
    Fixture f;
    f.window.close();
    QTRY_VERIFY(!f.window.isVisible());
    logs.clear();

    f.trayFacility.menu()->actions().first()->trigger();
    QCoreApplication::processEvents();

    QVERIFY(!f.window.isVisible());
    QCOMPARE(f.terminated, 0);
    QVERIFY(logs.lines().isEmpty());
  }

  void anUnknownItemIsOnlyLogged() {
    LogCapture logs;
    Fixture f;
    f.tray.onTrayMenuItemClick(
        {QStringLiteral("about"), TrayMenuItem::Kind::normal, QStringLiteral("About"), true});
    QVERIFY(logs.contains(trayLine(LogLevel::debug, QStringLiteral("unhandled menu item: about"))));
    QVERIFY(f.window.isVisible());
    QCOMPARE(f.terminated, 0);
  }

  void clicksOnTheIconPopUpTheMenu_data() {
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("popsUp");
    QTest::newRow("left button") << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("right button") << int(QSystemTrayIcon::Context) << true;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << false;
    QTest::newRow("middle button") << int(QSystemTrayIcon::MiddleClick) << false;
  }

  void clicksOnTheIconPopUpTheMenu() {
    QFETCH(int, reason);
    QFETCH(bool, popsUp);
    Fixture f;
    f.trayFacility.handleActivation(static_cast<QSystemTrayIcon::ActivationReason>(reason));
    QCOMPARE(f.trayFacility.menu()->isVisible(), popsUp);
    f.trayFacility.menu()->hide();
  }
};

QTEST_MAIN(TrayControllerTest)
#include "tray_controller_test.moc"
