// Pictures of the History and Dictionary pages in the main window as a person sees them,
// in both themes at the default and the smallest window size, checked for anything cut off
// or overlapping and for the palette's colours where they belong.

#include "app/app_router.h"
#include "app/locale.h"
#include "app/theme.h"
#include "core/backend/backend_provider.h"
#include "core/preferences_provider.h"
#include "features/pages/dictionary/dictionary_page.h"
#include "features/pages/dictionary/new_word_dialog.h"
#include "features/pages/history/history_page.h"
#include "features/pages/history/wrapped_text.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"
#include "features/state/dictionary/vocabulary.h"
#include "features/state/history/history_notifier.h"
#include "platform/ui/confirm_dialog.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/lazy_tiles.h"
#include "platform/ui/scroll_page.h"
#include "platform/ui/shared_controls.h"
#include "platform/updates/update_service.h"
#include "support/memory_history_store.h"
#include "support/picture_checks.h"
#include "support/scripted_backend.h"

#include <async/wait.h>
#include <preferences/preferences.h>
#include <router/router_view.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Fixed moment that stands in for the clock: open() feeds it to clockProvider, and the test
// entries are dated relative to it, so the ages and day groupings in the pictures do not depend on
// when the test runs.
QDateTime now() {
  return QDateTime(QDate(2026, 6, 10), QTime(17, 30));
}

// Listed newest first, from 17:20 on the fixed day back to 1 June, because historyList compares
// tile 0 with entries[0]. The `<b>` in the first entry is there to come through as plain
// characters, not as bold text.
QList<HistoryEntry> someDictations() {
  return {
      HistoryEntry(now().addSecs(-600), QStringLiteral("Send Ana the draft by Friday and ask "
                                                       "whether <b>Lumen</b> ships in July.")),
      HistoryEntry(now().addSecs(-4000), QStringLiteral("Quick note.")),
      HistoryEntry(now().addDays(-1),
                   QStringLiteral("The quarterly numbers look better than we feared: revenue "
                                  "is up eleven percent, costs are flat, and the team in "
                                  "Lisbon closed two new accounts. Let's go over the details "
                                  "on Monday before the board meeting.")),
      HistoryEntry(now().addDays(-9), QStringLiteral("Remind me to call the dentist.")),
  };
}

// Builds the JSON that is written under Vocabulary::localKey, with ids made from the position.
// Every third term from the first gets neverTranslate, so with the eight of kTerms those are
// indexes 0, 3 and 6.
QString storedTerms(const QStringList& terms) {
  Json list = Json::array();
  for (qsizetype i = 0; i < terms.size(); ++i)
    list.push_back({{"id", QStringLiteral("b-%1").arg(i).toStdString()},
                    {"term", terms[i].toStdString()},
                    {"neverTranslate", i % 3 == 0}});
  return QString::fromStdString(list.dump());
}

// Other tests count on these contents. The search for "an" expects exactly two hits, "Dr.
// Okonkwo-Villanueva of the Northern Institute" and "Ljubljana", and "Zanzibar" must match none,
// so check both before changing a term.
const QStringList kTerms{QStringLiteral("Tavisor"),
                         QStringLiteral("Green Park"),
                         QStringLiteral("Lumen"),
                         QStringLiteral("<b>x</b>"),
                         QStringLiteral("Dr. Okonkwo-Villanueva of the Northern Institute"),
                         QStringLiteral("QCoro"),
                         QStringLiteral("iPhone 15"),
                         QStringLiteral("Ljubljana")};

// The main window as start-up builds it, over a history and a dictionary of the test's.
struct PagesWindow {
  // Only prepares the stores and does not create a window, so a test can fill `history->entries`
  // or write preferences before it calls open().
  explicit PagesWindow(const QString& route, const QString& retention = QStringLiteral("forever"))
      : preferences(
            Preferences::inMemory({{QStringLiteral("settings.historyRetention"), retention}})),
        backend(std::make_shared<ScriptedBackend>()),
        history(std::make_shared<MemoryHistoryStore>()),
        route(route) {}

  // Call once, after the stores are filled. The scope comes first because the router is built from
  // it, and the router before the RouterView that takes a pointer to it. The user is overridden
  // with an empty optional, so every page here is shown signed out.
  void open() {
    scope = std::make_unique<ProviderScope>(std::vector<Override>{
        preferencesProvider.overrideWithValue(preferences.get()),
        currentUserProvider.overrideWithValue(std::optional<AuthUser>()),
        backendProvider.overrideWithValue(std::static_pointer_cast<TavisorBackend>(backend)),
        historyStoreProvider.overrideWithValue(std::static_pointer_cast<HistoryStore>(history)),
        updateServiceProvider.overrideWithValue(
            std::static_pointer_cast<UpdateService>(std::make_shared<NoUpdateService>())),
        clockProvider.overrideWithValue([] { return now(); }),
    });
    router = buildRouter(*scope, route);
    window = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RouterView(router.get(), window.get(), 0ms));
    useTheme(TavisorPalette::light());
    window->resize(1080, 720);
    window->show();
    // The pictures and the isVisible() checks need a window that is really on screen, so open()
    // waits for the exposure before the test goes on.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }
  // Tears down in the reverse order of open(): the widgets hold a pointer to the router, and the
  // router was built on the scope. Spelling it out keeps the order right even if the members are
  // rearranged.
  ~PagesWindow() {
    window.reset();
    router.reset();
    scope.reset();
  }

  // Sets both the application's own palette and Qt's QPalette on the window; changing just one
  // would leave the two in different themes.
  void useTheme(const TavisorPalette& colors) {
    installTavisorPalette(window.get(), colors);
    window->setPalette(widgetPalette(colors));
  }
  // Looked up anew on each call, and null while the other route's page is showing. picturesOf
  // relies on that null to tell which page it has.
  HistoryPage* historyPage() const { return window->findChild<HistoryPage*>(); }
  DictionaryPage* dictionaryPage() const { return window->findChild<DictionaryPage*>(); }

  std::unique_ptr<Preferences> preferences;
  std::shared_ptr<ScriptedBackend> backend;
  std::shared_ptr<MemoryHistoryStore> history;
  QString route;
  std::unique_ptr<ProviderScope> scope;
  std::unique_ptr<Router> router;
  std::unique_ptr<QWidget> window;
};

using Look = std::pair<QString, const TavisorPalette*>;
const QList<Look> kLooks{{QStringLiteral("light"), &TavisorPalette::light()},
                         {QStringLiteral("dark"), &TavisorPalette::dark()}};
// The first size is also the one open() gives the window. picturesOf ends on the last look and the
// last size, so whatever a test does after it happens in the dark theme at 880x600.
const QList<QSize> kSizes{QSize(1080, 720), QSize(880, 600)};

// Tiles are placed by hand, outside any layout: none may touch another.
QStringList tileOverlaps(QWidget* root) {
  QStringList faults;
  for (LazyTiles* tiles : root->findChildren<LazyTiles*>()) {
    QList<QWidget*> shown;
    // Direct children only, because their geometry is in the grid's own coordinates and can be
    // compared with its rect(). Widgets nested inside a tile would also count as overlapping it.
    for (QWidget* tile : tiles->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (tile->isVisibleTo(root))
        shown << tile;
    }
    for (qsizetype i = 0; i < shown.size(); ++i) {
      if (!tiles->rect().contains(shown[i]->geometry()))
        faults << QStringLiteral("tile outside the grid: %1").arg(i);
      for (qsizetype j = i + 1; j < shown.size(); ++j) {
        // QRect::intersects needs a shared pixel, so tiles placed edge to edge pass: a 40-pixel
        // tile at y 0 and the next at y 40 are fine, while one at y 39 is reported.
        if (shown[i]->geometry().intersects(shown[j]->geometry()))
          faults << QStringLiteral("tiles overlap: %1 / %2").arg(i).arg(j);
      }
    }
  }
  return faults;
}

}  // namespace

class DashboardPagesPictureTest : public QObject {
  Q_OBJECT

  // Takes the pictures of one state; `check` looks at the colours of each.
  void picturesOf(PagesWindow& w, const QString& state,
                  const std::function<void(QWidget* page, const TavisorPalette&)>& check) {
    // Relative to the working directory the test is started in. A folder that already exists is no
    // error.
    QDir().mkpath(QStringLiteral("screenshots"));
    for (const auto& [look, colors] : kLooks) {
      for (const QSize& size : kSizes) {
        // Gives names such as `history_off_dark_880x600.png`. `state` has to be unique among all
        // the tests and data rows, or a later picture overwrites an earlier one.
        const QString name =
            QStringLiteral("%1_%2_%3x%4").arg(state, look).arg(size.width()).arg(size.height());
        w.useTheme(*colors);
        w.window->resize(size);
        // Resizing only posts layout requests; they have to be delivered before the grab, or the
        // picture and the geometry checks would see the previous size.
        QCoreApplication::processEvents();
        // Saved ahead of the checks, so when one of them fails the picture that shows why is
        // already on disk.
        QVERIFY(
            w.window->grab().save(QStringLiteral("screenshots/") + name + QStringLiteral(".png")));
        const QStringList faults =
            dashboardLayoutFaults(w.window.get()) + tileOverlaps(w.window.get());
        QVERIFY2(faults.isEmpty(),
                 qPrintable(name + QStringLiteral(": ") + faults.join(QStringLiteral("\n"))));
        // The casts give both branches one type. If neither page is in the window the result is
        // null, which the check below catches before the pointer is used.
        QWidget* page = w.historyPage() ? static_cast<QWidget*>(w.historyPage())
                                        : static_cast<QWidget*>(w.dictionaryPage());
        QVERIFY(page);
        // Under a dialog the barrier darkens the page.
        if (!DialogHost::of(w.window.get())->top())
          QCOMPARE(colourAt(w.window.get(), page, QPoint(12, page->height() - 12)), colors->window);
        check(page, *colors);
      }
    }
  }

  // Samples one pixel, 6 in from the right edge at half height, so the panel must show bare fill
  // there. A control moved to that spot would fail the colour check although the panel is painted
  // correctly. A null panel, as from a findChild that finds nothing, fails at the first line.
  static void checkPanel(PagesWindow& w, QWidget* panel, const QColor& fill) {
    QVERIFY(panel && panel->isVisible());
    QCOMPARE(colourAt(w.window.get(), panel, QPoint(panel->width() - 6, panel->height() / 2)),
             fill);
  }

 private slots:
  // QtTest runs this once before the first test, so the locale is set before any page is built.
  // With the tooltip animation off, a tooltip cannot be caught halfway through appearing.
  void initTestCase() {
    fixLocale();
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
  }

  // The "never" retention is what leads to this state. historyEmpty uses the same emptyState()
  // widget with the default "forever", so the title is what tells the two apart.
  void historyOff() {
    PagesWindow w(QStringLiteral("/history"), QStringLiteral("never"));
    w.open();
    QTRY_VERIFY(w.historyPage()->emptyState()->isVisible());
    QCOMPARE(w.historyPage()->emptyState()->title(), QStringLiteral("History is off"));
    picturesOf(w, QStringLiteral("history_off"), [&](QWidget* page, const TavisorPalette& c) {
      checkPanel(w, page->findChild<QWidget*>(QStringLiteral("settingsPanel")), c.surface);
    });
  }

  void historyEmpty() {
    PagesWindow w(QStringLiteral("/history"));
    w.open();
    QTRY_VERIFY(w.historyPage()->emptyState()->isVisible());
    QCOMPARE(w.historyPage()->emptyState()->title(), QStringLiteral("Nothing here yet"));
    picturesOf(w, QStringLiteral("history_empty"), [](QWidget*, const TavisorPalette&) {});
  }

  // Everyday dictations, and ones that do not fit a line: a 160-character word, a long
  // address and CJK, which break inside the tile.
  void historyList_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QList<HistoryEntry>>("entries");
    QTest::newRow("everyday") << QStringLiteral("history_list") << someDictations();
    QString word;
    // The piece is 25 letters long, so the loop stops after seven of them, at 175, and truncate
    // cuts that to 160. With no space anywhere, the text can wrap only by breaking inside the
    // word.
    while (word.size() < 160)
      word += QStringLiteral("Rindfleischetikettierungs");
    word.truncate(160);
    QTest::newRow("long values")
        << QStringLiteral("history_list_long")
        << QList<HistoryEntry>{
               HistoryEntry(now().addSecs(-300), word),
               HistoryEntry(now().addSecs(-900),
                            QStringLiteral("The link: https://docs.example.org/teams/planning/2026/"
                                           "quarterly-review/attachments/Final_Draft_v12_with_"
                                           "comments_from_legal.pdf?session=8f3a9c2e7d1b4a6f9e0c"
                                           "3b5a7d2f1e4c&view=full#page=14")),
               HistoryEntry(now().addDays(-1),
                            QStringLiteral("来週の月曜日までに東京本社の会議室を予約して、"
                                           "大阪支店の全員に議事録と資料を送ってください。"
                                           "ありがとうございます。")),
               HistoryEntry(now().addDays(-9), QStringLiteral("Quick note.")),
           };
  }
  void historyList() {
    QFETCH(QString, state);
    QFETCH(QList<HistoryEntry>, entries);
    PagesWindow w(QStringLiteral("/history"));
    // The store is filled before open() builds the scope and the page over it.
    w.history->entries = entries;
    w.open();
    QTRY_COMPARE(w.historyPage()->entryCount(), entries.size());
    picturesOf(w, state, [&](QWidget* page, const TavisorPalette& c) {
      auto* history = static_cast<HistoryPage*>(page);
      checkPanel(w, page->findChild<QWidget*>(QStringLiteral("historyList")), c.surface);
      HistoryTile* tile = history->tileAt(0);
      QVERIFY(tile);
      // Four pixels below the top edge, to hit the card's fill above the text.
      QCOMPARE(colourAt(w.window.get(), tile, QPoint(tile->width() / 2, 4)), c.card);
      QCOMPARE(tile->textView()->text(), entries[0].text());
      // Each tile's text within its tile, in rows enough for all of it; the page as wide
      // as its window.
      QWidget* viewport = history->scrollArea()->viewport();
      for (int i = 0; i < history->entryCount(); ++i) {
        // tileAt may give null or a hidden tile, so only the tiles showing at this window size are
        // measured. Tile 0 is required separately above.
        HistoryTile* shown = history->tileAt(i);
        if (!shown || !shown->isVisible())
          continue;
        WrappedText* text = shown->textView();
        QVERIFY(shown->rect().contains(text->geometry()));
        QVERIFY(text->height() >= text->heightForWidth(text->width()));
        // A lower bound worked out from the font, independent of what the widget reports about its
        // own height. A text 1000 px wide in a 300 px column needs at least (1000 + 299) / 300 = 4
        // rows; breaking at words can add rows but not save any. Text cut to fewer rows fails
        // here.
        const int needed = text->fontMetrics().horizontalAdvance(entries[i].text());
        QVERIFY2(text->lineCount() >= (needed + text->width() - 1) / text->width(),
                 qPrintable(QStringLiteral("tile %1: %2 rows at %3 px")
                                .arg(i)
                                .arg(text->lineCount())
                                .arg(text->width())));
        // The point is one past the tile's last pixel, hence `<=`: a tile exactly as wide as the
        // viewport passes.
        QVERIFY(shown->mapTo(viewport, QPoint(shown->width(), 0)).x() <= viewport->width());
      }
    });
  }

  void historyDeleteAllQuestion() {
    PagesWindow w(QStringLiteral("/history"));
    w.history->entries = someDictations();
    w.open();
    QTRY_COMPARE(w.historyPage()->entryCount(), 4);
    w.historyPage()->deleteAllButton()->click();
    // Read without retrying, so the dialog must already be open when click() returns. The question
    // is never answered: the same dialog has to stay up through all four pictures, which use this
    // pointer.
    auto* dialog = qobject_cast<ConfirmDialog*>(DialogHost::of(w.window.get())->top());
    QVERIFY(dialog);
    picturesOf(w, QStringLiteral("history_delete_all"), [&](QWidget*, const TavisorPalette& c) {
      QCOMPARE(colourAt(w.window.get(), dialog, QPoint(dialog->width() / 2, 6)), c.card);
    });
  }

  void dictionaryEmpty() {
    PagesWindow w(QStringLiteral("/dictionary"));
    w.open();
    QTRY_COMPARE(w.dictionaryPage()->message(),
                 QStringLiteral("No words yet. Add the first with New word."));
    picturesOf(w, QStringLiteral("dictionary_empty"), [](QWidget*, const TavisorPalette&) {});
  }

  void dictionarySignedOutWithPendingChanges() {
    PagesWindow w(QStringLiteral("/dictionary"));
    w.open();
    // Each add is waited for, up to 5 seconds, before the next starts. The fourth term is
    // `<b>x</b>`, so markup typed as a word is in these pictures too.
    for (const QString& term : kTerms.mid(0, 4))
      tavisor::waitFor(w.scope->notifier(vocabularyProvider).add(term), 5s);
    QTRY_VERIFY(w.dictionaryPage()->pendingRow()->isVisible());
    picturesOf(w, QStringLiteral("dictionary_signed_out"), [](QWidget*, const TavisorPalette&) {});
  }

  void dictionaryListWithSuggestions() {
    PagesWindow w(QStringLiteral("/dictionary"));
    // Both values are written before open(), so the page starts with eight stored terms and four
    // counted words, of which three are expected as chips.
    tavisor::waitFor(w.preferences->setString(Vocabulary::localKey, storedTerms(kTerms)));
    tavisor::waitFor(w.preferences->setString(
        WordSuggestions::countsKey,
        QStringLiteral(R"({"Okonkwo":3,"Brightline Studio":5,"GPT-4o":4,"Nairobi":3})")));
    w.open();
    QTRY_COMPARE(w.dictionaryPage()->shownTerms().size(), kTerms.size());
    QTRY_COMPARE(w.dictionaryPage()->chips().size(), 3);
    picturesOf(w, QStringLiteral("dictionary_list"), [&](QWidget* page, const TavisorPalette& c) {
      auto* dictionary = static_cast<DictionaryPage*>(page);
      checkPanel(w, dictionary->suggestionsPanel(), c.surface);
      TermTile* tile = dictionary->tileAt(1);
      QVERIFY(tile);
      QCOMPARE(colourAt(w.window.get(), tile, QPoint(tile->width() / 2, tile->height() / 2)),
               c.card);
      // The top row of pixels is the tile's border, which has a colour of its own; the check
      // before it takes the fill from the middle.
      QCOMPARE(colourAt(w.window.get(), tile, QPoint(tile->width() / 2, 0)), c.line);
    });

    // The search open with a query, and one that finds nothing.
    DictionaryPage* page = w.dictionaryPage();
    page->setSearchOpen(true);
    QTest::keyClicks(page->searchField(), QStringLiteral("an"));
    // Compared at once, without a retry, so the filter has to follow the typing synchronously.
    QCOMPARE(page->shownTerms().size(), 2);
    picturesOf(w, QStringLiteral("dictionary_search"), [](QWidget* p, const TavisorPalette&) {
      QVERIFY(!static_cast<DictionaryPage*>(p)->suggestionsPanel()->isVisible());
    });
    // setText replaces the earlier "an" as a whole, where keyClicks would have added to it.
    page->searchField()->setText(QStringLiteral("Zanzibar"));
    picturesOf(w, QStringLiteral("dictionary_no_match"), [](QWidget*, const TavisorPalette&) {});

    // The new-word dialog with a long word typed.
    page->setSearchOpen(false);
    page->addWord();
    auto* dialog = qobject_cast<NewWordDialog*>(DialogHost::of(w.window.get())->top());
    QVERIFY(dialog);
    QTest::keyClicks(dialog->field(), QStringLiteral("Okonkwo-Villanueva Labs"));
    // The typed word must have produced a note by now, so that the pictures include the dialog at
    // its fuller height.
    QVERIFY(!dialog->note().isEmpty());
    picturesOf(w, QStringLiteral("dictionary_new_word"), [&](QWidget*, const TavisorPalette& c) {
      QCOMPARE(colourAt(w.window.get(), dialog, QPoint(dialog->width() / 2, 6)), c.card);
    });
  }
};

QTEST_MAIN(DashboardPagesPictureTest)
#include "dashboard_pages_picture_test.moc"
