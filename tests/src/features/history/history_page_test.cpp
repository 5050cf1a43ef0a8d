// The History page as a person uses it: what it shows for each keep-history setting, the
// tiles' times and dates, copying, deleting everything, the questions asked before a
// setting throws dictations away, and a thousand entries shown from a screenful of tiles.

#include "features/pages/history/history_page.h"

#include "app/locale.h"
#include "app/theme.h"
#include "core/preferences_provider.h"
#include "features/pages/history/wrapped_text.h"
#include "features/state/device/app_providers.h"
#include "features/state/history/history_notifier.h"
#include "platform/ui/confirm_dialog.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/lazy_tiles.h"
#include "platform/ui/page_glyphs.h"
#include "platform/ui/scroll_page.h"
#include "platform/ui/shared_controls.h"

#include <async/wait.h>
#include <files/simulated_full_disk.h>
#include <preferences/preferences.h>
#include <state/state.h>

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

#include <cstdlib>
#include <ctime>

using namespace tavisor;
using namespace std::chrono_literals;
using Entries = QList<HistoryEntry>;

namespace {

// 18:00 on 10 June 2026 in the test's zone (New York, four hours behind UTC in June).
QDateTime now() {
  // Built without a zone, so it is local time and means New York only once initTestCase has set
  // TZ. clockProvider hands the page this same fixed instant, so an entry's age and whether it is
  // from today never depend on when the test runs.
  return QDateTime(QDate(2026, 6, 10), QTime(18, 0));
}

// Entries keep the order of the numbers given, so callers list the smallest age first to get the
// newest entry on top. For example aged({1, 30}) gives 17:00 on 10 June and 12:00 on 9 June.
Entries aged(const QList<int>& hours) {
  Entries entries;
  for (int h : hours)
    entries.append(
        HistoryEntry(now().addSecs(-3600LL * h), QStringLiteral("said %1 h ago").arg(h)));
  return entries;
}

// The page in a window over a history file of its own.
struct HistoryWindow {
  // The file is written before makeScope, so the first page already finds the entries through its
  // store. An empty list writes no file at all, which is how a device without any history looks.
  explicit HistoryWindow(const Entries& stored,
                         const QString& retention = QStringLiteral("forever"))
      : preferences(
            Preferences::inMemory({{QStringLiteral("settings.historyRetention"), retention}})) {
    path = dir.filePath(QStringLiteral("history.json"));
    if (!stored.isEmpty()) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(encodeHistory(stored));
    }
    makeScope();
  }

  // Works as a restart of the app: the page and its scope are thrown away and built again over the
  // same preferences and the same file. A page or tile pointer taken before the call dangles
  // afterwards, so tests fetch them again through w.page.
  void makeScope() {
    // The page is a child of the window and dies with it. The window has to go before the scope is
    // replaced, because the page was built on a reference to the old scope.
    page = nullptr;
    window.reset();
    scope = std::make_unique<ProviderScope>(std::vector<Override>{
        preferencesProvider.overrideWithValue(preferences.get()),
        historyStoreProvider.overrideWithValue(
            std::static_pointer_cast<HistoryStore>(std::make_shared<FileHistoryStore>(path))),
        clockProvider.overrideWithValue([] { return now(); }),
    });
    window = std::make_unique<QWidget>();
    installTavisorPalette(window.get(), TavisorPalette::light());
    window->setPalette(widgetPalette(TavisorPalette::light()));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    page = new HistoryPage(*scope, window.get());
    layout->addWidget(page);
    window->resize(844, 720);
    window->show();
    // Waiting here lets a test send keys, read geometry and check visibility as soon as the
    // constructor or a restart returns.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }

  // The window goes first for the same reason as in makeScope. The preferences and the temporary
  // directory are members declared before the scope, so they are still there while it shuts down.
  ~HistoryWindow() {
    window.reset();
    scope.reset();
  }

  // Reads what is on disk, not what the page shows. A missing file gives an empty list, so a size
  // of 0 does not tell a removed file from one that holds no entries.
  Entries stored() const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
      return {};
    return decodeHistory(file.readAll());
  }
  // Tells a removed file from an empty history, which stored() cannot do.
  bool fileExists() const { return QFile::exists(path); }
  // Null when no dialog is open or when the topmost one is not a ConfirmDialog, so it serves both
  // to fetch the question and to check that none was asked.
  ConfirmDialog* question() const {
    return qobject_cast<ConfirmDialog*>(DialogHost::of(window.get())->top());
  }
  QString retention() const { return page->retentionDropdown()->current().value_or(QString()); }
  // Setting the index from code does not send activated, as in a Qt combo box, so it is emitted by
  // hand to stand for a person's choice. The dropdown therefore already shows the new value when
  // the page gets to ask its question.
  void choose(const QString& name) {
    TavisorDropdown* dropdown = page->retentionDropdown();
    const int index = dropdown->findData(name);
    dropdown->setCurrentIndex(index);
    emit dropdown->activated(index);
  }

  QTemporaryDir dir;
  QString path;
  std::unique_ptr<Preferences> preferences;
  std::unique_ptr<ProviderScope> scope;
  std::unique_ptr<QWidget> window;
  HistoryPage* page = nullptr;
};

// Answers by keyboard: focus first, then Space on the button. A failed QVERIFY leaves only this
// function, and nothing here waits for the dialog to close, so callers follow up with a QTRY
// check.
void answer(ConfirmDialog* dialog, bool yes) {
  QVERIFY(dialog);
  PillButton* button = yes ? dialog->confirmButton() : dialog->cancelButton();
  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key_Space);
}

}  // namespace

// Tests of the whole page each build a HistoryWindow, so no file or setting passes from one to the
// next. The time zone, the default locale and the clipboard belong to the process: the first is
// set once, the second is put back by a guard, and the last is cleared before each copy that is
// checked. The page fills itself after it is built, hence the QTRY checks before the plain ones.
class HistoryPageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Must come before the first call of now(). tzset makes the C library read the changed
    // variable again.
    qputenv("TZ", "America/New_York");
    tzset();
    fixLocale();
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
  }

  void offOrEmptyShowsItsEmptyState_data() {
    QTest::addColumn<QString>("retention");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("title");
    QTest::newRow("off by default") << QString() << 0 << QStringLiteral("History is off");
    QTest::newRow("kept, nothing yet")
        << QStringLiteral("week") << 0 << QStringLiteral("Nothing here yet");
  }
  void offOrEmptyShowsItsEmptyState() {
    QFETCH(QString, retention);
    QFETCH(int, stored);
    QFETCH(QString, title);
    // Makes as many one-hour-old entries as the row's number; with 0 the list is empty and no file
    // is written.
    HistoryWindow w(aged(QList<int>(stored, 1)), retention);
    QTRY_COMPARE(w.page->emptyState()->title(), title);
    QVERIFY(w.page->emptyState()->isVisible());
    QVERIFY(!w.page->deleteAllButton()->isVisible());
    // A setting without a name has to show as "never" in the dropdown, so history is off until
    // someone turns it on.
    QCOMPARE(w.retention(), retention.isEmpty() ? QStringLiteral("never") : retention);
  }

  void turningHistoryOffHidesEntriesStillInMemory() {
    HistoryWindow w(aged({1, 2}));
    QTRY_COMPARE(w.page->entryCount(), 2);
    QVERIFY(w.page->deleteAllButton()->isVisible());
    // Set elsewhere (the settings page), without the page's question.
    w.scope->notifier(historyRetentionProvider).set(HistoryRetention::never);
    QTRY_COMPARE(w.page->emptyState()->title(), QStringLiteral("History is off"));
    // Once the title has changed the page has taken in the new setting, so the count, the button
    // and the tiles are checked without waiting.
    QCOMPARE(w.page->entryCount(), 0);
    QVERIFY(!w.page->deleteAllButton()->isVisible());
    QVERIFY(!w.page->tiles()->isVisible());
    QCOMPARE(w.retention(), QStringLiteral("never"));
  }

  void tilesShowTheLocalTimeAndADateWhenNotFromToday() {
    // Stored in UTC as the file keeps them: 13:07 UTC is 9:07 AM in New York.
    const Entries stored{
        HistoryEntry(QDateTime(QDate(2026, 6, 10), QTime(13, 7), QTimeZone::utc()),
                     QStringLiteral("this morning")),
        HistoryEntry(QDateTime(QDate(2026, 6, 10), QTime(3, 30), QTimeZone::utc()),
                     QStringLiteral("late last night")),
        HistoryEntry(QDateTime(QDate(2025, 12, 31), QTime(23, 59), QTimeZone::utc()),
                     QStringLiteral("last year")),
    };
    HistoryWindow w(stored);
    // The first pass checks the page over the file as written, the second the page that makeScope
    // builds at the end of the first.
    for (int restart = 0; restart < 2; ++restart) {
      QTRY_COMPARE(w.page->entryCount(), 3);
      // The entry count can be right before the tiles are laid out; a turn of the event loop lets
      // them be made before tileAt asks for them.
      QCoreApplication::processEvents();
      // Goes through w.page at each call, because every makeScope puts a new page there.
      const auto tile = [&](int i) { return w.page->tileAt(i); };
      QVERIFY(tile(0) && tile(1) && tile(2));
      QCOMPARE(tile(0)->entry().text(), QStringLiteral("this morning"));
      // simplified() turns a no-break space, which locale data may put before AM or PM, into a
      // plain one, so the check does not hang on the kind of space.
      QCOMPARE(tile(0)->timeText().simplified(), QStringLiteral("9:07 AM"));
      QCOMPARE(tile(0)->dateText(), QString());
      // 11:30 PM on the 9th in New York: yesterday, so dated.
      QCOMPARE(tile(1)->timeText().simplified(), QStringLiteral("11:30 PM"));
      QCOMPARE(tile(1)->dateText(), QStringLiteral("6/9/26"));
      // New York is five hours behind UTC in December, not four: 23:59 UTC on the 31st is 18:59
      // the same day. An offset taken from June would show 7:59 PM.
      QCOMPARE(tile(2)->timeText().simplified(), QStringLiteral("6:59 PM"));
      QCOMPARE(tile(2)->dateText(), QStringLiteral("12/31/25"));
      // The same after a restart, read back from the file.
      w.makeScope();
    }
  }

  // The time column holds the locale's widest time of day and date whole.
  void theTimeColumnFitsTheLocalesWidestTimeAndDate_data() {
    QTest::addColumn<QString>("locale");
    for (const char* name : {"en_US", "de_DE", "ko_KR", "ta_IN", "my_MM", "ar_EG"})
      QTest::newRow(name) << QString::fromLatin1(name);
  }
  void theTimeColumnFitsTheLocalesWidestTimeAndDate() {
    QFETCH(QString, locale);
    // A default-built QLocale is a copy of the current default, so it has to be taken before
    // setDefault changes it.
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    // A failing QVERIFY returns from the middle of the test; the guard still puts the locale back,
    // so later tests that expect "9:07 AM" are not upset.
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    QWidget window;
    installTavisorPalette(&window, TavisorPalette::light());
    auto* tile = new HistoryTile(&window);
    // Late in the evening of a late day of a long month.
    const QDateTime late(QDate(2028, 12, 28), QTime(23, 58, 58));
    // Handed over in UTC, as stored entries are, so the tile has to turn it back into the local
    // evening. Month, day and hour all have two digits, which makes the strings long.
    tile->setEntry(HistoryEntry(late.toUTC(), QStringLiteral("said")), true);
    tile->resize(720, 120);
    window.resize(720, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const char* part : {"time", "date"}) {
      auto* label = tile->findChild<QLabel*>(QString::fromLatin1(part));
      QVERIFY(label);
      // The width the label's own font needs for its text, against the width the layout gave it; a
      // smaller label would cut the text.
      const int needed = label->fontMetrics().horizontalAdvance(label->text());
      QVERIFY2(needed <= label->width(),
               qPrintable(QStringLiteral("%1 \"%2\" needs %3, has %4")
                              .arg(QString::fromLatin1(part), label->text())
                              .arg(needed)
                              .arg(label->width())));
      // A column that is wide enough must still end before the dictation's text begins.
      QVERIFY(label->geometry().right() < tile->textView()->geometry().left());
    }
  }

  void copyPutsTheWholeTextOnTheClipboardAsItStands() {
    // Tags, an ampersand, a line break, runs of spaces at the start of a line and at the end, and
    // 3000 letters without a break: reading the text as markup, trimming it or shortening it would
    // each change what is compared below.
    const QString text = QStringLiteral("<b>Ship</b> it & tell Ana:\n  ") +
                         QString(3000, QLatin1Char('x')) + QStringLiteral(" done  ");
    HistoryWindow w({HistoryEntry(now().addSecs(-60), text)});
    QTRY_COMPARE(w.page->entryCount(), 1);
    QTRY_VERIFY(w.page->tileAt(0));
    HistoryTile* tile = w.page->tileAt(0);
    QCOMPARE(tile->textView()->text(), text);
    // Cleared first, so that text left by an earlier copy cannot make the comparison pass.
    QGuiApplication::clipboard()->clear();
    tile->copyButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tile->copyButton(), Qt::Key_Space);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(tile->copyButton()->toolTip(), QStringLiteral("Copy"));
    // Selected whole by keyboard after a click, it copies as it stands too.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The pointer's arrival is sent by hand, so the tile is hovered before the click. The click
    // then gives the text the keyboard, which Ctrl+A and Ctrl+C need.
    QCoreApplication::sendEvent(tile, &enter);
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(tile->textView(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::keyClick(tile->textView(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(tile->textView(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    // The view must be at least as tall as its text needs at this width, or the last rows would be
    // cut off.
    QVERIFY(tile->textView()->height() >=
            tile->textView()->heightForWidth(tile->textView()->width()));
  }

  // A word wider than the tile (a long name, an address) breaks where the edge comes
  // instead of being cut there; the page does not widen, and what the user selects and
  // copies is the text as it was said, without anything added at the breaks.
  void aLongWordOrAddressWrapsInsideTheTileAndCopiesAsItWas_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QString word;
    // The piece has 16 letters, so ten rounds reach exactly 160 and the truncate below has nothing
    // to cut; it keeps the length right if the piece is changed.
    while (word.size() < 160)
      word += QStringLiteral("Donaudampfschiff");
    word.truncate(160);
    const QString address = QStringLiteral(
        "https://docs.example.org/teams/planning/2026/quarterly-review/"
        "attachments/Final_Draft_v12_with_comments_from_legal_and_finance.pdf"
        "?session=8f3a9c2e7d1b4a6f9e0c3b5a7d2f1e4c&view=full#page=14");
    QTest::newRow("160-character word, narrow") << word << 560;
    QTest::newRow("160-character word after a short one")
        << (QStringLiteral("See ") + word + QStringLiteral(" again")) << 560;
    QTest::newRow("address, narrow") << address << 560;
    QTest::newRow("address on two lines, wide")
        << (QStringLiteral("Read this first:\n") + address) << 844;
    // Has no spaces, yet a line may break between most of its characters, unlike the long Latin
    // word.
    QTest::newRow("CJK without spaces")
        << QStringLiteral("東京都千代田区丸の内一丁目九番二号グラントウキョウサウスタワー四十一階")
               .repeated(3)
        << 560;
  }
  void aLongWordOrAddressWrapsInsideTheTileAndCopiesAsItWas() {
    QFETCH(QString, text);
    QFETCH(int, width);
    HistoryWindow w({HistoryEntry(now().addSecs(-60), text)});
    // The window opened at 844 wide, so the narrow rows also check that the page lays itself out
    // again when it shrinks.
    w.window->resize(width, 720);
    QTRY_COMPARE(w.page->entryCount(), 1);
    QTRY_VERIFY(w.page->tileAt(0));
    QCoreApplication::processEvents();
    HistoryTile* tile = w.page->tileAt(0);
    auto* view = tile->findChild<QWidget*>(QStringLiteral("text"));
    QVERIFY(view);
    // The page keeps its width: no sideways scrolling, the tile and its text inside it.
    QScrollBar* sideways = w.page->scrollArea()->horizontalScrollBar();
    // The bar may exist as long as it has nowhere to go: a range of 0 means the content is no
    // wider than the page.
    QVERIFY(!sideways->isVisible() || sideways->maximum() == 0);
    QWidget* viewport = w.page->scrollArea()->viewport();
    // The tile's own coordinates start at its corner, so it is mapped to the viewport before the
    // two rectangles are compared. The check covers height too: the whole tile has to be in view.
    const QRect tileOnPage(tile->mapTo(viewport, QPoint(0, 0)), tile->size());
    QVERIFY2(viewport->rect().contains(tileOnPage),
             qPrintable(QStringLiteral("tile %1,%2 %3x%4 in a page %5 wide")
                            .arg(tileOnPage.x())
                            .arg(tileOnPage.y())
                            .arg(tileOnPage.width())
                            .arg(tileOnPage.height())
                            .arg(viewport->width())));
    QVERIFY(tile->rect().contains(view->geometry()));
    QVERIFY(view->height() >= view->heightForWidth(view->width()));
    // The whole text is drawn: its ink reaches down through as many rows as its width
    // needs.
    const QImage shown = tile->grab(view->geometry()).toImage();
    const QColor card = tavisorPalette(tile).card;
    // First and last row of pixels with ink, -1 while none has been found.
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        const QColor c = shown.pixelColor(x, y);
        // Adds up the differences from the card's colour over red, green and blue. A pixel 50 away
        // in each gives 150 and counts as ink; one 30 away in each gives 90 and is passed over as
        // a faint edge.
        if (std::abs(c.red() - card.red()) + std::abs(c.green() - card.green()) +
                std::abs(c.blue() - card.blue()) >
            120) {
          top = top < 0 ? y : top;
          bottom = y;
          // One inked pixel settles the row, so the rest of it is skipped.
          break;
        }
      }
    }
    const QFontMetrics metrics(view->font());
    // The least number of rows, each line's width divided by the view's and rounded up: 1000 px in
    // a view of 400 px gives (1000 + 399) / 400 = 3. Breaks between words can only add rows, so
    // the text may take more but not fewer.
    int needed = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
      needed += (metrics.horizontalAdvance(line) + view->width() - 1) / view->width();
    // Guards the test itself: a text that fitted on one row would prove nothing about wrapping.
    QVERIFY(needed > 1);
    // One row fewer is asked for, because the ink fills neither the first row to its top nor the
    // last to its bottom. With 3 rows of 18 px the ink must span more than 36 px, which two rows
    // cannot do.
    QVERIFY2(top >= 0 && bottom - top > (needed - 1) * metrics.lineSpacing(),
             qPrintable(QStringLiteral("ink over %1 px, the text needs %2 rows of %3 px at %4 px")
                            .arg(bottom - top)
                            .arg(needed)
                            .arg(metrics.lineSpacing())
                            .arg(view->width())));
    // Dragged over from its first character to past its last, it copies as it was.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(tile, &enter);
    QGuiApplication::clipboard()->clear();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(0, 2));
    // Built by hand so that it says the left button is held during the move, which is what makes
    // it a drag. It ends at the view's last pixel, past the last character.
    QMouseEvent move(QEvent::MouseMove, QPointF(view->width() - 1, view->height() - 1),
                     view->mapToGlobal(QPointF(view->width() - 1, view->height() - 1)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() - 1, view->height() - 1));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // An invisible character put in at a break, such as a zero-width space, would make the bytes
    // differ.
    QCOMPARE(QGuiApplication::clipboard()->text().toUtf8(), text.toUtf8());
  }

  void deleteAllAsksAndOnlyYesEmptiesPageAndFile() {
    HistoryWindow w(aged({1, 5, 30}));
    QTRY_COMPARE(w.page->entryCount(), 3);
    // Started by keyboard here and by click() further down, so both ways to the question are
    // covered.
    QTest::keyClick(w.page->deleteAllButton(), Qt::Key_Space);
    ConfirmDialog* dialog = w.question();
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("title"))->text(),
             QStringLiteral("Delete all history?"));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("text"))->text(),
             QStringLiteral("Every saved dictation is removed from this device. This cannot be "
                            "undone."));
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Delete all"));
    // Focus starts on Cancel: Return alone deletes nothing.
    QCOMPARE(QApplication::focusWidget(), dialog->cancelButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!w.question());
    // Gives a deletion wrongly set off by the answer a turn to run, so that the counts below would
    // show it.
    QCoreApplication::processEvents();
    QCOMPARE(w.page->entryCount(), 3);
    QCOMPARE(w.stored().size(), 3);

    // Escape counts as no too.
    w.page->deleteAllButton()->click();
    QVERIFY(w.question());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!w.question());
    QCOMPARE(w.stored().size(), 3);

    w.page->deleteAllButton()->click();
    answer(w.question(), true);
    QTRY_VERIFY(w.page->emptyState()->isVisible());
    QCOMPARE(w.page->emptyState()->title(), QStringLiteral("Nothing here yet"));
    QCOMPARE(w.page->entryCount(), 0);
    // The file itself goes, rather than staying behind with an empty list. It may go a little
    // after the page has emptied, hence the wait.
    QTRY_VERIFY(!w.fileExists());
    // Deleting what is saved leaves the setting alone: new dictations are still kept.
    QCOMPARE(w.retention(), QStringLiteral("forever"));
  }

  void aChoiceThatDropsEntriesAsksFirst_data() {
    QTest::addColumn<QList<int>>("ages");  // hours
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("title");  // empty: no question
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("keptOnYes");
    // In days these are under 1, 1.25, 10 and 40. A day therefore keeps only the first, while a
    // month drops only the last.
    const QList<int> ages{1, 30, 240, 960};
    QTest::newRow("a day drops three")
        << ages << QStringLiteral("day") << QStringLiteral("Delete older dictations?")
        << QStringLiteral(
               "3 saved dictations older than 1 day are deleted from this device. "
               "This cannot be undone.")
        << 1;
    QTest::newRow("a month drops one")
        << ages << QStringLiteral("month") << QStringLiteral("Delete older dictations?")
        << QStringLiteral(
               "1 saved dictation older than 1 month is deleted from this device. "
               "This cannot be undone.")
        << 3;
    QTest::newRow("never drops all")
        << ages << QStringLiteral("never") << QStringLiteral("Turn history off?")
        << QStringLiteral(
               "All 4 saved dictations on this device are deleted. This cannot be "
               "undone.")
        << 0;
    QTest::newRow("never drops the one")
        << QList<int>{5} << QStringLiteral("never") << QStringLiteral("Turn history off?")
        << QStringLiteral("The 1 saved dictation on this device is deleted. This cannot be undone.")
        << 0;
    // 100 hours is a little over four days, inside the week, so the shorter setting costs nothing
    // and no question is due.
    QTest::newRow("a week drops nothing here")
        << QList<int>{1, 100} << QStringLiteral("week") << QString() << QString() << 2;
    // Even turning history off asks nothing when there is nothing to lose.
    QTest::newRow("never with nothing kept")
        << QList<int>{} << QStringLiteral("never") << QString() << QString() << 0;
  }
  void aChoiceThatDropsEntriesAsksFirst() {
    QFETCH(QList<int>, ages);
    QFETCH(QString, choice);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, keptOnYes);
    HistoryWindow w(aged(ages));
    QTRY_COMPARE(w.page->entryCount(), ages.size());
    w.choose(choice);
    // With no question expected, the setting must hold as soon as choose returns.
    if (title.isEmpty()) {
      QVERIFY(!w.question());
      // The name is looked up and dereferenced without a check, so each row's choice has to be a
      // name that historyRetentionFromName knows.
      QCOMPARE(w.scope->read(historyRetentionProvider), *historyRetentionFromName(choice));
      QTRY_COMPARE(w.page->entryCount(), keptOnYes);
      return;
    }
    ConfirmDialog* dialog = w.question();
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("title"))->text(), title);
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("text"))->text(), text);

    // No keeps the setting, the dropdown's value and every entry.
    answer(dialog, false);
    QTRY_VERIFY(!w.question());
    // choose had already moved the dropdown to the new value, so a No has to move it back.
    QTRY_COMPARE(w.retention(), QStringLiteral("forever"));
    QCOMPARE(w.scope->read(historyRetentionProvider), HistoryRetention::forever_);
    QCOMPARE(w.page->entryCount(), ages.size());
    QCOMPARE(w.stored().size(), ages.size());

    // The same choice asks again after a No; the first answer is not remembered.
    w.choose(choice);
    answer(w.question(), true);
    QTRY_COMPARE(w.page->entryCount(), keptOnYes);
    QCOMPARE(w.scope->read(historyRetentionProvider), *historyRetentionFromName(choice));
    QCOMPARE(w.retention(), choice);
    // The file may be rewritten after the page has changed. For "never" the expected 0 holds
    // whether the file is gone or empty, since stored() gives an empty list for both.
    QTRY_COMPARE(w.stored().size(), keptOnYes);
  }

  void aNewDictationIsListedAtTheTopAtOnce() {
    HistoryWindow w(aged({2, 3}));
    QTRY_COMPARE(w.page->entryCount(), 2);
    // Runs the event loop until the add has finished, for at most five seconds.
    tavisor::waitFor(w.scope->notifier(historyProvider).add(QStringLiteral("fresh")), 5s);
    QTRY_COMPARE(w.page->entryCount(), 3);
    QTRY_VERIFY(w.page->tileAt(0));
    QCOMPARE(w.page->tileAt(0)->entry().text(), QStringLiteral("fresh"));
    // The former first entry has moved down by one, so the new one was put in front and replaced
    // nothing.
    QCOMPARE(w.page->tileAt(1)->entry().text(), QStringLiteral("said 2 h ago"));
  }

  // A dictation that could not be saved is listed and the page says why; the next save
  // that goes through takes the line away.
  void aFailedSaveIsSaidAndTheDictationListed() {
    HistoryWindow w(aged({2}));
    QTRY_COMPARE(w.page->entryCount(), 1);
    QVERIFY(!w.page->noticeLabel()->isVisible());
    {
      // Writes fail only while this object lives; the block ends it, so the later add finds room
      // again.
      SimulatedFullDisk full;
      tavisor::waitFor(w.scope->notifier(historyProvider).add(QStringLiteral("unsaved")), 5s);
    }
    QTRY_COMPARE(w.page->entryCount(), 2);
    QTRY_VERIFY(w.page->noticeLabel()->isVisible());
    // Compares up to the bracket only; the reason that follows is left open.
    QVERIFY(w.page->noticeLabel()->text().startsWith(
        QStringLiteral("Your latest dictations could not be saved (")));
    // The failed save left the earlier file readable with its one entry, while the page already
    // lists two.
    QCOMPARE(w.stored().size(), 1);
    tavisor::waitFor(w.scope->notifier(historyProvider).add(QStringLiteral("saved")), 5s);
    QTRY_VERIFY(!w.page->noticeLabel()->isVisible());
    // The old entry, "unsaved" and "saved": the save that works also writes the dictation the
    // earlier one could not.
    QCOMPARE(w.stored().size(), 3);
  }

  // A history that could not be read is said where the entries would be, not shown as
  // "Nothing here yet".
  void anUnreadableHistoryIsSaidNotEmpty() {
    // Starts without a file, then puts a broken one in place; only the makeScope after that reads
    // it.
    HistoryWindow w({});
    {
      QFile file(w.path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      // Stops in the middle of the first entry, with neither the object nor the list closed, so it
      // cannot be parsed as JSON at all.
      file.write("[{\"at\": ");
    }
    w.makeScope();
    QTRY_COMPARE(w.page->emptyState()->title(), QStringLiteral("Earlier history set aside"));
    QVERIFY(w.page->emptyState()->text().contains(QStringLiteral("history.json.unreadable")));
    // The broken file is kept under a second name, so its content is not lost when history is next
    // saved.
    QVERIFY(QFile::exists(w.path + QStringLiteral(".unreadable")));
  }

  // Entries left out of a history that was read in part are counted in the count's form.
  void entriesLeftOutAreCountedInTheirForm_data() {
    QTest::addColumn<int>("unreadable");
    QTest::addColumn<QString>("said");
    QTest::newRow("1") << 1
                       << QStringLiteral("1 saved dictation could not be read and is left out.");
    QTest::newRow("2") << 2
                       << QStringLiteral("2 saved dictations could not be read and are left out.");
    // Some languages use the singular form for 21; English does not, so a number ending in 1 must
    // still read as a plural.
    QTest::newRow("21") << 21
                        << QStringLiteral(
                               "21 saved dictations could not be read and are left out.");
  }
  void entriesLeftOutAreCountedInTheirForm() {
    QFETCH(int, unreadable);
    QFETCH(QString, said);
    HistoryWindow w({});
    {
      QFile file(w.path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      // The one good entry, two hours before now().
      QByteArray bytes = "[{\"at\":\"2026-06-10T20:00:00Z\",\"text\":\"kept\"}";
      // Each of these lacks the time. With unreadable at 2 the list has three objects and one of
      // them survives; the file as a whole is valid JSON, so it is read in part rather than set
      // aside.
      for (int i = 0; i < unreadable; ++i)
        bytes += ", {\"text\":\"no time\"}";
      file.write(bytes + "]");
    }
    w.makeScope();
    QTRY_COMPARE(w.page->entryCount(), 1);
    QTRY_VERIFY(w.page->noticeLabel()->isVisible());
    QVERIFY2(w.page->noticeLabel()->text().startsWith(said),
             qPrintable(w.page->noticeLabel()->text()));
  }

  void aThousandEntriesScrollOnAScreenfulOfTiles() {
    Entries many;
    // One minute apart, so the last is 999 minutes back, at 01:21 the same day. The text grows by
    // 40 letters up to 240 and starts over at every seventh entry, so tiles differ in height and
    // their places cannot come from one fixed size.
    for (int i = 0; i < 1000; ++i)
      many.append(
          HistoryEntry(now().addSecs(-60LL * i),
                       QStringLiteral("entry %1 ").arg(i) + QString(i % 7 * 40, QLatin1Char('w'))));
    HistoryWindow w(many);
    QTRY_COMPARE(w.page->entryCount(), 1000);
    QCoreApplication::processEvents();
    LazyTiles* tiles = w.page->tiles();
    const int made = tiles->madeTiles();
    // Something must be shown, but far fewer tiles than entries: the bound of 60 leaves room for a
    // band around the visible part.
    QVERIFY2(made > 0 && made < 60, qPrintable(QString::number(made)));
    QScrollBar* bar = w.page->scrollArea()->verticalScrollBar();
    // Steps of 400 px are shorter than the 720 px window, so each entry comes into view on the way
    // down. The maximum is read again at each step, because it can change as tiles are measured.
    for (int value = 0; value <= bar->maximum(); value += 400) {
      bar->setValue(value);
      QCoreApplication::processEvents();
    }
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    QVERIFY(w.page->tileAt(999));
    QCOMPARE(w.page->tileAt(999)->entry().text(), many[999].text());
    // The first entry has no tile any more: what is far out of view does not keep one.
    QVERIFY(!w.page->tileAt(0));
    QVERIFY2(tiles->madeTiles() < 60, qPrintable(QString::number(tiles->madeTiles())));
    // The tiles in the band stand one under the other without touching, as measured.
    for (int i = 900; i < 999; ++i) {
      HistoryTile* a = w.page->tileAt(i);
      HistoryTile* b = w.page->tileAt(i + 1);
      // Only entries near the view have a tile, so pairs further up are passed over.
      if (!a || !b)
        continue;
      QVERIFY(a->geometry().bottom() < b->geometry().top());
      QCOMPARE(a->entry().text(), many[i].text());
      QVERIFY(a->textView()->height() >= a->textView()->heightForWidth(a->textView()->width()));
    }
  }
};

QTEST_MAIN(HistoryPageTest)
#include "history_page_test.moc"
