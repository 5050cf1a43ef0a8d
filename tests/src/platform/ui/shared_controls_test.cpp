/*
 * Tests the shared widgets and the palette behind them: which palette a widget finds, how palettes
 * blend, whether accent text has enough contrast, and how the controls paint, take keys and report
 * changes. Most tests install a palette on a plain root widget and then read a control's state or
 * search its rendered pixels for a colour. Where focus or a popup matters, the window is shown
 * first and the test waits for it, since Qt gives neither to a hidden window.
 */
#include "platform/ui/shared_controls.h"
#include "platform/ui/icons.h"
#include "platform/ui/tavisor_palette.h"
#include "support/contrast.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>

using namespace tavisor;

namespace {

// Paints a widget without showing it. The size hint is raised to at least 40 each way, so a hint
// of 100 by 24 gives 100 by 40. The transparent fill keeps uninitialised pixels from passing for
// paint.
QImage render(QWidget& widget) {
  widget.resize(widget.sizeHint().expandedTo(QSize(40, 40)));
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  widget.render(&image);
  return image;
}

// The colour is a pointer to a member, so one entry serves the light and the dark palette alike.
struct Ground {
  const char* name;
  QColor TavisorPalette::*colour;
};
constexpr Ground kGrounds[] = {{"card", &TavisorPalette::card},
                               {"window", &TavisorPalette::window},
                               {"surface", &TavisorPalette::surface},
                               {"sidebar", &TavisorPalette::sidebar}};

}  // namespace

class SharedControlsTest : public QObject {
  Q_OBJECT

 private slots:
  // The steps build on each other: with nothing installed the child gets dark, then the root's
  // palette reaches it, then its own wins.
  void paletteComesFromTheNearestAncestorElseDark() {
    QWidget root;
    auto* child = new QWidget(&root);
    QCOMPARE(tavisorPalette(child), TavisorPalette::dark());
    installTavisorPalette(&root, TavisorPalette::light());
    QCOMPARE(tavisorPalette(child), TavisorPalette::light());
    installTavisorPalette(child, TavisorPalette::dark());
    QCOMPARE(tavisorPalette(child), TavisorPalette::dark());
    // A palette installed on the child must not leak up to its parent.
    QCOMPARE(tavisorPalette(&root), TavisorPalette::light());
  }

  void lerpMeetsBothEnds() {
    const auto& a = TavisorPalette::light();
    const auto& b = TavisorPalette::dark();
    QCOMPARE(a.lerp(b, 0), a);
    QCOMPARE(a.lerp(b, 1), b);
    // With nothing to blend towards, the palette comes back unchanged even at the halfway point.
    QCOMPARE(a.lerp(std::nullopt, 0.5), a);
    const TavisorPalette mid = a.lerp(b, 0.5);
    QCOMPARE(mid.heat[4], lerpColor(a.heat[4], b.heat[4], 0.5));
    // Halfway must differ from both ends, which a lerp that merely picked one of them would fail.
    QVERIFY(mid.window != a.window && mid.window != b.window);
  }

  // Links and quoted words in the accent are read on cards, pages and panels alike.
  void accentTextReadsOnEveryGround_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("ground");
    // Two palettes on four grounds give eight rows. The row carries an index into kGrounds, which
    // the test uses to read the colour from its palette.
    for (bool dark : {false, true})
      for (int i = 0; i < int(std::size(kGrounds)); ++i)
        QTest::addRow("%s on %s", dark ? "dark" : "light", kGrounds[i].name) << dark << i;
  }

  void accentTextReadsOnEveryGround() {
    QFETCH(bool, dark);
    QFETCH(int, ground);
    const TavisorPalette& p = dark ? TavisorPalette::dark() : TavisorPalette::light();
    const double ratio = testing::contrastRatio(p.accentText, p.*kGrounds[ground].colour);
    // 4.5 to 1 is the contrast WCAG level AA asks of normal-size text. A failure prints the ratio
    // reached.
    QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio, 'f', 2)));
  }

  void metricJoinsPairs_data() {
    QTest::addColumn<Metric::Pairs>("pairs");
    QTest::addColumn<QString>("text");
    QTest::newRow("value and unit pairs")
        << Metric::Pairs{{"12", "min"}, {"30", "s"}} << QStringLiteral("12 min 30 s");
    QTest::newRow("empty unit leaves no blank") << Metric::Pairs{{"7", ""}} << QStringLiteral("7");
    // An empty unit brings no separator of its own, so there is one blank between 1 and 2, not
    // two.
    QTest::newRow("empty unit between pairs")
        << Metric::Pairs{{"1", ""}, {"2", "s"}} << QStringLiteral("1 2 s");
    QTest::newRow("nothing") << Metric::Pairs{} << QString();
  }

  void metricJoinsPairs() {
    QFETCH(Metric::Pairs, pairs);
    QFETCH(QString, text);
    Metric metric(pairs);
    QCOMPARE(metric.text(), text);
  }

  // A null action leaves the button disabled; giving it one later enables it without building it
  // anew.
  void pillButtonWithoutActionIsDisabledAndMuted() {
    QWidget root;
    installTavisorPalette(&root, TavisorPalette::light());
    auto* button = new PillButton(QStringLiteral("HIIIIH"), nullptr, std::nullopt, true, &root);
    QVERIFY(!button->isEnabled());
    const QImage image = render(*button);
    // The label is drawn in muted somewhere on the chip (stems cover whole pixels).
    bool muted = false;
    const QColor want = TavisorPalette::light().muted;
    for (int y = 0; y < image.height() && !muted; ++y) {
      for (int x = 0; x < image.width() && !muted; ++x) {
        const QColor c = image.pixelColor(x, y);
        // Each channel may be off by less than 14, which leaves room for blending at the edges of
        // the letters. The search stops at the first match.
        muted = std::abs(c.red() - want.red()) < 14 && std::abs(c.green() - want.green()) < 14 &&
                std::abs(c.blue() - want.blue()) < 14;
      }
    }
    QVERIFY(muted);

    int presses = 0;
    button->setOnPress([&] { ++presses; });
    QVERIFY(button->isEnabled());
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(presses, 1);
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
    // Return and the keypad's Enter each add a press to the one from Space. Enter arrives with the
    // keypad modifier, which must not count as a shortcut's modifier.
    QCOMPARE(presses, 3);
    // Return with a modifier is someone else's shortcut.
    QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(presses, 3);
    // Taking the action away again leaves Return without effect, so the count stays at 3.
    button->setOnPress(nullptr);
    QTest::keyClick(button, Qt::Key_Return);
    QCOMPARE(presses, 3);
  }

  void theFocusRingShowsForTheKeyboardOnly() {
    QWidget root;
    installTavisorPalette(&root, TavisorPalette::light());
    auto* layout = new QHBoxLayout(&root);
    auto* first = new PillButton(QStringLiteral("One"), [] {});
    auto* second = new IconButton(Icon::help, QStringLiteral("Help"), [] {});
    auto* link = new LinkButton(QStringLiteral("Two"), &TavisorPalette::muted, QFont(), [] {});
    // Children join the root in this order, and Qt's default Tab order follows it: Tab leads from
    // the help button to the link, Backtab leads back.
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(link);
    root.show();
    // A widget has keyboard focus only in the active window, so hasFocus below would fail without
    // this wait.
    QVERIFY(QTest::qWaitForWindowActive(&root));
    QTest::mouseClick(second, Qt::LeftButton);
    QVERIFY(second->hasFocus());
    // The same button is focused twice: by the mouse without a ring here, by Backtab with one
    // below.
    QVERIFY(!second->focusRingShown());
    QTest::keyClick(second, Qt::Key_Tab);
    QVERIFY(link->focusRingShown());
    QTest::keyClick(link, Qt::Key_Backtab);
    QVERIFY(second->focusRingShown());
    // The one string given to the icon button serves as its tooltip and as its accessible name.
    QCOMPARE(second->toolTip(), QStringLiteral("Help"));
    QCOMPARE(second->accessibleName(), QStringLiteral("Help"));
  }

  void labelsArePlainTextAndFollowThePalette() {
    QWidget root;
    installTavisorPalette(&root, TavisorPalette::light());
    auto* label =
        new PaletteLabel(QStringLiteral("<b>x</b>"), &TavisorPalette::muted, QFont(), &root);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->palette().color(QPalette::WindowText), TavisorPalette::light().muted);
    installTavisorPalette(&root, TavisorPalette::dark());
    // Changing the root's QPalette sends the label a palette change. Its text colour must then
    // come from the installed dark palette, not from the black passed here.
    root.setPalette(QPalette(Qt::black));
    QCOMPARE(label->palette().color(QPalette::WindowText), TavisorPalette::dark().muted);
  }

  void panelFillsWithCardUnlessTold() {
    QWidget root;
    installTavisorPalette(&root, TavisorPalette::light());
    // The panels have a parent on the stack, so they are declared after it: destroyed first, they
    // detach before the root deletes its remaining children.
    Panel plain(new QWidget, std::nullopt, {}, 16, &root);
    Panel surface(new QWidget, &TavisorPalette::surface, {}, 16, &root);
    QCOMPARE(plain.fillColor(), TavisorPalette::light().card);
    QCOMPARE(surface.fillColor(), TavisorPalette::light().surface);
  }

  void dropdownReportsOnlyRealValues() {
    QStringList changes;
    TavisorDropdown box(QStringLiteral("gone"),
                        {{QStringLiteral("a"), QStringLiteral("Alpha")},
                         {QStringLiteral("b"), QStringLiteral("Beta")}},
                        [&](const QString& v) { changes << v; });
    // A current value outside the items shows no label and does not crash when painted.
    QCOMPARE(box.currentIndex(), -1);
    QCOMPARE(box.current(), std::nullopt);
    render(box);
    box.setCurrent(QStringLiteral("b"));
    QCOMPARE(box.currentText(), QStringLiteral("Beta"));
    // Setting the value from code is not reported; the Up key below, from the second item to the
    // first, is.
    QVERIFY(changes.isEmpty());
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_Up);
    QCOMPARE(changes, QStringList{QStringLiteral("a")});
    // Return opens the list as Space does.
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::keyClick(&box, Qt::Key_Return);
    // The popup may open a little later, so its visibility is polled.
    QTRY_VERIFY(box.view()->isVisible());
    box.hidePopup();

    // Items update in place and keep the current value.
    box.setItems(
        {{QStringLiteral("a"), QStringLiteral("A")}, {QStringLiteral("c"), QStringLiteral("C")}});
    // The current item is kept by its value, not its label: "a" stays chosen while Alpha becomes
    // A. Once "a" is gone from the items, nothing is chosen.
    QCOMPARE(box.current(), QStringLiteral("a"));
    QCOMPARE(box.currentText(), QStringLiteral("A"));
    box.setItems({{QStringLiteral("c"), QStringLiteral("C")}});
    QCOMPARE(box.current(), std::nullopt);
    // Neither call of setItems reported a change, not even the one that lost the current value;
    // the single entry is from the Up key.
    QCOMPARE(changes.size(), 1);
  }

  void iconsRenderInTheirColour() {
    for (Icon icon : {Icon::home, Icon::history, Icon::dictionary, Icon::account, Icon::settings,
                      Icon::help, Icon::arrowDown, Icon::insights, Icon::keyboard, Icon::tuning,
                      Icon::microphone, Icon::laptop, Icon::bolt}) {
      // One nearly opaque red pixel is enough to pass, so a blank icon or one in another colour
      // fails. The message gives the icon's number.
      const QImage image = iconPixmap(icon, 24, QColor(Qt::red)).toImage();
      bool inked = false;
      for (int y = 0; y < 24 && !inked; ++y)
        for (int x = 0; x < 24 && !inked; ++x)
          inked = qAlpha(image.pixel(x, y)) > 200 && qRed(image.pixel(x, y)) > 200 &&
                  qGreen(image.pixel(x, y)) < 40;
      QVERIFY2(inked, qPrintable(QString::number(static_cast<int>(icon))));
    }
  }
};

QTEST_MAIN(SharedControlsTest)
#include "shared_controls_test.moc"
