// The bug report as a user fills it in and sends it to the backend peer: what enables
// sending, the limits of the fields, the screenshot checked before it is read, the request
// the backend receives, and every failure with everything entered kept.

#include "features/pages/support/bug_report_dialog.h"

#include "support_fixture.h"

#include <async/unawaited.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImageWriter>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

// The peer journals, delays and resets calls by this full path, whereas setFunctionReply takes
// only the bare name "bug-report".
const QString kBugPath = QStringLiteral("/functions/v1/bug-report");

// A PNG of the given size in bytes: a real image, padded with an ancillary chunk that
// decoders skip.
QByteArray pngOfSize(qint64 size) {
  QImage image(64, 40, QImage::Format_RGB32);
  image.fill(QColor(0x4F, 0x6B, 0xFF));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // Before IEND (the last 12 bytes): length, "zzPd", data, a CRC nobody checks.
  const qint64 pad = size - bytes.size() - 12;
  // The 12 bytes taken off are the new chunk's own length, type and CRC. If the picture encodes to
  // 150 bytes, a size of 3000 gives pad 2838, and 150 + 12 + 2838 = 3000. With no room for the
  // chunk the picture goes back unpadded, so its length need not be the size asked for.
  if (pad < 0)
    return bytes;
  QByteArray chunk;
  const quint32 length = static_cast<quint32>(pad);
  // PNG stores lengths with the high byte first: 2838 is 0x0B16 and is written as 00 00 0B 16.
  for (int shift : {24, 16, 8, 0})
    chunk.append(static_cast<char>((length >> shift) & 0xFF));
  // The lowercase first letter is what marks the chunk as ancillary. With an uppercase one a
  // decoder would have to understand the chunk or reject the image.
  chunk.append("zzPd");
  chunk.append(QByteArray(pad, 'x'));
  chunk.append(QByteArray(4, '\0'));
  bytes.insert(bytes.size() - 12, chunk);
  return bytes;
}

// Opening with WriteOnly empties a file that already exists, so data rows can reuse a name such as
// "big.png". The QFile closes on return, which flushes the bytes before the dialog reads the path.
QString writeFile(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes) {
  const QString path = folder.filePath(name);
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
  return path;
}

}  // namespace

// Each test builds a fresh SupportFixture, shows the dialog in its window and drives it with real
// key and mouse events, then checks the widgets, the dialog's state and the peer's journal. The
// accessors search for the widget on every call and keep no pointer, because a test may close the
// dialog and show another.
class BugReportDialogTest : public QObject {
  Q_OBJECT

  std::unique_ptr<SupportFixture> f_;
  // Lives as long as the test object, so files written by one test or row are still there for the
  // next.
  QTemporaryDir files_;

  // Gives null once the dialog has gone, which is how the tests wait for it to close.
  BugReportDialog* dialog() const { return f_->find<BugReportDialog>(); }
  QLineEdit* subject() const { return f_->find<QLineEdit>("subject"); }
  QPlainTextEdit* body() const { return f_->find<QPlainTextEdit>("body"); }
  PillButton* button(const char* name) const { return f_->find<PillButton>(name); }
  // A hidden error line reads as empty whatever text it still holds. Visibility is asked relative
  // to the dialog, so the answer does not depend on the window itself being on screen.
  QString errorText() const {
    auto* line = f_->find<QLabel>("error");
    return line->isVisibleTo(dialog()) ? line->text() : QString();
  }
  // Shows the dialog in a new fixture, with a picker that needs no file window. The lambda reads
  // `picked_` when the attach button is used, so a test can set the path after calling this. The
  // override has to be added before the options are moved into the fixture.
  void open(SupportFixtureOptions options = {}) {
    // The picker gives the file the test has put in `picked_`.
    options.extra.push_back(imagePickerProvider.overrideWithValue(
        ImagePicker([this](QWidget*) -> QCoro::Task<std::optional<PickedFile>> {
          // Counted before the check for an empty path, so a pick that yields no file counts as
          // well.
          ++picks_;
          if (picked_.isEmpty())
            co_return std::nullopt;
          co_return PickedFile{picked_};
        })));
    f_ = std::make_unique<SupportFixture>(std::move(options));
    // The returned task is not awaited, so the test can act while the dialog is up. The dialog
    // itself must exist as soon as the call returns, since the next check does not retry.
    unawaited(showBugReportDialog(f_->window.get(), *f_->scope), QStringLiteral("test"));
    QVERIFY(dialog());
    // The system's name may reach the disclosure after the dialog shows, so this waits for it.
    // Options with macOS facts would time out here, which is why theDisclosureNamesTheSystem
    // builds its own fixture.
    QTRY_VERIFY(f_->find<PaletteLabel>("disclosure")->text().contains(QStringLiteral("Debian")));
  }
  // Types the text key by key, as a user would, after clearing what was there. The focus is left
  // in the body.
  void fill(const QString& subjectText, const QString& bodyText) {
    subject()->clear();
    body()->clear();
    QTest::keyClicks(subject(), subjectText);
    body()->setFocus();
    QTest::keyClicks(body(), bodyText);
  }
  // Gives null JSON when nothing has arrived. Asking null whether it contains a key answers false,
  // so a check for a missing key needs the request count checked first.
  nlohmann::ordered_json lastReport() const {
    const QList<PeerRequest> requests = f_->peer->journalFor(kBugPath);
    return requests.isEmpty() ? nlohmann::ordered_json() : requests.last().json();
  }

  // The path the picker hands out next; empty means no file was chosen.
  QString picked_;
  int picks_ = 0;

 private slots:
  // Qt Test runs this before every test function and every data row. The test object is shared by
  // all of them, so without it a path or count would carry over.
  void init() {
    picked_.clear();
    picks_ = 0;
  }
  // Runs after a failed test too, so the window and peer of one test are gone before the next
  // starts.
  void cleanup() { f_.reset(); }

  void sendNeedsASubjectAndSomeDetail_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("two letters") << "ab"
                                 << "It crashed at once." << false;
    // The subject counts as three letters once its blanks are trimmed, so it is the nine-character
    // body that keeps sending off.
    QTest::newRow("three letters in blanks, nine characters") << "  abc  "
                                                              << "123456789" << false;
    QTest::newRow("three letters, ten characters") << "abc"
                                                   << "1234567890" << true;
    // Fourteen characters are typed, but only eight remain without the outer blanks, which is
    // below ten.
    QTest::newRow("ten characters only with blanks") << "abc"
                                                     << "   12345678   " << false;
  }
  void sendNeedsASubjectAndSomeDetail() {
    // This declares a local that hides the helper of the same name, hence `this->subject()`
    // further down.
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(bool, enabled);
    open();
    fill(subject, body);
    QCOMPARE(button("send")->isEnabled(), enabled);
    // Return in the subject sends exactly when the button would.
    QTest::keyClick(this->subject(), Qt::Key_Return);
    // Compared without waiting: Return has to start the send within the key event itself.
    QCOMPARE(dialog()->sending(), enabled);
    if (enabled)
      QTRY_COMPARE(f_->peer->journalFor(kBugPath).size(), 1);
  }

  void theFieldsStopAtTheirLimits() {
    open();
    QCOMPARE(QApplication::focusWidget(), subject());  // the subject has the focus at once
    // The limit is reached exactly, so the X typed next must be dropped.
    QTest::keyClicks(subject(), QString(120, QLatin1Char('s')));
    QTest::keyClick(subject(), Qt::Key_X);
    QCOMPARE(subject()->text(), QString(120, QLatin1Char('s')));
    // A paste past the subject's limit keeps what fits.
    subject()->clear();
    QApplication::clipboard()->setText(QString(130, QLatin1Char('p')));
    subject()->paste();
    QCOMPARE(subject()->text().size(), 120);

    // Typing stops at 4000; so does a paste, cut to what fits.
    body()->setFocus();
    // Two places are left after this paste: "b" and "c" bring the body to 4000, and "d" is
    // dropped.
    QApplication::clipboard()->setText(QString(3998, QLatin1Char('a')));
    body()->paste();
    QTest::keyClicks(body(), QStringLiteral("bcd"));
    QCOMPARE(body()->toPlainText(), QString(3998, QLatin1Char('a')) + QStringLiteral("bc"));
    QCOMPARE(f_->find<PaletteLabel>("counter")->text(), QStringLiteral("4000/4000"));
    body()->clear();
    QApplication::clipboard()->setText(QString(5000, QLatin1Char('z')));
    body()->paste();
    QCOMPARE(body()->toPlainText().size(), 4000);
    QCOMPARE(f_->find<PaletteLabel>("counter")->text(), QStringLiteral("4000/4000"));
    // The cursor ends up after the text that was kept, not where the full paste would have ended.
    QCOMPARE(body()->textCursor().position(), 4000);
  }

  void aScreenshotIsCheckedBeforeItIsTaken_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");  // the row's caption, or the error
    QTest::addColumn<bool>("taken");
    // 4194304 bytes are 4096 × 1024, so the limit itself is still accepted.
    QTest::newRow("exactly 4 MiB") << pngOfSize(4194304) << "big.png"
                                   << "big.png · 4096 KB" << true;
    // Together with the row above this pins the limit to the byte.
    QTest::newRow("a byte more") << pngOfSize(4194305) << "big.png"
                                 << "That image is larger than 4 MB. Try a smaller one." << false;
    // 1536 / 1024 is 1.5, which the caption rounds up to 2.
    QTest::newRow("small, rounded") << pngOfSize(1536) << "shot.png"
                                    << "shot.png · 2 KB" << true;
    // The name ends in .png, so only a look at the content can refuse this file.
    QTest::newRow("text named png")
        << QByteArray("not an image at all") << "fake.png"
        << "That file is not a PNG or JPEG image. Try another one." << false;
    // Sixty bytes still hold the whole PNG signature (8) and header chunk (25), so a check of the
    // header alone would accept the file. It has to be decoded to be refused.
    QTest::newRow("a PNG cut short")
        << pngOfSize(4000).left(60) << "cut.png"
        << "That file is not a PNG or JPEG image. Try another one." << false;
  }
  void aScreenshotIsCheckedBeforeItIsTaken() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(bool, taken);
    open();
    picked_ = writeFile(files_, name, bytes);
    QTest::mouseClick(f_->find<QAbstractButton>("attach"), Qt::LeftButton);
    QTRY_COMPARE(picks_, 1);
    // Waits for either outcome, so a wrong one fails at once on the next line instead of by
    // timeout.
    QTRY_VERIFY(dialog()->attachment().has_value() || dialog()->error().has_value());
    QCOMPARE(dialog()->attachment().has_value(), taken);
    if (taken) {
      QCOMPARE(f_->find<ElidedLabel>("attachmentName")->text(), shown);
      // The dialog holds the file's bytes unchanged; screenshotForReport makes the version that is
      // sent.
      QCOMPARE(dialog()->attachment()->bytes, bytes);
      QCOMPARE(errorText(), QString());
    } else {
      QCOMPARE(errorText(), shown);
      QVERIFY(!f_->find<QWidget>("attachment")->isVisibleTo(dialog()));
      if (bytes.size() > kAttachmentLimit)
        f_->pictures(QStringLiteral("bug_report_error_image_too_large"));
    }
  }

  void sendsTheReportWithAndWithoutAScreenshot() {
    open();
    // The outer blanks are typed on purpose: the expected request below has both texts trimmed.
    fill(QStringLiteral("  Wrong app opened "), QStringLiteral("I said open Numbers.   "));
    f_->pictures(QStringLiteral("bug_report_filled"));
    const QByteArray png = pngOfSize(3000);
    picked_ = writeFile(files_, QStringLiteral("screen.png"), png);
    QTest::mouseClick(f_->find<QAbstractButton>("attach"), Qt::LeftButton);
    QTRY_VERIFY(dialog()->attachment().has_value());
    QCOMPARE(QApplication::focusWidget(), f_->find<QWidget>("remove"));
    f_->pictures(QStringLiteral("bug_report_with_screenshot"));

    // Held by the peer, the send shows its circle with the fields locked.
    f_->peer->setDelay(kBugPath, scaled(1000ms));
    QTest::mouseClick(button("send"), Qt::LeftButton);
    QTRY_VERIFY(dialog()->sending());
    QVERIFY(!subject()->isEnabled());
    QVERIFY(!body()->isEnabled());
    QVERIFY(!button("cancel")->isEnabled());
    QVERIFY(!button("send")->isEnabled());
    QCOMPARE(button("send")->accessibleName(), QStringLiteral("Sending"));
    // Sending disables the button just clicked. The focus must move to something enabled inside
    // the dialog, or the keyboard, Escape included, would no longer reach it.
    QVERIFY(dialog()->isAncestorOf(QApplication::focusWidget()));
    QVERIFY(QApplication::focusWidget()->isEnabled());
    f_->pictures(QStringLiteral("bug_report_sending"));
    QTRY_VERIFY(dialog()->sent());
    // The key order matters, because the two sides are compared as dumped text. That comparison
    // also catches an extra or missing key.
    const nlohmann::ordered_json expected{
        {"subject", "Wrong app opened"},
        {"body", "I said open Numbers."},
        {"image", screenshotForReport(*dialog()->attachment()).toBase64().toStdString()},
        {"app_version", "1.4.2"},
        {"platform", "macos"},
        {"os_version", "Debian GNU/Linux 12"}};
    QCOMPARE(QString::fromStdString(lastReport().dump()), QString::fromStdString(expected.dump()));
    QCOMPARE(f_->find<PaletteLabel>("heading")->text(), QStringLiteral("Thank you"));
    QVERIFY(button("close")->isVisible());
    QCOMPARE(QApplication::focusWidget(), button("close"));
    f_->pictures(QStringLiteral("bug_report_sent"));
    QTest::keyClick(button("close"), Qt::Key_Return);
    QTRY_VERIFY(!dialog());

    // A second report: the screenshot removed again sends no image.
    unawaited(showBugReportDialog(f_->window.get(), *f_->scope), QStringLiteral("test"));
    fill(QStringLiteral("Sound"), QStringLiteral("The start cue plays twice."));
    // `picked_` still names screen.png, so the same file is attached again.
    QTest::mouseClick(f_->find<QAbstractButton>("attach"), Qt::LeftButton);
    QTRY_VERIFY(dialog()->attachment().has_value());
    QTest::mouseClick(f_->find<QAbstractButton>("remove"), Qt::LeftButton);
    QVERIFY(!dialog()->attachment());
    QTest::mouseClick(button("send"), Qt::LeftButton);
    QTRY_VERIFY(dialog()->sent());
    // Checked before lastReport is read, which could otherwise return the first report.
    QCOMPARE(f_->peer->journalFor(kBugPath).size(), 2);
    // The key must be absent altogether, not present with an empty value.
    QVERIFY(!lastReport().contains("image"));
    QCOMPARE(lastReport()["subject"], "Sound");
  }

  // Control characters (U+0000 among them, which the hosted database refuses) leave the
  // text before it is sent; newlines and tabs stay.
  void theReportIsSentWithoutControlCharacters() {
    open();
    // Only the control characters go: NUL and ESC vanish, while "[31m" is ordinary text and stays,
    // giving "Cut off[31m".
    subject()->setText(QStringLiteral("Cut") + QChar(0) + QStringLiteral(" off\x1b[31m"));
    // Covers three ranges: NUL and BEL below U+0020, U+007F, and U+0085 from the block above it.
    body()->setPlainText(QStringLiteral("Line one") + QChar(0) + QStringLiteral("\tand\x07\nnext") +
                         QChar(0x7f) + QChar(0x85) + QStringLiteral(" line."));
    QTest::mouseClick(button("send"), Qt::LeftButton);
    QTRY_VERIFY(dialog()->sent());
    QCOMPARE(lastReport()["subject"], "Cut off[31m");
    QCOMPARE(lastReport()["body"], "Line one\tand\nnext line.");
  }

  // The body's limit cuts before a character that does not fit whole, never between the
  // halves of one (which would go out as "?").
  void theBodyLimitKeepsWholeCharacters() {
    open();
    // The emoji takes two UTF-16 units and only one place is left, so the text is cut before it.
    // The "b" would fit in that place but goes too, because everything after the cut is dropped.
    body()->setPlainText(QString(kBodyLimit - 1, QLatin1Char('a')) +
                         QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("b"));
    QCOMPARE(body()->toPlainText(), QString(kBodyLimit - 1, QLatin1Char('a')));
    // A high surrogate without its partner is removed, while the complete pair below passes
    // unchanged.
    QCOMPARE(textForReport(QStringLiteral("x") + QChar(0xD83D)), QStringLiteral("x"));
    QCOMPARE(textForReport(QString::fromUtf8("\xF0\x9F\x98\x80")),
             QString::fromUtf8("\xF0\x9F\x98\x80"));
  }

  // The screenshot leaves as its picture only: the file's text (a home path, an author)
  // stays on this machine.
  void theScreenshotLeavesWithoutWhatTheFileSaysAboutItself_data() {
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("png") << QByteArray("PNG");
    QTest::newRow("jpeg") << QByteArray("JPEG");
  }
  void theScreenshotLeavesWithoutWhatTheFileSaysAboutItself() {
    QFETCH(QByteArray, format);
    QImage image(48, 32, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x90, 0x40));
    image.setText(QStringLiteral("Author"), QStringLiteral("Ann Example"));
    image.setText(QStringLiteral("Source"), QStringLiteral("/home/ann/Private/shot"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(image.save(&buffer, format.constData()));
    // Makes sure the text really is in the file; otherwise the checks that it is missing from the
    // sent image would prove nothing.
    QVERIFY(bytes.contains("/home/ann/Private"));
    open();
    fill(QStringLiteral("Screens"), QStringLiteral("Look at the picture."));
    picked_ =
        writeFile(files_, QStringLiteral("shot.") + QString::fromLatin1(format).toLower(), bytes);
    QTest::mouseClick(f_->find<QAbstractButton>("attach"), Qt::LeftButton);
    QTRY_VERIFY(dialog()->attachment().has_value());
    QTest::mouseClick(button("send"), Qt::LeftButton);
    QTRY_VERIFY(dialog()->sent());
    // Decoded from base64 first, since the plain path could never be found in the encoded form.
    const QByteArray sent =
        QByteArray::fromBase64(QByteArray::fromStdString(lastReport()["image"].get<std::string>()));
    QVERIFY(!sent.contains("/home/ann"));
    QVERIFY(!sent.contains("Ann Example"));
    const QImage decoded = QImage::fromData(sent);
    QCOMPARE(decoded.size(), image.size());
    QVERIFY(decoded.textKeys().isEmpty());
    // The green put in is 0x90, or 144, so 136 to 152 passes. This shows the picture itself
    // survived the removal of its text.
    QVERIFY(qAbs(QColor(decoded.pixel(10, 10)).green() - 0x90) <= 8);  // JPEG is lossy
  }

  // A form dismissed unsent opens again as it was left; once sent, it opens empty.
  void aDismissedReportIsKeptUntilSent() {
    open();
    fill(QStringLiteral("Kept draft"), QStringLiteral("Half written, then closed."));
    picked_ = writeFile(files_, QStringLiteral("draft.png"), pngOfSize(2000));
    QTest::mouseClick(f_->find<QAbstractButton>("attach"), Qt::LeftButton);
    QTRY_VERIFY(dialog()->attachment().has_value());
    QTest::mouseClick(button("cancel"), Qt::LeftButton);
    QTRY_VERIFY(!dialog());
    // A new dialog on the same window and scope, so the draft must have been kept somewhere that
    // outlives the first dialog.
    unawaited(showBugReportDialog(f_->window.get(), *f_->scope), QStringLiteral("test"));
    QTRY_VERIFY(dialog());
    QCOMPARE(subject()->text(), QStringLiteral("Kept draft"));
    QCOMPARE(body()->toPlainText(), QStringLiteral("Half written, then closed."));
    QVERIFY(dialog()->attachment().has_value());
    QTest::mouseClick(button("send"), Qt::LeftButton);
    QTRY_VERIFY(dialog()->sent());
    QTest::mouseClick(button("close"), Qt::LeftButton);
    QTRY_VERIFY(!dialog());
    unawaited(showBugReportDialog(f_->window.get(), *f_->scope), QStringLiteral("test"));
    QTRY_VERIFY(dialog());
    // The second dialog was also closed with its fields filled in, so it is the successful send
    // that clears the draft.
    QCOMPARE(subject()->text(), QString());
    QCOMPARE(body()->toPlainText(), QString());
    QVERIFY(!dialog()->attachment().has_value());
  }

  // The disclosure names the system, and the example of what to write names apps it has.
  void theDisclosureNamesTheSystem_data() {
    QTest::addColumn<bool>("mac");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("example");
    // The facts for this row carry version 14.5, but the sentence names only the system, not the
    // number.
    QTest::newRow("mac") << true << "your macOS version"
                         << "I said \"open Numbers\" and Notes opened instead. It happens every "
                            "time.";
    QTest::newRow("debian") << false << "your Debian GNU/Linux version"
                            << "I said \"open Calculator\" and a text editor opened instead. It "
                               "happens every time.";
  }
  void theDisclosureNamesTheSystem() {
    QFETCH(bool, mac);
    QFETCH(QString, system);
    QFETCH(QString, example);
    SupportFixtureOptions options;
    if (mac)
      options.facts =
          DesktopFacts{QStringLiteral("fn"), QStringLiteral("macOS"), QStringLiteral("14.5"), true};
    // No file is picked in this test, so a default ImagePicker is enough.
    options.extra.push_back(imagePickerProvider.overrideWithValue(ImagePicker()));
    f_ = std::make_unique<SupportFixture>(std::move(options));
    unawaited(showBugReportDialog(f_->window.get(), *f_->scope), QStringLiteral("test"));
    QTRY_VERIFY(f_->find<PaletteLabel>("disclosure")->text().contains(system));
    QCOMPARE(f_->find<PaletteLabel>("disclosure")->text(),
             QStringLiteral("Sent with it: your email, the app version and ") + system +
                 QStringLiteral(" \u2014 never anything you have dictated, and no screenshot "
                                "unless you attach one."));
    QCOMPARE(body()->placeholderText(), example);
    if (!mac)
      f_->pictures(QStringLiteral("bug_report_empty"));
  }

  // The messages depend on the status alone; the "no" in the peer's error reply is not shown to
  // the user.
  void everyFailureKeepsWhatWasEntered_data() {
    QTest::addColumn<int>("status");  // 0: the connection drops
    QTest::addColumn<QString>("message");
    QTest::newRow("401") << 401 << "Sign in to report a bug.";
    QTest::newRow("413") << 413 << "That screenshot is too large. Try a smaller one.";
    QTest::newRow("400") << 400 << "Please add a little more detail and try again.";
    QTest::newRow("500") << 500 << "The report could not be sent. Try again in a moment.";
    QTest::newRow("no connection") << 0 << "The report could not be sent. Check your connection.";
  }
  void everyFailureKeepsWhatWasEntered() {
    QFETCH(int, status);
    QFETCH(QString, message);
    open();
    // Set before the send, so that the first attempt already meets the failure.
    if (status)
      f_->peer->setFunctionReply(QStringLiteral("bug-report"), status,
                                 nlohmann::ordered_json{{"error", "no"}});
    else
      f_->peer->setFault(kBugPath, BackendFault::reset);
    fill(QStringLiteral("Pill stuck"), QStringLiteral("The pill stays after I finish."));
    picked_ = writeFile(files_, QStringLiteral("pill.png"), pngOfSize(2048));
    QTest::mouseClick(f_->find<QAbstractButton>("attach"), Qt::LeftButton);
    QTRY_VERIFY(dialog()->attachment().has_value());
    QTest::mouseClick(button("send"), Qt::LeftButton);
    QTRY_COMPARE(errorText(), message);
    QVERIFY(!dialog()->sending());
    QVERIFY(!dialog()->sent());
    QCOMPARE(subject()->text(), QStringLiteral("Pill stuck"));
    QCOMPARE(body()->toPlainText(), QStringLiteral("The pill stays after I finish."));
    QCOMPARE(dialog()->attachment()->fileName, QStringLiteral("pill.png"));
    // The same report can be sent again without editing anything first.
    QVERIFY(button("send")->isEnabled());
    QVERIFY(subject()->isEnabled());
    f_->pictures(QStringLiteral("bug_report_error_") +
                 (status ? QString::number(status) : QStringLiteral("offline")));

    // Sent again once the backend answers.
    f_->peer->clearFunctionReply(QStringLiteral("bug-report"));
    // Both kinds of failure are cleared, whichever one the row had set.
    f_->peer->clearFaults();
    QTest::mouseClick(button("send"), Qt::LeftButton);
    QTRY_VERIFY(dialog()->sent());
  }

  void aResultAfterTheDialogClosedChangesNothing() {
    open();
    // Holds the answer back long enough for the dialog to be closed while the send is still under
    // way.
    f_->peer->setDelay(kBugPath, scaled(1000ms));
    fill(QStringLiteral("Late"), QStringLiteral("An answer after the close."));
    QTest::mouseClick(button("send"), Qt::LeftButton);
    QTRY_VERIFY(dialog()->sending());
    // Escape closes the dialog during a send, although the cancel button is disabled then.
    QTest::keyClick(dialog(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog());
    // Closing the dialog does not withdraw the report: the backend still receives it, once.
    QTRY_COMPARE(f_->peer->journalFor(kBugPath).size(), 1);
    // Waits out the peer's scaled delay plus 300 ms, so the answer arrives with no dialog left to
    // take it.
    QTest::qWait(scaledMs(1000) + 300);  // the late answer comes
    // The late answer must not put anything back on the host, such as a thank-you or an error.
    QCOMPARE(f_->host()->depth(), 0);
  }
};

// Supplies main() with the QApplication that widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in a .cpp file, not a header.
QTEST_MAIN(BugReportDialogTest)
#include "bug_report_dialog_test.moc"
