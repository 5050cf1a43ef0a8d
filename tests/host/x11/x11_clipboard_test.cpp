#include "desktop/x11/x11_desktop.h"
#include "host/x11/support/other_programs.h"
#include "host/x11/support/x11_fixture.h"
#include "host/x11/support/x_session.h"

#include <async/wait.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>
#include <tavisor_paste_native/tavisor_paste_plugin.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QtTest>

#include "host/x11/support/x_user.h"

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

// Reads the pasteboard as the paste does, waiting in the event loop for the answer.
std::optional<std::optional<QList<PasteboardItem>>> readItems(Desktop& desktop) {
  std::optional<std::optional<QList<PasteboardItem>>> answer;
  desktop.readPasteboardItems(
      [&](std::optional<QList<PasteboardItem>> items) { answer = std::move(items); });
  (void)QTest::qWaitFor([&] { return answer.has_value(); }, tavisor::testing::waitLimitMs(5000));
  return answer;
}

QByteArray dataOf(const QList<PasteboardItem>& items, const QString& type) {
  for (const PasteboardItem& item : items) {
    for (const PasteboardEntry& entry : item) {
      if (entry.type == type)
        return entry.data;
    }
  }
  return {};
}

// A program that takes the clipboard and then never answers a request: its connection is
// not read while it owns the selection.
struct SilentOwner {
  SilentOwner() {
    const Atom clipboard = XInternAtom(user.display(), "CLIPBOARD", False);
    window =
        XCreateSimpleWindow(user.display(), DefaultRootWindow(user.display()), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(user.display(), clipboard, window, CurrentTime);
    XSync(user.display(), False);
  }
  XUser user;
  Window window = 0;
};

// The paste plug-in on the X11 desktop, as the program has it.
struct Paste {
  explicit Paste(Desktop& desktop) : plugin(pair.first(), desktop) {}
  MethodResult paste(const QString& text, int restoreAfterMs = 300) {
    return tavisor::waitFor(
        channel.callMethod(QStringLiteral("pasteText"),
                           QCborMap{{QStringLiteral("text"), text},
                                    {QStringLiteral("restoreAfterMs"), restoreAfterMs}}),
        10s);
  }
  MessengerPair pair;
  TavisorPastePlugin plugin;
  MethodChannel channel{pair.second(), QStringLiteral("io.pemro.tavisor/paste")};
};

}  // namespace

class X11ClipboardTest : public QObject {
  Q_OBJECT

 private slots:
  void anotherProgramsClipboardIsReadAndGivenBack_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("text") << "UTF8_STRING" << QByteArray("before");
    QTest::newRow("html") << "text/html" << QByteArray("<b>before</b>");
    // Larger than one request: it comes in INCR chunks, and goes back the same way.
    QTest::newRow("a large image") << "image/png" << QByteArray(3 * 1024 * 1024, 'p');
  }
  void anotherProgramsClipboardIsReadAndGivenBack() {
    QFETCH(QString, target);
    QFETCH(QByteArray, data);
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    QVERIFY(xclipCopy(data, target));
    const auto read = readItems(*desktop);
    QVERIFY(read && *read);
    const QString type = target == QLatin1String("UTF8_STRING") ? kPasteboardTypeString : target;
    QCOMPARE(dataOf(**read, type), data);

    QVERIFY(desktop->writePasteboardString(QStringLiteral("dictated")));
    QCOMPARE(xclipPaste(), std::optional<QByteArray>("dictated"));
    QVERIFY(desktop->writePasteboardItems(**read));
    QCOMPARE(xclipPaste(target), std::optional<QByteArray>(data));
  }

  void aSilentOwnerNeitherBlocksNorIsOverwritten() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    SilentOwner owner;
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    QElapsedTimer clock;
    clock.start();
    const auto read = readItems(*desktop);
    QVERIFY(read);
    // The loop ran meanwhile, and the answer came within the limit, as no answer.
    QVERIFY(turned);
    QVERIFY2(clock.elapsed() < tavisor::testing::scaledMs(3000),
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(*read, std::optional<QList<PasteboardItem>>());
  }

  void aPasteRestoresTheClipboardOnceTheTargetReadTheText() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    QVERIFY(xclipCopy("before"));
    TkText window;
    QVERIFY(window.start());
    Paste paste(*desktop);
    // A moment long enough to look at the clipboard within it, on a busy machine too.
    const MethodResult result =
        paste.paste(QStringLiteral("dictated"), tavisor::testing::scaledMs(3000));
    QVERIFY2(result.isValue(), qPrintable(result.error.code));
    QTRY_COMPARE(window.text(), QStringLiteral("dictated"));
    // Still the text for a moment after the read, then the user's own again.
    QCOMPARE(xclipPaste(), std::optional<QByteArray>("dictated"));
    QTRY_COMPARE(xclipPaste(), std::optional<QByteArray>("before"));
  }

  void aNewerCopyIsNeverOverwritten() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    QVERIFY(xclipCopy("before"));
    TkText window;
    QVERIFY(window.start());
    Paste paste(*desktop);
    QVERIFY(paste.paste(QStringLiteral("dictated")).isValue());
    QVERIFY(xclipCopy("newer"));
    QTest::qWait(800);
    QCOMPARE(xclipPaste(), std::optional<QByteArray>("newer"));
  }

  void aPasteNobodyReadsFailsAndLeavesTheText_data() {
    QTest::addColumn<bool>("silentOwner");
    QTest::newRow("a window that does not paste") << false;
    QTest::newRow("and a silent owner before") << true;
  }
  void aPasteNobodyReadsFailsAndLeavesTheText() {
    QFETCH(bool, silentOwner);
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    std::optional<SilentOwner> owner;
    if (silentOwner)
      owner.emplace();
    else
      QVERIFY(xclipCopy("before"));
    TkText window;
    QVERIFY(window.start(false));
    Paste paste(*desktop);
    const MethodResult result = paste.paste(QStringLiteral("dictated"));
    QVERIFY(result.isError());
    QCOMPARE(result.error.code, QStringLiteral("paste_not_read"));
    QTest::qWait(500);
    QCOMPARE(xclipPaste(), std::optional<QByteArray>("dictated"));
  }

  void aSilentOwnersClipboardIsNotRestored() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    SilentOwner owner;
    TkText window;
    QVERIFY(window.start());
    Paste paste(*desktop);
    QVERIFY(paste.paste(QStringLiteral("dictated")).isValue());
    QTRY_COMPARE(window.text(), QStringLiteral("dictated"));
    // Nothing to give back: the text stays rather than an empty clipboard.
    QTest::qWait(800);
    QCOMPARE(xclipPaste(), std::optional<QByteArray>("dictated"));
  }

  void xtermGetsTheTextWithItsDefaultResources() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    QVERIFY(xclipCopy("before"));
    XTerm terminal;
    QVERIFY(terminal.start());
    QTRY_VERIFY(desktop->frontmostApplication() &&
                desktop->frontmostApplication()->localizedName == QLatin1String("XTerm"));
    Paste paste(*desktop);
    const MethodResult result = paste.paste(QStringLiteral("dictated"));
    QVERIFY2(result.isValue(), qPrintable(result.error.code));
    QTRY_COMPARE(terminal.typed(), QByteArray("dictated"));
    QTRY_COMPARE(xclipPaste(), std::optional<QByteArray>("before"));
  }

  void theClipboardOutlivesTheProgram() {
    {
      auto desktop = makeDesktop();
      QVERIFY(desktop);
      QVERIFY(desktop->writePasteboardString(QStringLiteral("kept")));
      desktop->handOverClipboard();
    }
    QCOMPARE(xclipPaste(), std::optional<QByteArray>("kept"));
    // The keeper ends once another program copies.
    QVERIFY(xclipCopy("newer"));
    QCOMPARE(xclipPaste(), std::optional<QByteArray>("newer"));
  }
};

X11_TEST_MAIN(X11ClipboardTest)

#include "x11_clipboard_test.moc"
