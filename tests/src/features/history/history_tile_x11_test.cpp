// A History tile's text on an X server of the test's own: what the user selects with the
// mouse is the primary selection and what Ctrl+C copies is the clipboard, each read back by
// xclip exactly as it was dictated, with nothing added where the text breaks.

#include "features/pages/history/history_page.h"
#include "features/pages/history/wrapped_text.h"

#include "app/locale.h"
#include "app/theme.h"

#include "host/x11/support/x_session.h"

#include <QProcess>
#include <QVBoxLayout>

using namespace tavisor;

namespace {

// What another program reads of a selection, or nothing while the read is still going.
struct XclipRead {
  explicit XclipRead(const char* selection) {
    process.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                            QString::fromLatin1(selection)});
  }
  ~XclipRead() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished();
    }
  }
  bool done() const { return process.state() == QProcess::NotRunning; }
  QProcess process;
};

}  // namespace

class HistoryTileX11Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { fixLocale(); }

  void whatIsSelectedAndCopiedReachesOtherProgramsAsItWas_data() {
    QTest::addColumn<QString>("text");
    QString word;
    while (word.size() < 160)
      word += QStringLiteral("Donaudampfschiff");
    word.truncate(160);
    QTest::newRow("160-character word") << word;
    QTest::newRow("address after words, on two lines") << QStringLiteral(
        "See the notes:\nhttps://docs.example.org/teams/planning/2026/"
        "quarterly-review/attachments/Final_Draft_v12.pdf?session=8f3a9c2e7d"
        "1b4a6f9e0c3b5a7d2f1e4c&view=full#page=14  ");
    QTest::newRow("CJK") << QStringLiteral(
        "東京都千代田区丸の内一丁目九番二号グラントウキョウ"
        "サウスタワー四十一階の会議室を予約してください。");
  }
  void whatIsSelectedAndCopiedReachesOtherProgramsAsItWas() {
    QFETCH(QString, text);
    QWidget window;
    installTavisorPalette(&window, TavisorPalette::light());
    window.setPalette(widgetPalette(TavisorPalette::light()));
    auto* layout = new QVBoxLayout(&window);
    auto* tile = new HistoryTile(&window);
    tile->setEntry(HistoryEntry(QDateTime::currentDateTimeUtc(), text), false);
    layout->addWidget(tile);
    window.resize(480, 320);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    tile->resize(460, HistoryTile::heightFor(text, false, 460));
    QCoreApplication::processEvents();
    WrappedText* view = tile->textView();
    QVERIFY(view->lineCount() > 1);

    // Dragged over from its first character to past its last.
    const QPoint end(view->width() - 1, view->height() - 1);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(0, 2));
    QTest::mouseMove(view, QPoint(view->width() / 2, view->height() / 2));
    QTest::mouseMove(view, end);
    QTest::mouseRelease(view, Qt::LeftButton, {}, end);
    QCOMPARE(view->selectedText(), text);
    XclipRead primary("primary");
    QTRY_VERIFY_WITH_TIMEOUT(primary.done(), 20000);
    QCOMPARE(primary.process.readAllStandardOutput(), text.toUtf8());

    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    XclipRead clipboard("clipboard");
    QTRY_VERIFY_WITH_TIMEOUT(clipboard.done(), 20000);
    QCOMPARE(clipboard.process.readAllStandardOutput(), text.toUtf8());
  }
};

X11_TEST_MAIN(HistoryTileX11Test)
#include "history_tile_x11_test.moc"
