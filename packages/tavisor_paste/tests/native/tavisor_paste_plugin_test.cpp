#include <tavisor_paste_native/tavisor_paste_plugin.h>

#include <async/wait.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>
#include <desktop/simulated_desktop.h>

#include <QtTest>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kEditor = 42;

// A pasteboard written as one text per item, "type=data|type=data"; "~" as data is a type
// the item offers but does not deliver.
QList<PasteboardItem> itemsOf(const QStringList& spec) {
  QList<PasteboardItem> items;
  for (const QString& item : spec) {
    PasteboardItem entries;
    for (const QString& entry : item.split(u'|')) {
      const QString data = entry.section(u'=', 1);
      entries.append(
          {entry.section(u'=', 0, 0), data == QLatin1String("~") ? QByteArray() : data.toUtf8()});
    }
    items.append(entries);
  }
  return items;
}

QStringList specOf(const QList<PasteboardItem>& items) {
  QStringList spec;
  for (const PasteboardItem& item : items) {
    QStringList entries;
    for (const PasteboardEntry& entry : item)
      entries << entry.type + u'=' + QString::fromUtf8(entry.data);
    spec << entries.join(u'|');
  }
  return spec;
}

QCborMap paste(const QString& text, QCborValue restoreAfterMs = 30) {
  QCborMap map{{QStringLiteral("text"), text}};
  if (!restoreAfterMs.isUndefined())
    map.insert(QStringLiteral("restoreAfterMs"), restoreAfterMs);
  return map;
}

struct Fixture {
  Fixture() : plugin(pair.first(), desktop) {
    desktop.addApp({kEditor, QStringLiteral("com.example.editor"), QStringLiteral("Editor")});
    desktop.activateApp(kEditor);
  }

  MethodResult call(const QString& method, const QCborValue& arguments = {}) {
    return tavisor::waitFor(channel.callMethod(method, arguments), 5s);
  }

  MessengerPair pair;
  SimulatedDesktop desktop;
  TavisorPastePlugin plugin;
  MethodChannel channel{pair.second(), QStringLiteral("io.pemro.tavisor/paste")};
};

}  // namespace

class TavisorPastePluginTest : public QObject {
  Q_OBJECT

 private slots:
  void snapshotAndRestore_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("textWritesFail");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("pasted");
    QTest::addColumn<QStringList>("after");
    const QString text = QStringLiteral("public.utf8-plain-text");
    const QStringList mine{text + "=mine"};
    const QStringList rich{"public.rtf={\\rtf1 bold}|" + text + "=bold", "public.png=PNG"};

    QTest::newRow("the user's text comes back") << mine << true << false << ""
                                                << "" << QStringList{"hello"} << mine;
    QTest::newRow("items with several types come back with all of them")
        << rich << true << false << ""
        << "" << QStringList{"hello"} << rich;
    QTest::newRow("an empty pasteboard is empty again")
        << QStringList{} << true << false << ""
        << "" << QStringList{"hello"} << QStringList{};
    QTest::newRow("a type without data is left out")
        << QStringList{"com.example.promise=~|" + text + "=kept"} << true << false << ""
        << "" << QStringList{"hello"} << QStringList{text + "=kept"};
    QTest::newRow("a copy by another application within the delay wins")
        << mine << true << false << "copy"
        << "" << QStringList{"hello"} << QStringList{text + "=theirs"};
    QTest::newRow("a second paste within the delay still gives the user's back")
        << rich << true << false << "paste"
        << "" << QStringList{"hello", "again"} << rich;
    QTest::newRow("without trust nothing is touched")
        << mine << false << false << ""
        << "accessibility_denied" << QStringList{} << mine;
    QTest::newRow("a pasteboard that refuses the text is written back at once")
        << rich << true << true << ""
        << "clipboard_unavailable" << QStringList{} << rich;
  }

  void snapshotAndRestore() {
    QFETCH(QStringList, before);
    QFETCH(bool, trusted);
    QFETCH(bool, textWritesFail);
    QFETCH(QString, meanwhile);
    QFETCH(QString, code);
    QFETCH(QStringList, pasted);
    QFETCH(QStringList, after);
    Fixture f;
    f.desktop.copyItems(itemsOf(before));
    f.desktop.setTrusted(trusted);
    f.desktop.setTextWritesFail(textWritesFail);

    const MethodResult result = f.call("pasteText", paste("hello", 60));
    QCOMPARE(result.isError() ? result.error.code : QString(), code);
    if (code.isEmpty()) {
      QVERIFY(result.value.isNull());
      QTRY_COMPARE(f.desktop.pastedText(kEditor), QStringList{"hello"});
      // The text stays on the pasteboard until the restore.
      QCOMPARE(f.desktop.pasteboardString(), QStringLiteral("hello"));
      if (meanwhile == QLatin1String("copy"))
        f.desktop.copyText("theirs");
      if (meanwhile == QLatin1String("paste")) {
        QVERIFY(f.call("pasteText", paste("again", 30)).isValue());
        QTRY_COMPARE(f.desktop.pastedText(kEditor).size(), 2);
      }
      QTRY_VERIFY(!f.plugin.restorePending());
    } else {
      QVERIFY(!f.plugin.restorePending());
      QVERIFY(f.desktop.postedEvents().isEmpty());
    }
    QCOMPARE(f.desktop.pastedText(kEditor), pasted);
    QCOMPARE(specOf(f.desktop.pasteboardItems()), after);
  }

  void commandVIsPostedAsARealPressWouldBe() {
    Fixture f;
    QVERIFY(f.call("pasteText", paste("hello")).isValue());
    const QList<InputEvent> posted = f.desktop.postedEvents();
    QCOMPARE(posted.size(), 2);
    QCOMPARE(posted.at(0), InputEvent::key(InputEventType::keyDown, 9, 0x100008));
    QCOMPARE(posted.at(1), InputEvent::key(InputEventType::keyUp, 9, 0x100008));
  }

  void theRestoreDelay_data() {
    QTest::addColumn<QCborValue>("restoreAfterMs");
    QTest::addColumn<int>("delay");
    QTest::newRow("missing") << QCborValue() << 300;
    QTest::newRow("an integer") << QCborValue(1200) << 1200;
    QTest::newRow("zero") << QCborValue(0) << 0;
    QTest::newRow("negative counts as zero") << QCborValue(-40) << 0;
    QTest::newRow("a double") << QCborValue(30.0) << 300;
    QTest::newRow("text") << QCborValue(QStringLiteral("30")) << 300;
  }

  void theRestoreDelay() {
    QFETCH(QCborValue, restoreAfterMs);
    QFETCH(int, delay);
    Fixture f;
    QVERIFY(f.call("pasteText", paste("hello", restoreAfterMs)).isValue());
    QCOMPARE(f.plugin.restoreDelay(), std::chrono::milliseconds(delay));
  }

  void badArgumentsTouchNothing_data() {
    QTest::addColumn<QCborValue>("arguments");
    QTest::newRow("none") << QCborValue();
    QTest::newRow("text not text") << QCborValue(QCborMap{{QStringLiteral("text"), 5}});
    QTest::newRow("not a map") << QCborValue(QStringLiteral("hello"));
  }

  void badArgumentsTouchNothing() {
    QFETCH(QCborValue, arguments);
    Fixture f;
    f.desktop.copyText("mine");
    const std::int64_t count = f.desktop.pasteboardChangeCount();
    const MethodResult result = f.call("pasteText", arguments);
    QVERIFY(result.isError());
    QCOMPARE(result.error.code, QStringLiteral("bad_arguments"));
    QCOMPARE(result.error.message, std::nullopt);
    QCOMPARE(f.desktop.pasteboardChangeCount(), count);
    QVERIFY(f.desktop.postedEvents().isEmpty());
  }

  void accessibilityStatusAndSettings() {
    Fixture f;
    QCOMPARE(f.call("accessibilityStatus").value, QCborValue(true));
    f.desktop.setTrusted(false);
    QCOMPARE(f.call("accessibilityStatus").value, QCborValue(false));
    const MethodResult opened = f.call("openAccessibilitySettings");
    QVERIFY(opened.isValue() && opened.value.isNull());
    QCOMPARE(f.desktop.openedUrls(),
             QList<QUrl>{QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference."
                                             "security?Privacy_Accessibility"))});
    QVERIFY(f.call("typeText").isNotImplemented());
  }
};

QTEST_GUILESS_MAIN(TavisorPastePluginTest)
#include "tavisor_paste_plugin_test.moc"
