/*
 * Checks how the X11 desktop reads, replaces, gives back and finally hands over the CLIPBOARD
 * selection, on its own and behind the paste plug-in. A test first puts an owner in place (xclip,
 * a scripted peer or one that never answers), acts through the desktop or the plug-in's channel,
 * then asks for the selection from outside as another program would. All tests share one X server,
 * so its selections, keyboard state and layout carry over from one test to the next. That is why
 * some tests end by copying "newer" or by releasing a key.
 */
#include "desktop/x11/x11_desktop.h"
#include "host/x11/clipboard_peers.h"
#include "host/x11/support/other_programs.h"
#include "host/x11/support/x11_fixture.h"
#include "host/x11/support/x_session.h"

#include <async/wait.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>
#include <tavisor_paste_native/tavisor_paste_plugin.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QtTest>

#include "host/x11/support/x_user.h"

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

// Reads the pasteboard as the paste does, waiting in the event loop for the answer.
std::optional<std::optional<QList<PasteboardItem>>> readItems(Desktop& desktop) {
  // The outer optional tells whether the callback has run, the inner one whether the desktop had
  // items to give. A time-out leaves the outer one empty, which callers check first.
  std::optional<std::optional<QList<PasteboardItem>>> answer;
  desktop.readPasteboardItems(
      [&](std::optional<QList<PasteboardItem>> items) { answer = std::move(items); });
  (void)QTest::qWaitFor([&] { return answer.has_value(); }, tavisor::testing::waitLimitMs(5000));
  return answer;
}

// Returns the first entry of that type over all items. A type that is absent and one with no bytes
// both come back empty, so a caller cannot tell them apart.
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
  // The server replaces the owner at once, but requests for the data are events on this
  // connection, which nobody reads. The ownership ends when `user` closes the connection.
  SilentOwner() {
    const Atom clipboard = XInternAtom(user.display(), "CLIPBOARD", False);
    window =
        XCreateSimpleWindow(user.display(), DefaultRootWindow(user.display()), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(user.display(), clipboard, window, CurrentTime);
    // Waits until the server has handled the ownership request; otherwise a read on the desktop's
    // own connection could still meet the former owner.
    XSync(user.display(), False);
  }
  XUser user;
  Window window = 0;
};

// The paste plug-in on the X11 desktop, as the program has it.
struct Paste {
  // `pair` is declared before `plugin` and `channel`, so both ends exist when those two are built
  // and are still there when they are destroyed.
  explicit Paste(Desktop& desktop) : plugin(pair.first(), desktop) {}
  // Sends the call over the messenger pair, as a real caller would, and waits up to 10 s for the
  // answer. The answer comes before the clipboard is given back, so tests wait for the restore
  // separately.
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

// QtTest runs the slots in the order they are declared. A slot whose name ends in `_data` only
// fills the table for its namesake, which then runs once per row.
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
    // Two checks: the callback ran, and it brought a list rather than "no answer".
    QVERIFY(read && *read);
    // Plain text is filed under the desktop's own string type, while other targets keep their X
    // name.
    const QString type = target == QLatin1String("UTF8_STRING") ? kPasteboardTypeString : target;
    QCOMPARE(dataOf(**read, type), data);

    // This takes the selection away from xclip, so from here on the original exists only in
    // `read`. The check after it proves the replacement; without it the last comparison could pass
    // with nothing restored.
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
    // Fires only if the event loop runs. Had the read blocked and answered before returning,
    // qWaitFor would find its condition met at once and never run the loop, leaving `turned`
    // false.
    QTimer::singleShot(0, [&] { turned = true; });
    QElapsedTimer clock;
    clock.start();
    const auto read = readItems(*desktop);
    QVERIFY(read);
    // The loop ran meanwhile, and the answer came within the limit, as no answer.
    QVERIFY(turned);
    QVERIFY2(clock.elapsed() < tavisor::testing::scaledMs(3000),
             qPrintable(QString::number(clock.elapsed())));
    // The inner optional must be empty: "could not be read" is a different answer from an empty
    // list of items.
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
    // Success is reported while the clipboard still holds the dictated text, which leaves the
    // following checks the restore delay to look at it.
    QVERIFY2(result.isValue(), qPrintable(result.error.code));
    QTRY_COMPARE(window.text(), QStringLiteral("dictated"));
    // Still the text for a moment after the read, then the user's own again.
    QCOMPARE(xclipPaste(), std::optional<QByteArray>("dictated"));
    // The restore comes from the event loop, which QTRY_COMPARE keeps running between attempts; a
    // plain QCOMPARE would look too early.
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
    // Lands inside the default 300 ms before the restore, so the pending restore finds an owner
    // that is no longer the desktop.
    QVERIFY(xclipCopy("newer"));
    // 800 ms is well past the 300 ms delay: a restore that ignored the newer copy would have
    // happened by now.
    QTest::qWait(800);
    QCOMPARE(xclipPaste(), std::optional<QByteArray>("newer"));
  }

  void aPasteNobodyReadsFailsAndLeavesTheText_data() {
    QTest::addColumn<bool>("silentOwner");
    QTest::addColumn<bool>("historyTool");
    QTest::newRow("a window that does not paste") << false << false;
    QTest::newRow("and a silent owner before") << true << false;
    // It reads every new clipboard from its own window: that is no paste.
    QTest::newRow("and a clipboard-history tool") << false << true;
  }
  void aPasteNobodyReadsFailsAndLeavesTheText() {
    QFETCH(bool, silentOwner);
    QFETCH(bool, historyTool);
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    // Started before anything is copied, so it sees the dictated text arrive like any other change
    // of the clipboard.
    std::optional<peers::HistoryTool> history;
    if (historyTool)
      history.emplace();
    // The optional keeps the owner alive to the end of the test, in the row that needs it; the
    // other rows start from an ordinary xclip copy.
    std::optional<SilentOwner> owner;
    if (silentOwner)
      owner.emplace();
    else
      QVERIFY(xclipCopy("before"));
    TkText window;
    // `false` makes a window that takes the focus but does not paste.
    QVERIFY(window.start(false));
    Paste paste(*desktop);
    const MethodResult result = paste.paste(QStringLiteral("dictated"));
    if (history)
      QVERIFY(history->reads.contains("dictated"));
    // Holds in the history row too, where the text was read just before: a read by the tool must
    // not count as the paste.
    QVERIFY(result.isError());
    QCOMPARE(result.error.code, QStringLiteral("paste_not_read"));
    // Longer than the 300 ms restore delay, so a restore made in spite of the error would show in
    // the next check.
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
    // The earlier clipboard could not be read, yet that must not stop the paste itself.
    QVERIFY(paste.paste(QStringLiteral("dictated")).isValue());
    QTRY_COMPARE(window.text(), QStringLiteral("dictated"));
    // Nothing to give back: the text stays rather than an empty clipboard.
    QTest::qWait(800);
    QCOMPARE(xclipPaste(), std::optional<QByteArray>("dictated"));
  }

  void xtermGetsTheTextWithItsDefaultResources() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    // CLIPBOARD and PRIMARY get different contents, so the checks at the end can tell which of the
    // two was restored.
    QVERIFY(xclipCopy("before"));
    // What the user selected last, which xterm pastes from.
    QVERIFY(
        runProgram(QStringLiteral("xclip"),
                   {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-i")},
                   "selected"));
    QTRY_COMPARE(xclipPaste(QStringLiteral("UTF8_STRING"), QStringLiteral("primary")),
                 std::optional<QByteArray>("selected"));
    XTerm terminal;
    QVERIFY(terminal.start());
    // The paste picks its keystroke by the program in front, so xterm has to be recognised before
    // the paste begins.
    QTRY_VERIFY(desktop->frontmostApplication() &&
                desktop->frontmostApplication()->localizedName == QLatin1String("XTerm"));
    Paste paste(*desktop);
    const MethodResult result = paste.paste(QStringLiteral("dictated"));
    QVERIFY2(result.isValue(), qPrintable(result.error.code));
    // xterm's default Shift+Insert inserts PRIMARY. "selected" would appear here if the paste had
    // put its text on CLIPBOARD alone.
    QTRY_COMPARE(terminal.typed(), QByteArray("dictated"));
    QTRY_COMPARE(xclipPaste(), std::optional<QByteArray>("before"));
    // And the selection is the user's again.
    QTRY_COMPARE(xclipPaste(QStringLiteral("UTF8_STRING"), QStringLiteral("primary")),
                 std::optional<QByteArray>("selected"));
  }

  // The paste keystroke's release lets go of the keys its press went down with, though the
  // focus went between them from a terminal to a window that pastes with Ctrl+V: no key
  // stays held.
  void thePasteReleasesTheKeysItPressed_data() {
    QTest::addColumn<QByteArray>("terminal");
    QTest::newRow("Ctrl+Shift+V (kitty)") << QByteArray("kitty");
    QTest::newRow("Shift+Insert (xterm)") << QByteArray("xterm");
  }
  void thePasteReleasesTheKeysItPressed() {
    QFETCH(QByteArray, terminal);
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    // Gives an empty string while no program is in front, so the comparisons simply retry.
    const auto front = [&] {
      const std::optional<RunningApp> app = desktop->frontmostApplication();
      return app ? app->bundleId : QString();
    };
    // The window carries the terminal's name, so the desktop takes it for that terminal and none
    // has to be installed.
    peers::SlowPaster first(0, terminal.constData(), terminal.constData());
    first.activate();
    QTRY_VERIFY(first.focused);
    // The window's own focus event and the desktop's view of the front program may come at
    // different moments; the press must wait for both.
    QTRY_COMPARE(front(), QString::fromLatin1(terminal));
    constexpr std::uint64_t kCommandV = event_flags::command | event_flags::deviceLeftCommand;
    // Only the press is posted here. The desktop turns Command+V into the shortcut of the window
    // in front, for example Shift+Insert for xterm.
    QVERIFY(desktop->postKeyboardEvent(virtual_keys::v, true, kCommandV));
    peers::SlowPaster then(0);
    then.activate();
    QTRY_VERIFY(then.focused);
    QTRY_COMPARE(front(), QStringLiteral("SlowPaster"));
    // The same flags, but another window is in front now. Mapping the release afresh to Ctrl+V
    // would leave Shift and Insert down in the xterm row.
    QVERIFY(desktop->postKeyboardEvent(virtual_keys::v, false, kCommandV));
    XUser user;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          // The server's key state is a bit for each of 256 keycodes, hence 32 bytes. All bytes
          // zero means no key is down, whichever keys the paste used.
          char keys[32] = {};
          XQueryKeymap(user.display(), keys);
          return std::all_of(std::begin(keys), std::end(keys), [](char bits) { return !bits; });
        }(),
        tavisor::testing::waitLimitMs(5000));
  }

  void aShiftTheUserHoldsDoesNotChangeThePaste() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    QVERIFY(xclipCopy("before"));
    TkText window;
    QVERIFY(window.start());
    XUser user;
    // Held in the server's own keyboard state, so a plain Ctrl+V sent on top of it would reach the
    // window as Ctrl+Shift+V.
    user.press(XK_Shift_L);
    Paste paste(*desktop);
    const MethodResult result = paste.paste(QStringLiteral("dictated"));
    // Released before any check on the result: a failing QVERIFY2 returns from the slot, and Shift
    // would stay down for the tests that follow.
    user.release(XK_Shift_L);
    QVERIFY2(result.isValue(), qPrintable(result.error.code));
    QTRY_COMPARE(window.text(), QStringLiteral("dictated"));
    QTRY_COMPARE(xclipPaste(), std::optional<QByteArray>("before"));
  }

  void aLayoutWithoutVPastesWithShiftInsert_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("Tk text") << "tk";
    QTest::newRow("xterm") << "xterm";
  }
  void aLayoutWithoutVPastesWithShiftInsert() {
    QFETCH(QString, target);
    QVERIFY(setLayout(QStringLiteral("ru")));
    // Puts the layout back on every way out, a failed check included. Being declared before the
    // desktop and the windows, it is destroyed after them.
    struct Us {
      ~Us() { setLayout(QStringLiteral("us")); }
    } us;
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    QVERIFY(xclipCopy("before"));
    // Both objects exist in either row, but only the one under test is started.
    TkText window;
    XTerm terminal;
    const bool tk = target == QLatin1String("tk");
    QVERIFY(tk ? window.start() : terminal.start());
    if (!tk)
      QTRY_VERIFY(desktop->frontmostApplication() &&
                  desktop->frontmostApplication()->localizedName == QLatin1String("XTerm"));
    Paste paste(*desktop);
    const MethodResult result = paste.paste(QStringLiteral("Привет"));
    QVERIFY2(result.isValue(), qPrintable(result.error.code));
    if (tk)
      QTRY_COMPARE(window.text(), QStringLiteral("Привет"));
    else
      QTRY_COMPARE(terminal.typed(), QStringLiteral("Привет").toUtf8());
    QTRY_COMPARE(xclipPaste(), std::optional<QByteArray>("before"));
  }

  void aLatePasteGetsTheTextThoughAHistoryToolReadItFirst() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    peers::HistoryTool history;
    QVERIFY(xclipCopy("before"));
    // Proves that the tool is watching before the paste begins, so its later read of "dictated"
    // can be relied on.
    QTRY_VERIFY(history.reads.contains("before"));
    // Asks for the text 700 ms after the keystroke. If the tool's earlier read started the 300 ms
    // restore delay, the clipboard would be back to "before" at about 300 ms and the window would
    // get that instead.
    peers::SlowPaster late(700);
    late.activate();
    QTRY_VERIFY(late.focused);
    Paste paste(*desktop);
    const MethodResult result = paste.paste(QStringLiteral("dictated"));
    QVERIFY2(result.isValue(), qPrintable(result.error.code));
    QVERIFY(history.reads.contains("dictated"));
    // The clipboard went back only after the window's own read.
    QTRY_COMPARE(late.pasted, std::optional<QByteArray>("dictated"));
    QTRY_COMPARE(xclipPaste(), std::optional<QByteArray>("before"));
  }

  void aTypeTheOwnerDoesNotDeliverIsLeftOut_data() {
    QTest::addColumn<std::optional<int>>("imageDelayMs");
    // An empty delay means the owner never answers for the image. With 1500 the answer does come,
    // but after the desktop has stopped waiting for it.
    QTest::newRow("never answered") << std::optional<int>();
    QTest::newRow("answered past the limit") << std::optional<int>(1500);
  }
  void aTypeTheOwnerDoesNotDeliverIsLeftOut() {
    QFETCH(std::optional<int>, imageDelayMs);
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    // The image is listed between two types that are answered, so giving up on it must not end the
    // read or lose the others.
    peers::Owner owner({{"UTF8_STRING", {"before"}},
                        {"image/png", {"png", imageDelayMs}},
                        {"text/html", {"<b>before</b>"}}});
    QVERIFY(owner.owns());
    const auto read = readItems(*desktop);
    QVERIFY(read && *read);
    QCOMPARE(dataOf(**read, kPasteboardTypeString), QByteArray("before"));
    QCOMPARE(dataOf(**read, QStringLiteral("text/html")), QByteArray("<b>before</b>"));
    // Empty here means left out; the late bytes "png" must not slip in either.
    QCOMPARE(dataOf(**read, QStringLiteral("image/png")), QByteArray());

    // And a paste gives back what was delivered.
    TkText window;
    QVERIFY(window.start());
    // The plug-in reads the owner again for itself, so it meets the same unanswered image before
    // it can paste.
    Paste paste(*desktop);
    const MethodResult result = paste.paste(QStringLiteral("dictated"));
    QVERIFY2(result.isValue(), qPrintable(result.error.code));
    QTRY_COMPARE(window.text(), QStringLiteral("dictated"));
    QTRY_COMPARE(xclipPaste(), std::optional<QByteArray>("before"));
    QCOMPARE(xclipPaste(QStringLiteral("text/html")), std::optional<QByteArray>("<b>before</b>"));
  }

  void everyTextTypeIsKept_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("rich");
    // ü, ß and ½ all exist in Latin-1, so STRING can carry the text without loss: 7 bytes there
    // against 10 in UTF-8. Mixing up the two encodings would therefore show.
    const QByteArray utf8 = QStringLiteral("Grüße ½").toUtf8();
    QTest::newRow("only STRING") << QByteArray("STRING") << QStringLiteral("Grüße ½").toLatin1()
                                 << false;
    QTest::newRow("only text/plain") << QByteArray("text/plain") << utf8 << false;
    QTest::newRow("only text/plain;charset=utf-8")
        << QByteArray("text/plain;charset=utf-8") << utf8 << false;
    QTest::newRow("only UTF8_STRING") << QByteArray("UTF8_STRING") << utf8 << false;
    QTest::newRow("html with text/plain") << QByteArray("text/plain") << utf8 << true;
  }
  void everyTextTypeIsKept() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, data);
    QFETCH(bool, rich);
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    QList<std::pair<QByteArray, peers::Owner::Target>> targets{{target, {data}}};
    if (rich)
      targets.append(std::pair<QByteArray, peers::Owner::Target>("text/html", {"<i>rich</i>"}));
    peers::Owner owner(targets);
    QVERIFY(owner.owns());
    const auto read = readItems(*desktop);
    QVERIFY(read && *read);
    // Whatever encoding the owner offered, the desktop's string entry is UTF-8.
    QCOMPARE(QString::fromUtf8(dataOf(**read, kPasteboardTypeString)), QStringLiteral("Grüße ½"));
    // Takes the selection from the peer, so the answers below come from the desktop.
    QVERIFY(desktop->writePasteboardItems(**read));
    // As the owner gave it, and as every program that asks for UTF-8 wants it.
    QCOMPARE(xclipPaste(QString::fromLatin1(target)), std::optional<QByteArray>(data));
    QCOMPARE(xclipPaste(), std::optional<QByteArray>(QStringLiteral("Grüße ½").toUtf8()));
    if (rich)
      QCOMPARE(xclipPaste(QStringLiteral("text/html")), std::optional<QByteArray>("<i>rich</i>"));
  }

  // The text is kept once: with UTF-8 in hand its other encodings are not asked for (each is
  // a wait on the owner before the paste), and they are served again from it.
  void theTextIsReadOnceInUtf8() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    const QString text = QStringLiteral("Grüße");
    // STRING is listed first, so taking the owner's first text type would be noticed. The two
    // "other" answers mark encodings that must not be used.
    peers::Owner owner({{"STRING", {text.toLatin1()}},
                        {"TEXT", {"other"}},
                        {"text/plain", {text.toUtf8()}},
                        {"UTF8_STRING", {text.toUtf8()}},
                        {"text/plain;charset=utf-8", {"other"}},
                        {"text/html", {"<b>rich</b>"}}});
    QVERIFY(owner.owns());
    const auto read = readItems(*desktop);
    QVERIFY(read && *read);
    QCOMPARE(QString::fromUtf8(dataOf(**read, kPasteboardTypeString)), text);
    QCOMPARE(dataOf(**read, QStringLiteral("text/plain")), text.toUtf8());
    QCOMPARE(dataOf(**read, QStringLiteral("text/html")), QByteArray("<b>rich</b>"));
    // The exact list, order included: STRING, TEXT and the charset variant are never requested,
    // and UTF8_STRING comes right after TARGETS although the owner lists it fourth.
    QCOMPARE(owner.asked, (QList<QByteArray>{"TARGETS", "UTF8_STRING", "text/plain", "text/html"}));
    QVERIFY(desktop->writePasteboardItems(**read));
    // STRING was never read, so these 5 Latin-1 bytes must have been converted from the 7 bytes of
    // UTF-8.
    QCOMPARE(xclipPaste(QStringLiteral("STRING")), std::optional<QByteArray>(text.toLatin1()));
  }

  void severalLargeTargetsAtOnceEachArrive() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    // The two large contents use different fill bytes and lengths, so chunks delivered to the
    // wrong transfer would change a result.
    const QByteArray image(400 * 1024, 'p');
    const QByteArray html(300 * 1024, 'h');
    QVERIFY(desktop->writePasteboardItems({PasteboardItem{{kPasteboardTypeString, "text"},
                                                          {QStringLiteral("image/png"), image},
                                                          {QStringLiteral("text/html"), html}}}));
    peers::ManyAtOnce manager;
    manager.ask({"text/html", "image/png", "UTF8_STRING"});
    QTRY_COMPARE(manager.received.value("UTF8_STRING"), QByteArray("text"));
    // The data arrives in pieces while the event loop runs. Waiting for the full size first lets
    // the contents be compared once, when complete.
    QTRY_COMPARE(manager.received.value("text/html").size(), html.size());
    QTRY_COMPARE(manager.received.value("image/png").size(), image.size());
    QCOMPARE(manager.received.value("image/png"), image);
    QCOMPARE(manager.received.value("text/html"), html);
  }

  void aTextPutThroughQtOutlivesTheProgram() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    XUser user;
    const Atom clipboard = XInternAtom(user.display(), "CLIPBOARD", False);
    QGuiApplication::clipboard()->setText(QStringLiteral("left after a failed paste"));
    QTRY_VERIFY(XGetSelectionOwner(user.display(), clipboard) != None);
    // Remembers Qt's owner window, so that the hand-over can be recognised by a change of owner.
    const Window qt = XGetSelectionOwner(user.display(), clipboard);
    desktop->handOverClipboard();
    // Served by the keeper now, not by the program's Qt clipboard that goes with it.
    QTRY_VERIFY(XGetSelectionOwner(user.display(), clipboard) != qt);
    QVERIFY(!QGuiApplication::clipboard()->ownsClipboard());
    // The owner check above would also pass with no owner at all; this one shows that somebody
    // really serves the text.
    QCOMPARE(xclipPaste(), std::optional<QByteArray>("left after a failed paste"));
    // Another program's copy ends the keeper, so it does not live on into the next test.
    QVERIFY(xclipCopy("newer"));
  }

  void aQuitHandsOverPastAManagerThatNeverAnswers() {
    // A clipboard manager that holds its selection and never answers.
    XUser manager;
    const Atom managerSelection = XInternAtom(manager.display(), "CLIPBOARD_MANAGER", False);
    const Window managerWindow = XCreateSimpleWindow(
        manager.display(), DefaultRootWindow(manager.display()), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(manager.display(), managerSelection, managerWindow, CurrentTime);
    XSync(manager.display(), False);
    {
      auto desktop = makeDesktop();
      QVERIFY(desktop);
      QVERIFY(desktop->writePasteboardString(QStringLiteral("kept")));
      // Has to give up on the silent manager and still find the text a new home before the desktop
      // is destroyed at the end of this block.
      desktop->handOverClipboard();
    }
    // The desktop is gone by now, so only something that outlives it can answer.
    QCOMPARE(xclipPaste(), std::optional<QByteArray>("kept"));
    QVERIFY(xclipCopy("newer"));
    // Gives the manager's selection up. On an early return the same happens when `manager` closes
    // its connection.
    XSetSelectionOwner(manager.display(), managerSelection, None, CurrentTime);
    XSync(manager.display(), False);
  }

  void anEmptyClipboardIsNotKept() {
    XUser user;
    const Atom clipboard = XInternAtom(user.display(), "CLIPBOARD", False);
    {
      auto desktop = makeDesktop();
      QVERIFY(desktop);
      desktop->clearPasteboard();
      // Clearing leaves the desktop as owner of an empty clipboard, so the missing owner at the
      // end is due to the hand-over and the desktop's end.
      QVERIFY(XGetSelectionOwner(user.display(), clipboard) != None);
      desktop->handOverClipboard();
    }
    // `None` is a plain integer constant, while QCOMPARE needs the same type on both sides, hence
    // the conversion.
    QCOMPARE(XGetSelectionOwner(user.display(), clipboard), Window(None));
  }

  void theClipboardOutlivesTheProgram() {
    {
      auto desktop = makeDesktop();
      QVERIFY(desktop);
      QVERIFY(desktop->writePasteboardString(QStringLiteral("kept")));
      // Called while the desktop still owns the text; the block then destroys the desktop, as the
      // end of the program would.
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
