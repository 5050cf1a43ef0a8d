// The Dictionary page: the grid's columns, the search, the new-word dialog's checks, the
// suggestions row, terms shown as they stand, refusals told in a snack bar, a failed load,
// and two thousand terms shown from a screenful of tiles.

#include "features/pages/dictionary/dictionary_page.h"

#include "app/theme.h"
#include "features/pages/dictionary/new_word_dialog.h"
#include "features/state/dictionary/vocabulary.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/lazy_tiles.h"
#include "platform/ui/page_glyphs.h"
#include "platform/ui/scroll_page.h"
#include "platform/ui/shared_controls.h"
#include "platform/ui/snack_bar.h"
#include "support/dashboard_scope.h"

#include <async/wait.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Terms stored on this device before the page opens: id "b-<n>", newest first.
QString storedTerms(const QStringList& terms) {
  Json list = Json::array();
  // Only the first term gets neverTranslate true, so one list gives both kinds of tile: of two
  // terms, "b-0" is never translated and "b-1" is translated as usual. Tests that check marks or
  // menu ticks count on this.
  for (qsizetype i = 0; i < terms.size(); ++i)
    list.push_back({{"id", QStringLiteral("b-%1").arg(i).toStdString()},
                    {"term", terms[i].toStdString()},
                    {"neverTranslate", i == 0}});
  return QString::fromStdString(list.dump());
}

// Packs the pairs into one JSON object, such as {"Alpha":3,"Bravo":5}, the form kept under
// WordSuggestions::countsKey. The object keeps the order the words come in, and a word given twice
// keeps its last count.
QString counts(const QList<std::pair<QString, int>>& words) {
  Json object = Json::object();
  for (const auto& [word, count] : words)
    object[word.toStdString()] = count;
  return QString::fromStdString(object.dump());
}

// Fails the first build, then gives the stored list.
class FlakyVocabulary : public Vocabulary {
 public:
  // Static, so a test can reset it without holding an instance. It keeps counting across instances
  // and tests, and must be set to 0 before a window is built for the first load to fail.
  static inline int builds = 0;
  QCoro::Task<QList<VocabularyTerm>> build(Ref ref) override {
    // The old value is tested and then raised, so build 0 throws and build 1 onwards reads the
    // real store. As the body is a coroutine, the error arrives through the task when it is
    // awaited, as a failed load would, and not at the call.
    if (builds++ == 0)
      throw StateError(QStringLiteral("store unreadable"));
    co_return co_await Vocabulary::build(ref);
  }
};

// A shown window holding one Dictionary page over preferences filled beforehand. The window owns
// the page through Qt's parent link, so the page pointer is good only while the window stands.
struct DictionaryWindow {
  explicit DictionaryWindow(const QStringList& terms,
                            const QList<std::pair<QString, int>>& suggestions = {},
                            std::vector<Override> extra = {})
      : fixture(DashboardScopeOptions{std::nullopt, true, std::move(extra)}) {
    // The preferences are written before the page is made, so that its first load finds them. An
    // empty list writes nothing at all, which leaves the key absent as on a new device instead of
    // storing "[]".
    if (!terms.isEmpty())
      tavisor::waitFor(fixture.preferences->setString(Vocabulary::localKey, storedTerms(terms)));
    if (!suggestions.isEmpty())
      tavisor::waitFor(
          fixture.preferences->setString(WordSuggestions::countsKey, counts(suggestions)));
    window = std::make_unique<QWidget>();
    installTavisorPalette(window.get(), TavisorPalette::light());
    window->setPalette(widgetPalette(TavisorPalette::light()));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    page = new DictionaryPage(fixture.scope, window.get());
    layout->addWidget(page);
    // The fixed size matters to two tests: it bounds how many tiles fit on the screen, and it
    // keeps a tile too narrow for the term of 143 characters.
    window->resize(844, 720);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }
  // The page was made from fixture.scope, so the window and its page have to go while the scope
  // still stands.
  ~DictionaryWindow() { window.reset(); }

  // Keeps the page's own order, unsorted, so that comparing with it checks the order of the terms
  // as well as the search filter.
  QStringList shown() const {
    QStringList out;
    for (const VocabularyTerm& term : page->shownTerms())
      out << term.term();
    return out;
  }
  // Reads the list back from the preferences and not from the page, so a test can tell what was
  // really kept from what is only shown. An absent key counts as an empty list.
  QStringList stored() const {
    QStringList out;
    const auto text = fixture.preferences->getString(Vocabulary::localKey);
    if (!text)
      return out;
    for (const Json& item : Json::parse(text->toStdString()))
      out << QString::fromStdString(item["term"].get<std::string>());
    return out;
  }
  // Null when no dialog is open, and also when the topmost one is of another type. Tests use the
  // null to tell that the dialog has closed.
  NewWordDialog* dialog() const {
    return qobject_cast<NewWordDialog*>(DialogHost::of(window.get())->top());
  }
  // Opens the dialog by focus and Space, and looks for it straight after the key without waiting.
  // The result is null if the key did not open it.
  NewWordDialog* openDialog() {
    page->newWordButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page->newWordButton(), Qt::Key_Space);
    return dialog();
  }

  // Declared before the window so that it is destroyed after it, whatever the destructor does.
  DashboardScope fixture;
  std::unique_ptr<QWidget> window;
  DictionaryPage* page = nullptr;
};

}  // namespace

// Tests that need a page build their own DictionaryWindow, so no stored terms pass from one to the
// next. The build counter above and the clipboard do outlive a test, so whoever uses them sets
// them first.
class DictionaryPageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false); }

  void theGridsColumnsFollowItsWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    // The widths sit in pairs on either side of each step, so a limit that is off by one pixel, or
    // a comparison that leaves out the limit itself, fails a row.
    QTest::newRow("519") << 519 << 1;
    QTest::newRow("520") << 520 << 2;
    QTest::newRow("819") << 819 << 2;
    QTest::newRow("820") << 820 << 3;
  }
  void theGridsColumnsFollowItsWidth() {
    QFETCH(int, width);
    QFETCH(int, columns);
    LazyTiles::Delegate delegate;
    // Bare widgets and an empty bind are enough, because only the geometry is checked here and not
    // what a tile shows.
    delegate.make = [](QWidget* parent) { return new QWidget(parent); };
    delegate.bind = [](QWidget*, int) {};
    LazyTiles grid(delegate);
    grid.setColumnsFor(dictionaryColumnsFor);
    // Seven tiles leave the last row partly filled with two or three columns, so the rounding up
    // of the row count is tested too.
    grid.reset(7);
    grid.resize(width, grid.heightForWidth(width));
    QCOMPARE(grid.columns(), columns);
    // The gaps are taken off first and the rest is shared in whole pixels. A width of 520 gives
    // (520 - 10) / 2 = 255; 820 gives (820 - 20) / 3 = 266, with the two pixels left over not
    // handed out.
    const int tile = (width - (columns - 1) * 10) / columns;
    QCOMPARE(grid.tileRect(0), QRect(0, 0, tile, 48));
    // Ten between tiles both ways; the rows flow in order.
    if (columns > 1)
      QCOMPARE(grid.tileRect(1).left(), tile + 10);
    // The tile whose index equals the column count is the first of the second row, which starts at
    // 48 for the tile plus 10 for the gap.
    QCOMPARE(grid.tileRect(columns).topLeft(), QPoint(0, 58));
    const int rows = (7 + columns - 1) / columns;
    // Each row takes 58 with its gap, and the last gap is taken off again. Seven tiles make 7 rows
    // and 396 at width 519, 4 rows and 222 at 520, and 3 rows and 164 at 820.
    QCOMPARE(grid.heightForWidth(width), rows * 58 - 10);
  }

  void termProblemRefusesWhatIsNoWord_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem");
    const QString tooLong =
        QStringLiteral("Too long for a word: keep it to 100 characters or fewer.");
    const QString oneLine = QStringLiteral("A word has to fit on one line.");
    QTest::newRow("a name") << QStringLiteral("Lumen") << QString();
    QTest::newRow("100 characters") << QString(100, QLatin1Char('a')) << QString();
    QTest::newRow("101 characters") << QString(101, QLatin1Char('a')) << tooLong;
    // The ends are trimmed before any check, line breaks included, so the closing newline brings
    // neither the length message nor the one about lines.
    QTest::newRow("blanks around do not count")
        << QStringLiteral("  ") + QString(100, QLatin1Char('a')) + QStringLiteral("\n ")
        << QString();
    QTest::newRow("a line break") << QStringLiteral("Green\nPark") << oneLine;
    // A carriage return is a control character as well, yet it has to get the message about lines,
    // which tells the user more. The tab below gets the other one.
    QTest::newRow("a carriage return") << QStringLiteral("Green\rPark") << oneLine;
    // U+2029 breaks a line without being an ASCII control character, so a check for \n and \r
    // alone would let it through.
    QTest::newRow("a paragraph separator") << QStringLiteral("Green\u2029Park") << oneLine;
    const QString control = QStringLiteral("A word cannot hold control characters.");
    QTest::newRow("U+0000") << QStringLiteral("Lu") + QChar(0) + QStringLiteral("men") << control;
    QTest::newRow("a tab") << QStringLiteral("Green\tPark") << control;
    // U+007F lies apart from the control characters below U+0020, so a test for values under 0x20
    // would miss it.
    QTest::newRow("U+007F") << QStringLiteral("Lumen\x7f") << control;
    // Each of these emoji takes two UTF-16 units, so the QString has a size of 200. It passes only
    // if the limit counts code points and not size().
    QTest::newRow("100 emoji are 100 characters")
        << QString::fromUcs4(std::vector<char32_t>(100, U'\U0001F600').data(), 100) << QString();
  }
  void termProblemRefusesWhatIsNoWord() {
    QFETCH(QString, text);
    QFETCH(QString, problem);
    // No problem comes back as an empty optional, turned into an empty string here so that both
    // outcomes fit one column.
    QCOMPARE(termProblem(text).value_or(QString()), problem);
  }

  void theDialogWarnsRefusesAndEnablesAdd_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("canAdd");
    QTest::addColumn<QString>("noteStart");  // empty: no note
    QTest::newRow("blank") << QStringLiteral("   ") << false << QString();
    QTest::newRow("20 characters") << QString(20, QLatin1Char('a')) << true << QString();
    // Between 21 and 100 characters the note is advice and Add stays enabled. From 101 the refusal
    // takes the place of the advice and Add is disabled.
    QTest::newRow("21 characters")
        << QString(21, QLatin1Char('a')) << true << QStringLiteral("Over 20 characters.");
    // 24 characters are typed but 20 remain after trimming, so the advice must not appear.
    QTest::newRow("20 and blanks")
        << QStringLiteral("  ") + QString(20, QLatin1Char('a')) + QStringLiteral("  ") << true
        << QString();
    QTest::newRow("101 characters")
        << QString(101, QLatin1Char('a')) << false << QStringLiteral("Too long for a word");
  }
  void theDialogWarnsRefusesAndEnablesAdd() {
    QFETCH(QString, text);
    QFETCH(bool, canAdd);
    QFETCH(QString, noteStart);
    DictionaryWindow w({});
    NewWordDialog* dialog = w.openDialog();
    QVERIFY(dialog);
    QCOMPARE(QApplication::focusWidget(), dialog->field());
    QCOMPARE(dialog->field()->placeholderText(), QStringLiteral("For example, a name or product"));
    QTest::keyClicks(dialog->field(), text);
    // The field keeps what was typed, blanks and the 101st character included. The limits act
    // through the note and the button, not by cutting the input.
    QCOMPARE(dialog->field()->text(), text);
    QCOMPARE(dialog->addButton()->isEnabled(), canAdd);
    if (noteStart.isEmpty())
      QCOMPARE(dialog->note(), QString());
    else
      QVERIFY2(dialog->note().startsWith(noteStart), qPrintable(dialog->note()));
    // Submitting what cannot be added leaves the dialog open and stores nothing.
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    // Gives a close that was only queued its chance to happen, so that finding the dialog still
    // open means something.
    QCoreApplication::processEvents();
    // The dialog has to be gone exactly when the word could be added, so one comparison covers
    // both kinds of row.
    QCOMPARE(w.dialog() == nullptr, canAdd);
    QTRY_COMPARE(w.stored().size(), canAdd ? 1 : 0);
  }

  void aPastedLineBreakIsRefusedAtTheField() {
    DictionaryWindow w({});
    NewWordDialog* dialog = w.openDialog();
    QGuiApplication::clipboard()->setText(QStringLiteral("Green\nPark"));
    QTest::keyClick(dialog->field(), Qt::Key_V, Qt::ControlModifier);
    // The break has to survive the paste. Were it turned into a blank, the field would hold "Green
    // Park" and the word would be accepted without the user learning of the change.
    QCOMPARE(dialog->field()->text(), QStringLiteral("Green\nPark"));
    QCOMPARE(dialog->note(), QStringLiteral("A word has to fit on one line."));
    QVERIFY(!dialog->addButton()->isEnabled());
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    QCoreApplication::processEvents();
    // Return in the field is a second way to submit, so the disabled button alone does not prove
    // that the word is refused.
    QCOMPARE(w.dialog(), dialog);
    QCOMPARE(w.stored(), QStringList());
  }

  void theSearchFiltersAndTellsWhenNothingMatches() {
    // "lum" is at the start of "Lumen" and in the middle of "illuminate", so the filter has to
    // look inside words and ignore case. The suggestion is there to see its panel hide and return.
    DictionaryWindow w(
        {QStringLiteral("Lumen"), QStringLiteral("Green Park"), QStringLiteral("illuminate")},
        {{QStringLiteral("Tavisor"), 3}});
    QTRY_COMPARE(w.shown().size(), 3);
    QTRY_VERIFY(w.page->suggestionsPanel()->isVisible());
    QCOMPARE(w.page->searchButton()->toolTip(), QStringLiteral("Search"));
    QVERIFY(!w.page->searchField()->isVisible());
    w.page->searchButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.page->searchButton(), Qt::Key_Space);
    QVERIFY(w.page->searchField()->isVisible());
    QCOMPARE(QApplication::focusWidget(), w.page->searchField());
    QCOMPARE(w.page->searchButton()->toolTip(), QStringLiteral("Close search"));

    QTest::keyClicks(w.page->searchField(), QStringLiteral(" LUM"));
    // The blank before LUM is trimmed off, and the matches keep the order of the list.
    QCOMPARE(w.shown(), (QStringList{"Lumen", "illuminate"}));
    QVERIFY(!w.page->suggestionsPanel()->isVisible());
    w.page->searchField()->setText(QStringLiteral("  Zebra Q  "));
    QCOMPARE(w.shown(), QStringList());
    // The message quotes the search trimmed but in the case it was typed.
    QCOMPARE(w.page->message(), QStringLiteral("No words match “Zebra Q”."));
    QVERIFY(!w.page->grid()->isVisible());

    // Clearing brings the list and the suggestions back; so does closing, which empties it.
    w.page->searchField()->clear();
    QCOMPARE(w.shown().size(), 3);
    QVERIFY(w.page->suggestionsPanel()->isVisible());
    QTest::keyClicks(w.page->searchField(), QStringLiteral("park"));
    QCOMPARE(w.shown(), QStringList{"Green Park"});
    QTest::keyClick(w.page->searchField(), Qt::Key_Escape);
    QVERIFY(!w.page->searchOpen());
    QCOMPARE(w.page->searchField()->text(), QString());
    QCOMPARE(w.shown().size(), 3);
    QVERIFY(w.page->suggestionsPanel()->isVisible());
    // Closing hands the focus back to the button that opened the search, so a keyboard user is not
    // left on a hidden field.
    QCOMPARE(QApplication::focusWidget(), w.page->searchButton());
  }

  void emptyDictionarySaysHowToStart() {
    DictionaryWindow w({});
    QTRY_COMPARE(w.page->message(), QStringLiteral("No words yet. Add the first with New word."));
    QVERIFY(!w.page->suggestionsPanel()->isVisible());
    QVERIFY(!w.page->pendingRow()->isVisible());
  }

  void fourSuggestionsShowAsThreeChips() {
    // The counts are given out of order, so the chips can come out right only if they are sorted:
    // 6, 5, 4, with Alpha's 3 as the fourth and left out.
    DictionaryWindow w({}, {{QStringLiteral("Alpha"), 3},
                            {QStringLiteral("Bravo"), 5},
                            {QStringLiteral("Charlie"), 4},
                            {QStringLiteral("Delta"), 6}});
    // QTRY_COMPARE calls this again on each try, so it reads the chips afresh and does not hold on
    // to ones that may have been replaced.
    const auto words = [&] {
      QStringList out;
      for (SuggestionChip* chip : w.page->chips())
        out << chip->shownWord() + QLatin1Char(' ') + chip->countText();
      return out;
    };
    QTRY_COMPARE(words(), (QStringList{"Delta ×6", "Bravo ×5", "Charlie ×4"}));
    QCOMPARE(w.page->chips().first()->addButton()->toolTip(), QStringLiteral("Add Delta"));
    QCOMPARE(w.page->chips().first()->dismissButton()->toolTip(), QStringLiteral("Dismiss Delta"));
  }

  void termsShowAsTheyStandAndLongOnesAreCutNotDropped() {
    const QString markup = QStringLiteral("<b>x</b>");
    // At 143 characters this is over the limit of 100 for new words. A list already stored is
    // still shown in full number, since the limit guards adding and not reading.
    const QString stored = QStringLiteral("<i>") + QString(140, QLatin1Char('m'));
    DictionaryWindow w({markup, stored});
    QTRY_COMPARE(w.shown(), (QStringList{markup, stored}));
    QTRY_VERIFY(w.page->tileAt(1));
    TermTile* plain = w.page->tileAt(0);
    QCOMPARE(plain->label()->shownText(), markup);
    QCOMPARE(plain->mark()->toolTip(), QStringLiteral("Never translated"));
    TermTile* cut = w.page->tileAt(1);
    QVERIFY(cut->label()->shownText().endsWith(QChar(0x2026)));
    QCOMPARE(cut->mark()->toolTip(), QStringLiteral("Translated normally"));
    // Its tooltip gives the whole term, as characters rather than markup.
    QCOMPARE(cut->label()->toolTip(), plainToolTip(stored));
    QVERIFY(cut->label()->toolTip().contains(QStringLiteral("&lt;i&gt;")));
    // Cutting is a matter of display: the stored text keeps its full length.
    QCOMPARE(w.stored(), (QStringList{markup, stored}));
  }

  void aTermTheServerRefusedShowsAsNotSaved() {
    DictionaryWindow w({QStringLiteral("Lumen"), QStringLiteral("Green Park")});
    tavisor::waitFor(w.fixture.preferences->setString(Vocabulary::notSavedKey, "[\"b-1\"]"));
    // The mark was written behind the page's back, so the vocabulary has to be built again to read
    // it. "b-1" is the second term, Green Park.
    w.fixture.scope.invalidate(vocabularyProvider);
    // The tile may be missing for a moment while the list is rebuilt, so its pointer is tested
    // before it is used.
    QTRY_VERIFY(w.page->tileAt(1) && !w.page->tileAt(1)->saved());
    QVERIFY(w.page->tileAt(0)->saved());
    QCOMPARE(w.page->tileAt(0)->mark()->toolTip(), QStringLiteral("Never translated"));
    QCOMPARE(w.page->tileAt(1)->mark()->toolTip(),
             QStringLiteral("Not saved: refused by the server"));
  }

  void aDuplicateIsToldInASnackBar() {
    DictionaryWindow w({QStringLiteral("Lumen")});
    QTRY_COMPARE(w.shown().size(), 1);
    NewWordDialog* dialog = w.openDialog();
    QTest::keyClicks(dialog->field(), QStringLiteral("  lumen "));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    SnackBarHost* snack = SnackBarHost::of(w.window.get());
    QTRY_VERIFY(snack->showing());
    // The message repeats the word as typed, trimmed but in its own case, and not the stored
    // "Lumen". Case is ignored only in the comparison.
    QCOMPARE(snack->message(), QStringLiteral("“lumen” is already in your dictionary."));
    QCOMPARE(w.shown(), QStringList{"Lumen"});
  }

  void deletingFromTheMenuRemovesTheTileAtOnceAndShowsPending() {
    DictionaryWindow w({QStringLiteral("Lumen"), QStringLiteral("Green Park")});
    QTRY_VERIFY(w.page->tileAt(1));
    QVERIFY(!w.page->pendingRow()->isVisible());
    TermTile* tile = w.page->tileAt(1);
    tile->menuButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tile->menuButton(), Qt::Key_Space);
    QMenu* menu = tile->menu();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("Never translate"));
    QVERIFY(!menu->actions()[0]->isChecked());
    // The menu opens with its first entry current, so one Down reaches the second, which deletes.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_COMPARE(w.shown(), QStringList{"Lumen"});
    // Signed out, the delete waits for the backend.
    QTRY_VERIFY(w.page->pendingRow()->isVisible());
    QCOMPARE(w.page->pendingText()->text(),
             QStringLiteral("Saved on this Mac. Your other machines get these words when you are "
                            "back online."));
  }

  void aFailedLoadOffersTryAgain() {
    // This has to come before the window, because building the page already starts the first load.
    FlakyVocabulary::builds = 0;
    DictionaryWindow w(
        {QStringLiteral("Lumen")}, {},
        {vocabularyProvider.overrideWith([] { return std::make_unique<FlakyVocabulary>(); })});
    QTRY_COMPARE(w.page->message(), QStringLiteral("Could not load your dictionary."));
    QVERIFY(w.page->tryAgainButton()->isVisible());
    QTest::keyClick(w.page->tryAgainButton(), Qt::Key_Space);
    // The second build reads the term stored before the page was made, so the failure has cost no
    // data.
    QTRY_COMPARE(w.shown(), QStringList{"Lumen"});
    QCOMPARE(w.page->message(), QString());
    QVERIFY(w.page->grid()->isVisible());
  }

  void twoThousandTermsScrollOnAScreenfulOfTiles() {
    QStringList terms;
    for (int i = 0; i < 2000; ++i)
      terms << QStringLiteral("term %1").arg(i);
    DictionaryWindow w(terms);
    QTRY_COMPARE(w.shown().size(), 2000);
    QCoreApplication::processEvents();
    const int made = w.page->grid()->madeTiles();
    // Rows are 58 apart, so a window 720 high has room for about 13, and three columns would make
    // some 40 tiles. The limit of 100 leaves slack for tiles kept ready and is still far from
    // 2000.
    QVERIFY2(made > 0 && made < 100, qPrintable(QString::number(made)));
    QScrollBar* bar = w.page->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    QVERIFY(w.page->tileAt(1999));
    QCOMPARE(w.page->tileAt(1999)->label()->text(), QStringLiteral("term 1999"));
    // A term out of view has no tile, and tileAt gives null for it. The tiles at the top were
    // given up, so scrolling does not pile them up.
    QVERIFY(!w.page->tileAt(0));
    QVERIFY(w.page->grid()->madeTiles() < 100);
  }
};

QTEST_MAIN(DictionaryPageTest)
#include "dictionary_page_test.moc"
