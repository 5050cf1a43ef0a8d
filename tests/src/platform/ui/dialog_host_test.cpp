#include "platform/ui/dialog_host.h"
#include "platform/ui/snack_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace tavisor;

namespace {

QWidget* makePanel(const QString& name) {
  auto* panel = new QWidget;
  panel->setObjectName(name);
  auto* layout = new QVBoxLayout(panel);
  auto* field = new QLineEdit(panel);
  field->setObjectName(name + QStringLiteral(".field"));
  auto* button = new QPushButton(QStringLiteral("OK"), panel);
  button->setObjectName(name + QStringLiteral(".button"));
  layout->addWidget(field);
  layout->addWidget(button);
  panel->setFixedSize(200, 120);
  return panel;
}

}  // namespace

class DialogHostTest : public QObject {
  Q_OBJECT

 private slots:
  void barrierClickClosesOnlyDismissibleDialogs() {
    QWidget window;
    window.resize(600, 400);
    window.show();
    auto* page = new QLineEdit(&window);
    DialogHost* host = DialogHost::of(&window);
    QCOMPARE(DialogHost::of(page), host);

    QWidget* fixed = makePanel(QStringLiteral("fixed"));
    host->open(fixed, false);
    QCOMPARE(host->geometry(), window.rect());
    QCOMPARE(fixed->geometry().center(), window.rect().center());
    QTest::mouseClick(host, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(host->top(), fixed);

    QWidget* nested = makePanel(QStringLiteral("nested"));
    QSignalSpy closed(host, &DialogHost::closed);
    host->open(nested, true);
    QCOMPARE(host->depth(), 2);
    QTest::mouseClick(host, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(closed.size(), 1);
    QCOMPARE(host->top(), fixed);
    QVERIFY(host->isVisible());
  }

  // The window keeps its size: the panel follows its content alone.
  void aPanelGrowsAndShrinksWithItsContent() {
    QWidget window;
    window.resize(600, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* panel = new QWidget;
    panel->setFixedWidth(300);
    auto* layout = new QVBoxLayout(panel);
    auto* field = new QLineEdit(panel);
    field->setMinimumHeight(40);
    auto* note =
        new QLabel(QStringLiteral("A line that appears later and wraps. ").repeated(5), panel);
    note->setWordWrap(true);
    note->hide();
    layout->addWidget(field);
    layout->addWidget(note);
    DialogHost* host = DialogHost::of(&window);
    host->open(panel, false);
    QCoreApplication::processEvents();
    const int before = panel->height();
    QVERIFY(field->height() >= 40);

    note->show();
    QTRY_VERIFY(panel->height() > before);
    QVERIFY(panel->height() >= panel->heightForWidth(300));
    QVERIFY(note->height() >= note->heightForWidth(note->width()));
    QVERIFY(field->height() >= 40);
    QCOMPARE(panel->geometry().center().y(), window.rect().center().y());

    note->hide();
    QTRY_COMPARE(panel->height(), before);
  }

  void tabStaysInTheTopPanelAndEscapeCloses() {
    QWidget window;
    window.resize(600, 400);
    auto* page = new QLineEdit(&window);
    window.show();
    page->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    DialogHost* host = DialogHost::of(&window);
    QWidget* panel = makePanel(QStringLiteral("p"));
    host->open(panel, false);
    QVERIFY(panel->isAncestorOf(QApplication::focusWidget()));
    for (int i = 0; i < 5; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QVERIFY(panel->isAncestorOf(QApplication::focusWidget()));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QVERIFY(panel->isAncestorOf(QApplication::focusWidget()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(host->depth(), 0);
    QVERIFY(!host->isVisible());
    QCOMPARE(QApplication::focusWidget(), page);
  }

  // A dialog over a dialog: a click anywhere beneath the top panel, on the lower panel's
  // controls or the page's, reaches nothing there; both layers beneath are dimmed.
  void everythingBeneathTheTopPanelIsInert() {
    QWidget window;
    window.resize(600, 400);
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(Qt::white));
    auto* pageButton = new QPushButton(QStringLiteral("Sign out"), &window);
    pageButton->setGeometry(10, 10, 120, 30);
    QSignalSpy pageClicked(pageButton, &QPushButton::clicked);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    DialogHost* host = DialogHost::of(&window);
    // The lower panel is wide; its button lies where the top panel does not.
    auto* lower = new QWidget;
    lower->setAutoFillBackground(true);
    lower->setPalette(QPalette(Qt::white));
    lower->setFixedSize(500, 300);
    auto* lowerButton = new QPushButton(QStringLiteral("Account"), lower);
    lowerButton->setGeometry(10, 10, 120, 30);
    QSignalSpy lowerClicked(lowerButton, &QPushButton::clicked);
    host->open(lower, true);
    QWidget* top = makePanel(QStringLiteral("top"));
    host->open(top, false);
    QVERIFY(window.grab().toImage().pixelColor(300, 200).isValid());

    // Clicked as a user does: through the window, at the controls' places.
    const auto clickAt = [&](QWidget* target) {
      const QPoint at = target->mapTo(&window, target->rect().center());
      QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
    };
    clickAt(lowerButton);
    clickAt(pageButton);
    QCOMPARE(lowerClicked.size(), 0);
    QCOMPARE(pageClicked.size(), 0);
    // The top panel is not dismissible, and the lower one's barrier cannot be reached.
    QCOMPARE(host->depth(), 2);
    QCOMPARE(host->top(), top);
    QVERIFY(top->isAncestorOf(QApplication::focusWidget()));

    // Dimmed: the lower panel under one barrier, the page under two.
    const QImage seen = window.grab().toImage();
    const QPoint onLower = lower->mapTo(&window, QPoint(250, 280));
    QCOMPARE(seen.pixelColor(onLower).red(), qRound(255 * 0.45));
    QCOMPARE(seen.pixelColor(595, 395).red(), qRound(qRound(255 * 0.45) * 0.45));

    // With the top one closed, the lower panel answers again and the page still does not.
    host->close(top);
    clickAt(lowerButton);
    QCOMPARE(lowerClicked.size(), 1);
    clickAt(pageButton);
    QCOMPARE(pageClicked.size(), 0);
    QCOMPARE(host->depth(), 0);  // that click met the lower panel's barrier
  }

  // The control that had the focus goes away (the button that deleted the list): the focus
  // stays in the panel, so that Escape still closes it.
  void theFocusStaysInThePanelWhenItsControlGoes_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("hidden") << "hidden";
    QTest::newRow("disabled") << "disabled";
    QTest::newRow("deleted") << "deleted";
  }
  void theFocusStaysInThePanelWhenItsControlGoes() {
    QFETCH(QString, how);
    QWidget window;
    window.resize(600, 400);
    auto* page = new QLineEdit(&window);
    window.show();
    page->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    DialogHost* host = DialogHost::of(&window);
    QWidget* panel = makePanel(QStringLiteral("d"));
    host->open(panel, false);
    auto* button = panel->findChild<QPushButton*>();
    button->setFocus();
    QCOMPARE(QApplication::focusWidget(), button);
    if (how == QLatin1String("hidden"))
      button->hide();
    else if (how == QLatin1String("disabled"))
      button->setEnabled(false);
    else
      delete button;
    QTRY_VERIFY(panel->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(host->depth(), 0);
  }

  // Tab to a control below the fold of a panel's scrolling page brings it into view, also
  // from outside the page (Shift+Tab from the close button to the page's last field).
  void tabBringsTheControlIntoView() {
    QWidget window;
    window.resize(600, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* panel = new QWidget;
    panel->setFixedSize(300, 240);
    auto* outer = new QVBoxLayout(panel);
    auto* closeButton = new QPushButton(QStringLiteral("Close"), panel);
    outer->addWidget(closeButton);
    auto* area = new QScrollArea(panel);
    area->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(area);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    QList<QPushButton*> fields;
    for (int i = 0; i < 12; ++i) {
      fields << new QPushButton(QStringLiteral("Row %1").arg(i), content);
      fields.last()->setMinimumHeight(40);
      layout->addWidget(fields.last());
    }
    area->setWidget(content);
    area->setWidgetResizable(true);
    DialogHost* host = DialogHost::of(&window);
    host->open(panel, false);
    const auto inView = [&](QWidget* field) {
      const QRect shown(field->mapTo(area->viewport(), QPoint()), field->size());
      return area->viewport()->rect().contains(shown);
    };
    // Laid out as the user sees it: the page runs past the fold.
    QTRY_VERIFY(content->height() > 2 * area->viewport()->height());
    closeButton->setFocus();
    QTest::keyClick(closeButton, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), fields.last());
    QVERIFY(inView(fields.last()));
    QTest::keyClick(fields.last(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), closeButton);
    for (int i = 0; i < fields.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), fields[i]);
      QVERIFY2(inView(fields[i]), qPrintable(QString::number(i)));
    }
  }

  void execCompletesWhenThePanelCloses_data() {
    QTest::addColumn<bool>("windowGoes");
    QTest::newRow("closed") << false;
    // Left waiting, the coroutine would never be freed.
    QTest::newRow("the window goes without a close") << true;
  }
  void execCompletesWhenThePanelCloses() {
    QFETCH(bool, windowGoes);
    auto window = std::make_unique<QWidget>();
    window->resize(400, 300);
    DialogHost* host = DialogHost::of(window.get());
    QWidget* panel = makePanel(QStringLiteral("e"));
    bool done = false;
    // Named, so that the captures outlive the suspended coroutine.
    auto body = [&]() -> QCoro::Task<> {
      co_await host->exec(panel, false);
      done = true;
    };
    auto task = body();
    QVERIFY(!done);
    if (windowGoes)
      window.reset();
    else
      host->close(panel);
    QTRY_VERIFY(done);
  }

  void snackBarShowsPlainTextAndHides() {
    QWidget window;
    window.resize(600, 400);
    window.show();
    SnackBarHost* bar = SnackBarHost::of(&window);
    QCOMPARE(SnackBarHost::of(&window), bar);
    bar->setDuration(std::chrono::milliseconds(30));
    bar->show(QStringLiteral("<b>saved</b>"));
    QVERIFY(bar->showing());
    QCOMPARE(bar->message(), QStringLiteral("<b>saved</b>"));
    QVERIFY(window.rect().contains(bar->geometry()));
    QTRY_VERIFY(!bar->showing());
  }
};

QTEST_MAIN(DialogHostTest)
#include "dialog_host_test.moc"
