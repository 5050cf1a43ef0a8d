/*
 * Drives the overlay's app over its view channel as its host would, and checks what it shows,
 * reports and paints. FakeHost holds both ends of a messenger pair, with the OverlayApp on one and
 * a method channel on the other. A test sends a state as a CBOR map, calls settle() so that the
 * app's own calls arrive, and then looks at the widgets, the recorded resizes and actions, or a
 * rendered picture. Reporting a size does not change the panel: a test that needs the two to match
 * resizes it afterwards. The state builders all start from pillState() and replace single keys.
 */
#include "app/overlay_engine.h"
#include "features/dictation/pill/render_support.h"
#include "features/pages/dictation/dictation_overlay.h"
#include "features/pages/dictation/dictation_pill.h"
#include "features/pages/dictation/language_dropdown.h"
#include "features/pages/dictation/shortcuts_hud.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/spectrum_bars.h"

#include <async/wait.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>

#include <QCborArray>
#include <QDir>
#include <QtTest>

#include <limits>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

// Values go in unchanged, so a test can also send NaN or levels outside 0 to 1.
QCborArray levels(const QList<double>& values) {
  QCborArray array;
  for (double v : values)
    array.append(v);
  return array;
}

// The order matters to the dropdown test: its row 0 stands for no language, so English is row 1,
// Japanese row 2 and Indonesian row 3.
QCborArray threeLanguages() {
  QCborArray languages;
  for (const auto& [code, label, native] :
       {std::tuple{"en", "English", "English"}, std::tuple{"ja", "Japanese", "日本語"},
        std::tuple{"id", "Indonesian", "Bahasa Indonesia"}}) {
    QCborMap language;
    language.insert(QStringLiteral("code"), QString::fromUtf8(code));
    language.insert(QStringLiteral("label"), QString::fromUtf8(label));
    language.insert(QStringLiteral("native"), QString::fromUtf8(native));
    languages.append(language);
  }
  return languages;
}

// A complete, valid state: listening, eleven equal bands, Japanese as the target. The optional
// fnKey is left out. Inserting a key again replaces its value, which is how the other builders and
// tests vary it.
QCborMap pillState(const QString& mode = QStringLiteral("pill"),
                   QList<double> bands = QList<double>(11, 0.3)) {
  QCborMap state;
  state.insert(QStringLiteral("mode"), mode);
  state.insert(QStringLiteral("phase"), QStringLiteral("listening"));
  state.insert(QStringLiteral("levels"), levels(bands));
  state.insert(QStringLiteral("target"), QStringLiteral("ja"));
  // An explicit CBOR null, which differs from the undefined value that a bare QCborValue() makes.
  state.insert(QStringLiteral("error"), QCborValue(nullptr));
  state.insert(QStringLiteral("autopilot"), false);
  state.insert(QStringLiteral("rewriting"), false);
  state.insert(QStringLiteral("languages"), threeLanguages());
  state.insert(QStringLiteral("hud"), QCborArray());
  return state;
}

// The text travels under the "error" key whatever the phase, so a notice uses that key too.
QCborMap messageState(const QString& message, const QString& phase = QStringLiteral("error")) {
  QCborMap state = pillState();
  state.insert(QStringLiteral("phase"), phase);
  state.insert(QStringLiteral("error"), message);
  return state;
}

// The most opaque pixel on the outermost rows and columns of an image.
int edgeAlpha(const QImage& image) {
  // Starts at 0, fully transparent, and only rises. The corners are read twice, which does not
  // change a maximum.
  int most = 0;
  for (int x = 0; x < image.width(); ++x) {
    most = std::max({most, qAlpha(image.pixel(x, 0)), qAlpha(image.pixel(x, image.height() - 1))});
  }
  for (int y = 0; y < image.height(); ++y) {
    most = std::max({most, qAlpha(image.pixel(0, y)), qAlpha(image.pixel(image.width() - 1, y))});
  }
  return most;
}

// Keeps the pill's other keys and changes only the mode and the rows. "Fn+Ctrl" is one key text,
// while "Fn" and "Shift" are two.
QCborMap hudState() {
  QCborMap state = pillState(QStringLiteral("hud"));
  QCborArray rows;
  for (const auto& [label, keys] :
       {std::pair{"Dictate", QStringList{"Fn"}}, std::pair{"Translate", QStringList{"Fn", "Shift"}},
        std::pair{"Autopilot", QStringList{"Fn+Ctrl"}}}) {
    QCborMap row;
    row.insert(QStringLiteral("label"), QString::fromUtf8(label));
    row.insert(QStringLiteral("keys"), QCborArray::fromStringList(keys));
    rows.append(row);
  }
  state.insert(QStringLiteral("hud"), rows);
  return state;
}

// The host's end of the overlay view channel, hearing what the app sends.
struct FakeHost {
  FakeHost()
      : app(pair.first(), &window),
        channel(pair.second(), QString::fromLatin1(kOverlayViewChannel)) {
    // Keeps the arguments of resize and action calls in order of arrival. Any other call is
    // answered with success and not recorded. The handler captures this, so the host must stay
    // where it was built.
    channel.setMethodCallHandler([this](MethodCall call) -> MethodResponse {
      if (call.method == QStringLiteral("resize"))
        resizes << call.arguments.toMap();
      else if (call.method == QStringLiteral("action"))
        actions << call.arguments.toMap();
      return MethodResponse::success();
    });
    // The starting size of the panel. No layout ties the app to the window, so both are resized,
    // here and in fitPanel().
    window.resize(360, 76);
    app.resize(window.size());
    window.show();
  }

  // Blocks until the app has answered, for at most five seconds. The answer says nothing about
  // calls the app makes itself, so settle() must follow before those are checked.
  MethodResult send(const QCborValue& state) {
    return tavisor::waitFor(channel.callMethod(QStringLiteral("state"), state), 5s);
  }

  // Sizes the panel to what the app asked for, as the host does.
  void fitPanel() {
    window.resize(lastResize());
    app.resize(lastResize());
    // Runs the layout and paint events of the new size before a test measures or grabs.
    settle();
  }

  // Lets whatever the app sent arrive.
  void settle() {
    // Several rounds, because handling one event can post another that is only reached in the next
    // round.
    for (int i = 0; i < 5; ++i)
      QCoreApplication::processEvents();
  }

  // Needs at least one recorded resize, since last() must not be called on an empty list. The
  // sizes arrive as doubles and are cut to whole pixels.
  QSize lastResize() const {
    const QCborMap& r = resizes.last();
    return QSize(int(r.value(QStringLiteral("width")).toDouble()),
                 int(r.value(QStringLiteral("height")).toDouble()));
  }

  // Builds the map the app is expected to send. The language is a null and not left out, because
  // whole maps are compared: "finish" gives type "finish" with language null.
  static QCborMap action(const char* type, QCborValue language = QCborValue(nullptr)) {
    QCborMap map;
    map.insert(QStringLiteral("type"), QString::fromLatin1(type));
    map.insert(QStringLiteral("language"), language);
    return map;
  }

  // Declaration order matters: the app and the channel are built on the pair, and the app on the
  // window. In reverse, the app is destroyed before its parent window, which therefore does not
  // delete it a second time.
  MessengerPair pair;
  QWidget window;
  OverlayApp app;
  MethodChannel channel;
  QList<QCborMap> resizes;
  QList<QCborMap> actions;
};

}  // namespace

// Each test builds its own FakeHost, so no state or recorded call carries over between tests or
// data rows.
class OverlayEngineTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before all the tests. Widths and line breaks come from measured text, so the fonts
  // must be in place first.
  void initTestCase() { QVERIFY(installUiFonts()); }

  // Until a state arrives there is no view, no reported size and no resize call, and the content
  // stays hidden.
  void drawsNothingBeforeTheFirstState() {
    FakeHost host;
    host.settle();
    QVERIFY(!host.app.view());
    QVERIFY(host.app.content()->isHidden());
    QVERIFY(host.resizes.isEmpty());
    QVERIFY(!host.app.reportedSize());
  }

  void theFirstPillIsReportedAndLevelsAloneAreNot() {
    FakeHost host;
    QVERIFY(host.send(pillState()).isValue());
    host.settle();
    QCOMPARE(host.resizes.size(), 1);
    const QCborMap resize = host.resizes[0];
    // isDouble() is false for a CBOR integer, so this fixes the type sent as well as the value.
    QVERIFY(resize.value(QStringLiteral("width")).isDouble());
    QVERIFY(resize.value(QStringLiteral("height")).isDouble());
    DictationPill* pill = host.app.content()->overlay()->pill();
    const QMargins padding = host.app.content()->padding();
    // The reported size is the face plus its padding on all four sides, not the pill alone.
    QCOMPARE(host.lastResize(),
             QSize(pill->sizeHint().width(), 52) +
                 QSize(padding.left() + padding.right(), padding.top() + padding.bottom()));
    QCOMPARE(pill->model().target()->code(), QStringLiteral("ja"));

    // Only the levels differ from the first state. The bars must take them, yet the count of
    // resizes stays at 1.
    QVERIFY(host.send(pillState(QStringLiteral("pill"), QList<double>(11, 0.9))).isValue());
    host.settle();
    QCOMPARE(host.resizes.size(), 1);
    QCOMPARE(pill->bars()->levels(), QList<double>(11, 0.9));
    // The content stands at the bottom centre of the panel.
    QWidget* content = host.app.content();
    // QRect::bottom() is the last row inside the rectangle, hence height minus 1. Sideways, one
    // pixel is allowed for rounding when the spare width is odd.
    QCOMPARE(content->geometry().bottom(), host.app.height() - 1);
    QVERIFY(std::abs(content->geometry().center().x() - host.app.rect().center().x()) <= 1);
  }

  void switchingFacesReportsEachSize() {
    FakeHost host;
    host.send(pillState());
    // Sent without settling in between, and still each face must be reported, so two resizes are
    // expected.
    host.send(hudState());
    host.settle();
    QCOMPARE(host.resizes.size(), 2);
    const auto padded = [&host](QSize size) {
      const QMargins padding = host.app.content()->padding();
      return size + QSize(padding.left() + padding.right(), padding.top() + padding.bottom());
    };
    const QSize hud = host.app.content()->hud()->sizeHint();
    QCOMPARE(host.lastResize(), padded(hud));
    QVERIFY(host.app.content()->overlay()->isHidden());

    host.send(pillState());
    host.settle();
    // Going back to the pill is reported again, because the last size reported was that of the
    // shortcuts panel.
    QCOMPARE(host.resizes.size(), 3);
    QCOMPARE(host.lastResize().height(), padded(QSize(0, 52)).height());

    host.send(pillState(QStringLiteral("dropdown")));
    host.settle();
    QCOMPARE(host.resizes.size(), 4);
    const QSize dropdown = host.app.content()->overlay()->dropdown()->sizeHint();
    // The dropdown stands above the pill: its own height, a gap of 10 and the pill's 52, plus the
    // padding.
    QCOMPARE(host.lastResize().height(), padded(QSize(0, dropdown.height() + 10 + 52)).height());
  }

  void aLongNoticeStaysWithinTheOverlaysLimit() {
    FakeHost host;
    // Fourteen characters repeated 40 times make 560, far more than two lines can hold. The width
    // stops at 520, padding included, and the text is cut to two lines.
    host.send(
        messageState(QStringLiteral("A long notice ").repeated(40), QStringLiteral("notice")));
    host.settle();
    QCOMPARE(host.lastResize().width(), 520);
    QCOMPARE(host.app.content()->overlay()->pill()->status()->shownLines().size(), 2);
  }

  // Every message the dictation controller puts on the pill, drawn in the panel the host
  // sizes to the reported size.
  void everyMessageIsShownWhole_data() {
    QTest::addColumn<QString>("message");
    for (const char* message : {
             "Sign in again to dictate.",
             "Busy right now. Try again in a moment.",
             "Didn\u2019t catch that. Try again.",
             "No connection. Check your internet.",
             "Something went wrong. Try again.",
             "Autopilot is off. Turn it on in Settings.",
             "Sign in to Tavisor to dictate.",
             "Allow the microphone in Help > Setup.",
             "Add a language in Settings to translate.",
             "Allow Accessibility in Help > Setup. Your text is on the clipboard.",
             "Could not paste. Your text is on the clipboard.",
         }) {
      // The message also serves as the row's name, so a failure shows which text did not fit.
      QTest::newRow(message) << QString::fromUtf8(message);
    }
  }
  void everyMessageIsShownWhole() {
    QFETCH(QString, message);
    FakeHost host;
    host.send(messageState(message));
    host.settle();
    host.fitPanel();
    QVERIFY(host.lastResize().width() <= 520);
    DictationPill* pill = host.app.content()->overlay()->pill();
    const QStringList lines = pill->status()->shownLines();
    // Lines break at spaces, so joining them with a space gives the message back only if nothing
    // was shortened or dropped.
    QCOMPARE(lines.join(QLatin1Char(' ')), message);
    // The text stays between the buttons.
    QVERIFY(pill->status()->geometry().right() < pill->finishButton()->x());

    const QImage picture = host.window.grab().toImage();
    QDir().mkpath(QStringLiteral("screenshots"));
    // Makes a file name from the first 28 characters: "Sign in again to dictate." becomes
    // sign_in_again_to_dictate_.
    QString name = message.left(28).toLower();
    for (QChar& c : name) {
      if (!c.isLetterOrNumber())
        c = QLatin1Char('_');
    }
    QVERIFY(picture.save(QStringLiteral("screenshots/pill_message_%1.png").arg(name)));
    // Red text on every line the status shows, none of it under the Finish button.
    const QRect status(pill->status()->mapTo(&host.window, QPoint()), pill->status()->size());
    // Counts clearly red pixels in a box. QRect's bottom() and right() are still inside the
    // rectangle, so both loops include them.
    const auto redIn = [&picture](QRect box) {
      int count = 0;
      for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
          const QColor c = picture.pixelColor(x, y);
          count += c.red() > 150 && c.green() < 140 && c.blue() < 150;
        }
      }
      return count;
    };
    const int lineHeight = int(DictationPill::kStatusStyle.lineHeight);
    // The lines are taken as one block centred in the status. Were the status 40 high with two
    // lines of 18, the block would start (40 - 36) / 2 = 2 below its top.
    const int top = status.top() + (status.height() - int(lines.size()) * lineHeight) / 2;
    for (int k = 0; k < lines.size(); ++k) {
      // Leaves out the first 26 pixels of the row and asks for more than 20 red ones, so a few
      // stray pixels do not pass for a line of text.
      QVERIFY2(redIn(QRect(status.left() + 26, top + k * lineHeight, status.width() - 26,
                           lineHeight)) > 20,
               qPrintable(QString::number(k)));
    }
    const QRect finish(pill->finishButton()->mapTo(&host.window, QPoint()),
                       pill->finishButton()->size());
    QCOMPARE(redIn(finish), 0);
  }

  // A face's shadow fades out inside the panel: nothing of it stops at the panel's edge.
  void shadowsAreNotCut_data() {
    // The column's type must be the one QFETCH names in the test, here QCborMap.
    QTest::addColumn<QCborMap>("state");
    QTest::newRow("pill") << pillState();
    QTest::newRow("message") << messageState(QStringLiteral("Could not paste. ").repeated(6));
    QTest::newRow("dropdown") << pillState(QStringLiteral("dropdown"));
    QTest::newRow("shortcuts") << hudState();
  }
  void shadowsAreNotCut() {
    QFETCH(QCborMap, state);
    FakeHost host;
    host.send(state);
    host.settle();
    host.fitPanel();
    // Rendered at a ratio of 1, so pixels in the image and widget coordinates are the same numbers
    // below.
    const QImage image = renderWidget(&host.app, 1);
    QDir().mkpath(QStringLiteral("screenshots"));
    QVERIFY(image.save(QStringLiteral("screenshots/overlay_%1.png")
                           .arg(QString::fromLatin1(QTest::currentDataTag()))));
    // An alpha of up to 3 out of 255 is let through as the last of the fade.
    QVERIFY2(edgeAlpha(image) <= 3, qPrintable(QString::number(edgeAlpha(image))));
    // The shadow is there, below the surface.
    OverlayContent* content = host.app.content();
    // The face ends where the bottom padding begins, and the point is 6 pixels further down. With
    // content at 0, 92 high and a bottom padding of 20, that is 78.
    const int below = content->y() + content->height() - content->padding().bottom() + 6;
    // Without this, a face that draws no shadow at all would pass the edge check.
    QVERIFY(pixelAt(image, {image.width() / 2.0, qreal(below)}).alpha() > 20);
  }

  void theShortcutsPanelNamesFnAsTheStateSays_data() {
    QTest::addColumn<QCborValue>("fnKey");
    QTest::addColumn<QString>("subtitle");
    QTest::newRow("named") << QCborValue(QStringLiteral("Right Ctrl"))
                           << "Press once to speak. Press Right Ctrl again to finish.";
    // The undefined value marks the row in which fnKey is left out of the state, and the panel
    // then falls back to "Fn".
    QTest::newRow("not named") << QCborValue() << "Press once to speak. Press Fn again to finish.";
  }
  void theShortcutsPanelNamesFnAsTheStateSays() {
    QFETCH(QCborValue, fnKey);
    QFETCH(QString, subtitle);
    FakeHost host;
    QCborMap state = hudState();
    if (!fnKey.isUndefined())
      state.insert(QStringLiteral("fnKey"), fnKey);
    QVERIFY(host.send(state).isValue());
    host.settle();
    QCOMPARE(host.app.content()->hud()->subtitle(), subtitle);
  }

  void theShortcutsPanelGetsTheWidthItAsksFor() {
    FakeHost host;
    QCborMap state = hudState();
    QCborMap row;
    row.insert(QStringLiteral("label"), QStringLiteral("Autopilot"));
    row.insert(QStringLiteral("keys"),
               QCborArray::fromStringList({"Right Ctrl", "Shift", "Alt", "Cmd"}));
    // toArray() returns a copy, so the longer list has to be inserted under "hud" again.
    QCborArray rows = state.value(QStringLiteral("hud")).toArray();
    rows.append(row);
    state.insert(QStringLiteral("hud"), rows);
    host.send(state);
    host.settle();
    ShortcutsHud* hud = host.app.content()->hud();
    // Makes sure the added row really asks for more than 320, or the size check below would prove
    // little.
    QVERIFY(hud->sizeHint().width() > 320);
    host.fitPanel();
    QCOMPARE(hud->size(), hud->sizeHint());
  }

  void malformedStatesLeaveTheScreenAsItWas_data() {
    QTest::addColumn<QCborValue>("state");
    // Changes one key of an otherwise valid state, so each row has a single reason to be refused.
    // The mode is "hud" while the screen shows the pill, so a state applied in part would be
    // noticed.
    auto with = [](const char* key, QCborValue value) {
      QCborMap state = pillState(QStringLiteral("hud"));
      state.insert(QString::fromLatin1(key), value);
      return QCborValue(state);
    };
    QCborMap noNative;
    noNative.insert(QStringLiteral("code"), QStringLiteral("xx"));
    noNative.insert(QStringLiteral("label"), QStringLiteral("X"));
    QCborMap badRow;
    badRow.insert(QStringLiteral("label"), QStringLiteral("Dictate"));
    badRow.insert(QStringLiteral("keys"), QCborArray{1});
    QTest::newRow("not a map") << QCborValue(QStringLiteral("pill"));
    QTest::newRow("unknown mode") << with("mode", QStringLiteral("bubble"));
    // Phase names are matched by case: "listening" is accepted and "Listening" is not.
    QTest::newRow("unknown phase") << with("phase", QStringLiteral("Listening"));
    QTest::newRow("a level that is text") << with("levels", QCborArray{0.5, QStringLiteral("1")});
    QTest::newRow("a language without its native name") << with("languages", QCborArray{noNative});
    QTest::newRow("a key that is not text") << with("hud", QCborArray{badRow});
    QTest::newRow("levels not a list") << with("levels", 0.5);
  }
  void malformedStatesLeaveTheScreenAsItWas() {
    QFETCH(QCborValue, state);
    FakeHost host;
    host.send(pillState());
    host.settle();
    // A copy, so that it can still be compared after the app has handled the bad state.
    const OverlayViewState before = *host.app.view();
    const QImage shown = renderWidget(&host.app, 1);

    const MethodResult reply = host.send(state);
    QVERIFY(reply.isError());
    QCOMPARE(reply.error.code, QStringLiteral("bad_arguments"));
    host.settle();
    QCOMPARE(*host.app.view(), before);
    // Still only the resize from the first pill: a refused state reports no size.
    QCOMPARE(host.resizes.size(), 1);
    QCOMPARE(renderWidget(&host.app, 1), shown);
  }

  // A method the app does not know gets a null value and not an error, and does not count as a
  // first state.
  void otherMethodsAreAnsweredWithNull() {
    FakeHost host;
    const MethodResult reply =
        tavisor::waitFor(host.channel.callMethod(QStringLiteral("show"), QCborMap()), 5s);
    QVERIFY(reply.isValue());
    QVERIFY(reply.value.isNull());
    QVERIFY(!host.app.view());
  }

  void badLevelsDrawAsZeroOrClamped() {
    FakeHost host;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A number out of range is accepted, unlike a level that is text. There are also four levels
    // here, not the usual eleven, and four are shown.
    QVERIFY(host.send(pillState(QStringLiteral("pill"), {nan, -3.0, 7.0, 0.5})).isValue());
    host.settle();
    SpectrumBars* bars = host.app.content()->overlay()->pill()->bars();
    // NaN and -3 come out as the bars' lowest level, 0.06, and 7 as 1. Only 0.5 passes through
    // unchanged.
    QCOMPARE(bars->levels(), (QList<double>{0.06, 0.06, 1.0, 0.5}));
  }

  void clicksAndKeysBecomeActions() {
    FakeHost host;
    host.send(pillState());
    host.settle();
    DictationPill* pill = host.app.content()->overlay()->pill();
    QTest::mouseClick(pill->finishButton(), Qt::LeftButton);
    QTest::mouseClick(pill->cancelButton(), Qt::LeftButton);
    host.settle();
    QCOMPARE(host.actions,
             (QList<QCborMap>{FakeHost::action("finish"), FakeHost::action("cancel")}));

    // Forgets the two clicks on the pill, so that the next comparison sees the dropdown's actions
    // alone.
    host.actions.clear();
    host.send(pillState(QStringLiteral("dropdown")));
    host.settle();
    LanguageDropdown* dropdown = host.app.content()->overlay()->dropdown();
    QVERIFY(dropdown->isVisible());
    // The state's target is "ja", the second language, which is row 2 as row 0 means no language.
    QCOMPARE(dropdown->highlighted(), 2);
    // The digit is the row's index: 3 picks Indonesian. The click on row 0 then sends a null
    // language.
    QTest::keyClick(dropdown, Qt::Key_3);
    QTest::mouseClick(dropdown, Qt::LeftButton, {}, dropdown->rowRect(0).center());
    QTest::keyClick(dropdown, Qt::Key_Escape);
    host.settle();
    QCOMPARE(host.actions, (QList<QCborMap>{FakeHost::action("pickLanguage", QStringLiteral("id")),
                                            FakeHost::action("pickLanguage"),
                                            FakeHost::action("dismissDropdown")}));
    // Only the main engine changes the mode.
    QCOMPARE(host.app.view()->mode(), OverlayMode::dropdown);
    QVERIFY(dropdown->isVisible());
  }

  // Gives one row for each device pixel ratio, which the test fetches as dpr.
  void renders_data() { addRatioRows(); }
  void renders() {
    QFETCH(qreal, dpr);
    FakeHost host;
    host.send(pillState(QStringLiteral("dropdown")));
    host.settle();
    // The panel has to take the reported size first, since the checks below count from its edges.
    host.window.resize(host.lastResize());
    host.app.resize(host.lastResize());
    const QImage image = renderWidget(&host.app, dpr);
    saveRender(image, QStringLiteral("overlay_dropdown"));
    // The pill's shadow falls into the padding below it; the corners stay clear.
    QVERIFY(pixelAt(image, {image.width() / dpr / 2, image.height() / dpr - 6}).alpha() > 0);
    // The corners must be fully clear, which is stricter than the limit of 3 used for the edges
    // above.
    QCOMPARE(pixelAt(image, {1, 1}).alpha(), 0);
    QCOMPARE(pixelAt(image, {image.width() / dpr - 2, 1}).alpha(), 0);
  }
};

QTEST_MAIN(OverlayEngineTest)
#include "overlay_engine_test.moc"
