#include "app/overlay_engine.h"
#include "features/dictation/pill/dictation_overlay.h"
#include "features/dictation/pill/dictation_pill.h"
#include "features/dictation/pill/language_dropdown.h"
#include "features/dictation/pill/render_support.h"
#include "features/dictation/pill/shortcuts_hud.h"
#include "features/dictation/pill/spectrum_bars.h"
#include "platform/fonts/ui_fonts.h"

#include <async/wait.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>

#include <QCborArray>
#include <QtTest>

#include <limits>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

QCborArray levels(const QList<double>& values) {
  QCborArray array;
  for (double v : values)
    array.append(v);
  return array;
}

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

QCborMap pillState(const QString& mode = QStringLiteral("pill"),
                   QList<double> bands = QList<double>(11, 0.3)) {
  QCborMap state;
  state.insert(QStringLiteral("mode"), mode);
  state.insert(QStringLiteral("phase"), QStringLiteral("listening"));
  state.insert(QStringLiteral("levels"), levels(bands));
  state.insert(QStringLiteral("target"), QStringLiteral("ja"));
  state.insert(QStringLiteral("error"), QCborValue(nullptr));
  state.insert(QStringLiteral("autopilot"), false);
  state.insert(QStringLiteral("rewriting"), false);
  state.insert(QStringLiteral("languages"), threeLanguages());
  state.insert(QStringLiteral("hud"), QCborArray());
  return state;
}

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
    channel.setMethodCallHandler([this](MethodCall call) -> MethodResponse {
      if (call.method == QStringLiteral("resize"))
        resizes << call.arguments.toMap();
      else if (call.method == QStringLiteral("action"))
        actions << call.arguments.toMap();
      return MethodResponse::success();
    });
    window.resize(360, 76);
    app.resize(window.size());
    window.show();
  }

  MethodResult send(const QCborValue& state) {
    return tavisor::waitFor(channel.callMethod(QStringLiteral("state"), state), 5s);
  }

  // Lets whatever the app sent arrive.
  void settle() {
    for (int i = 0; i < 5; ++i)
      QCoreApplication::processEvents();
  }

  QSize lastResize() const {
    const QCborMap& r = resizes.last();
    return QSize(int(r.value(QStringLiteral("width")).toDouble()),
                 int(r.value(QStringLiteral("height")).toDouble()));
  }

  static QCborMap action(const char* type, QCborValue language = QCborValue(nullptr)) {
    QCborMap map;
    map.insert(QStringLiteral("type"), QString::fromLatin1(type));
    map.insert(QStringLiteral("language"), language);
    return map;
  }

  MessengerPair pair;
  QWidget window;
  OverlayApp app;
  MethodChannel channel;
  QList<QCborMap> resizes;
  QList<QCborMap> actions;
};

}  // namespace

class OverlayEngineTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(installUiFonts()); }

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
    QVERIFY(resize.value(QStringLiteral("width")).isDouble());
    QVERIFY(resize.value(QStringLiteral("height")).isDouble());
    DictationPill* pill = host.app.content()->overlay()->pill();
    QCOMPARE(host.lastResize(), QSize(pill->sizeHint().width() + 24, 52 + 24));
    QCOMPARE(pill->model().target()->code(), QStringLiteral("ja"));

    QVERIFY(host.send(pillState(QStringLiteral("pill"), QList<double>(11, 0.9))).isValue());
    host.settle();
    QCOMPARE(host.resizes.size(), 1);
    QCOMPARE(pill->bars()->levels(), QList<double>(11, 0.9));
    // The content stands at the bottom centre of the panel.
    QWidget* content = host.app.content();
    QCOMPARE(content->geometry().bottom(), host.app.height() - 1);
    QVERIFY(std::abs(content->geometry().center().x() - host.app.rect().center().x()) <= 1);
  }

  void switchingFacesReportsEachSize() {
    FakeHost host;
    host.send(pillState());
    host.send(hudState());
    host.settle();
    QCOMPARE(host.resizes.size(), 2);
    const QSize hud = host.app.content()->hud()->sizeHint();
    QCOMPARE(host.lastResize(), QSize(hud.width() + 24, hud.height() + 24));
    QVERIFY(host.app.content()->overlay()->isHidden());

    host.send(pillState());
    host.settle();
    QCOMPARE(host.resizes.size(), 3);
    QCOMPARE(host.lastResize().height(), 76);

    host.send(pillState(QStringLiteral("dropdown")));
    host.settle();
    QCOMPARE(host.resizes.size(), 4);
    const QSize dropdown = host.app.content()->overlay()->dropdown()->sizeHint();
    QCOMPARE(host.lastResize().height(), dropdown.height() + 10 + 52 + 24);
  }

  void aLongNoticeStaysWithin344() {
    FakeHost host;
    QCborMap state = pillState();
    state.insert(QStringLiteral("phase"), QStringLiteral("notice"));
    state.insert(QStringLiteral("error"), QStringLiteral("A long notice ").repeated(20));
    host.send(state);
    host.settle();
    QCOMPARE(host.lastResize(), QSize(344, 76));
  }

  void malformedStatesLeaveTheScreenAsItWas_data() {
    QTest::addColumn<QCborValue>("state");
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
    const OverlayViewState before = *host.app.view();
    const QImage shown = renderWidget(&host.app, 1);

    const MethodResult reply = host.send(state);
    QVERIFY(reply.isError());
    QCOMPARE(reply.error.code, QStringLiteral("bad_arguments"));
    host.settle();
    QCOMPARE(*host.app.view(), before);
    QCOMPARE(host.resizes.size(), 1);
    QCOMPARE(renderWidget(&host.app, 1), shown);
  }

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
    QVERIFY(host.send(pillState(QStringLiteral("pill"), {nan, -3.0, 7.0, 0.5})).isValue());
    host.settle();
    SpectrumBars* bars = host.app.content()->overlay()->pill()->bars();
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

    host.actions.clear();
    host.send(pillState(QStringLiteral("dropdown")));
    host.settle();
    LanguageDropdown* dropdown = host.app.content()->overlay()->dropdown();
    QVERIFY(dropdown->isVisible());
    QCOMPARE(dropdown->highlighted(), 2);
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

  void renders_data() { addRatioRows(); }
  void renders() {
    QFETCH(qreal, dpr);
    FakeHost host;
    host.send(pillState(QStringLiteral("dropdown")));
    host.settle();
    host.window.resize(host.lastResize());
    host.app.resize(host.lastResize());
    const QImage image = renderWidget(&host.app, dpr);
    saveRender(image, QStringLiteral("overlay_dropdown"));
    // The pill's shadow falls into the padding below it; the corners stay clear.
    QVERIFY(pixelAt(image, {image.width() / dpr / 2, image.height() / dpr - 6}).alpha() > 0);
    QCOMPARE(pixelAt(image, {1, 1}).alpha(), 0);
    QCOMPARE(pixelAt(image, {image.width() / dpr - 2, 1}).alpha(), 0);
  }
};

QTEST_MAIN(OverlayEngineTest)
#include "overlay_engine_test.moc"
