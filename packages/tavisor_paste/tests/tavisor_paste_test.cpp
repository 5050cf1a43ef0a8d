#include <tavisor_paste/tavisor_paste.h>

#include <async/failure.h>
#include <async/wait.h>
#include <channels/failure.h>
#include <channels/method_channel.h>

#include <QCborMap>
#include <QtTest>

#include <memory>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

// The host's half of the paste channel: records the calls and answers each with `reply`.
struct FakePasteHost {
  explicit FakePasteHost(BinaryMessenger* hostSide)
      : channel(hostSide, QStringLiteral("io.pemro.tavisor/paste")) {
    channel.setMethodCallHandler([this](MethodCall call) -> MethodResponse {
      calls << call;
      return reply;
    });
  }
  MethodChannel channel;
  QList<MethodCall> calls;
  MethodResponse reply = MethodResponse::success();
};

MethodResponse responseFor(const QString& kind, const QString& code) {
  if (kind == QLatin1String("error"))
    return MethodResponse::error(code);
  if (kind == QLatin1String("notImplemented"))
    return MethodResponse::notImplemented();
  return MethodResponse::success();
}

QString failureType(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& error) {
    return error.typeName();
  }
  return {};
}

}  // namespace

class TavisorPasteTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { TavisorPastePlatform::setInstance(nullptr); }

  void pasteSendsTheTextAndTheRestoreDelay() {
    MessengerPair pair;
    FakePasteHost host(pair.second());
    TavisorPastePlatform::setInstance(std::make_shared<MethodChannelTavisorPaste>(pair.first()));

    const QString text = QStringLiteral("Grüße, \"quoted\"\nline two");
    QCOMPARE(tavisor::waitFor(TavisorPaste().pasteText(text)), PasteResult::success());

    QCOMPARE(host.calls.size(), 1);
    QCOMPARE(host.calls[0].method, QStringLiteral("pasteText"));
    const QCborMap args = host.calls[0].arguments.toMap();
    QCOMPARE(args.keys(),
             (QList<QCborValue>{QStringLiteral("text"), QStringLiteral("restoreAfterMs")}));
    QCOMPARE(args.value(QStringLiteral("text")), QCborValue(text));
    // The host takes the delay only when it is an integer.
    QVERIFY(args.value(QStringLiteral("restoreAfterMs")).isInteger());
    QCOMPARE(args.value(QStringLiteral("restoreAfterMs")).toInteger(), 300);
  }

  void pasteOutcomes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("thrown");
    QTest::newRow("pasted") << "success"
                            << ""
                            << "PasteResult(ok)"
                            << "";
    QTest::newRow("no trust") << "error"
                              << "accessibility_denied"
                              << "PasteResult(failed: accessibilityDenied)"
                              << "";
    QTest::newRow("clipboard") << "error"
                               << "clipboard_unavailable"
                               << "PasteResult(failed: clipboardUnavailable)"
                               << "";
    QTest::newRow("unimplemented code") << "error"
                                        << "unimplemented"
                                        << "PasteResult(failed: unsupportedPlatform)"
                                        << "";
    QTest::newRow("bad arguments") << "error"
                                   << "bad_arguments"
                                   << "PasteResult(failed: unknown)"
                                   << "";
    QTest::newRow("other code") << "error"
                                << "accessibility"
                                << "PasteResult(failed: unknown)"
                                << "";
    QTest::newRow("no plug-in") << "missing"
                                << ""
                                << "PasteResult(failed: unsupportedPlatform)"
                                << "";
    QTest::newRow("not implemented") << "notImplemented"
                                     << ""
                                     << "PasteResult(failed: unsupportedPlatform)"
                                     << "";
  }
  void pasteOutcomes() {
    QFETCH(QString, kind);
    QFETCH(QString, code);
    QFETCH(QString, result);
    QFETCH(QString, thrown);
    MessengerPair pair;
    std::unique_ptr<FakePasteHost> host;
    if (kind != QLatin1String("missing")) {
      host = std::make_unique<FakePasteHost>(pair.second());
      host->reply = responseFor(kind, code);
    }
    MethodChannelTavisorPaste paste(pair.first());

    QString shown;
    QCOMPARE(
        failureType([&] { shown = tavisor::waitFor(paste.pasteText("hi", 300ms)).toString(); }),
        thrown);
    QCOMPARE(shown, result);
  }

  void openAccessibilitySettingsOutcomes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("thrown");
    QTest::newRow("answered") << "success"
                              << "";
    QTest::newRow("no plug-in") << "missing"
                                << "";
    QTest::newRow("error reply") << "error"
                                 << "PlatformException";
    QTest::newRow("not implemented") << "notImplemented"
                                     << "";
  }
  void openAccessibilitySettingsOutcomes() {
    QFETCH(QString, kind);
    QFETCH(QString, thrown);
    MessengerPair pair;
    std::unique_ptr<FakePasteHost> host;
    if (kind != QLatin1String("missing")) {
      host = std::make_unique<FakePasteHost>(pair.second());
      host->reply = responseFor(kind, QStringLiteral("internal"));
    }
    TavisorPastePlatform::setInstance(std::make_shared<MethodChannelTavisorPaste>(pair.first()));

    QCOMPARE(failureType([&] { tavisor::waitFor(TavisorPaste().openAccessibilitySettings()); }),
             thrown);
    if (host) {
      QCOMPARE(host->calls.size(), 1);
      QCOMPARE(host->calls[0].method, QStringLiteral("openAccessibilitySettings"));
      QVERIFY(!host->calls[0].arguments.isMap());
    }
  }

  void theDefaultPlatformWithoutAMessengerHasNoPlugin() {
    TavisorPastePlatform::setInstance(nullptr);
    TavisorPastePlatform::setDefaultMessenger(nullptr);
    QCOMPARE(tavisor::waitFor(TavisorPaste().pasteText("hi")),
             PasteResult(PasteFailure::unsupportedPlatform));
    tavisor::waitFor(TavisorPaste().openAccessibilitySettings());
  }

  void theDefaultPlatformUsesTheDefaultMessenger() {
    MessengerPair pair;
    FakePasteHost host(pair.second());
    TavisorPastePlatform::setInstance(nullptr);
    TavisorPastePlatform::setDefaultMessenger(pair.first());
    QVERIFY(tavisor::waitFor(TavisorPaste().pasteText("hi")).ok());
    QCOMPARE(host.calls.size(), 1);
    TavisorPastePlatform::setDefaultMessenger(nullptr);
  }
};

QTEST_GUILESS_MAIN(TavisorPasteTest)
#include "tavisor_paste_test.moc"
