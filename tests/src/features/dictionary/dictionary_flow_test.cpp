// The Dictionary page driven from the keyboard against the backend peer: a term added, its
// never-translate flag changed and deleted, the search, a suggestion accepted and one
// dismissed; then the same while the peer drops every dictionary request, and after it
// answers again the backend holds exactly what the page showed.

#include "features/pages/dictionary/dictionary_page.h"

#include "app/theme.h"
#include "features/pages/dictionary/new_word_dialog.h"
#include "features/state/dictionary/vocabulary.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/page_glyphs.h"
#include "platform/ui/shared_controls.h"
#include "src/features/settings/account_harness.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>
#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

const QString kPath = QStringLiteral("/rest/v1/vocabulary");

// The user's live rows on the peer, "term" or "term!" when never translated, sorted.
QStringList liveRows(BackendPeer& peer, const QString& userId) {
  QStringList out;
  for (const Json& row : peer.rowsOf(QStringLiteral("vocabulary"), userId)) {
    if (!row["deleted_at"].is_null())
      continue;
    out << QString::fromStdString(row["term"].get<std::string>()) +
               (row["never_translate"].get<bool>() ? QStringLiteral("!") : QString());
  }
  out.sort();
  return out;
}

// What the page shows, in the same form.
QStringList shownRows(DictionaryPage* page) {
  QStringList out;
  for (const VocabularyTerm& term : page->shownTerms())
    out << term.term() + (term.neverTranslate() ? QStringLiteral("!") : QString());
  out.sort();
  return out;
}

int indexOfTerm(DictionaryPage* page, const QString& term) {
  for (qsizetype i = 0; i < page->shownTerms().size(); ++i) {
    if (page->shownTerms()[i].term() == term)
      return static_cast<int>(i);
  }
  return -1;
}

// Opens the term's menu from the keyboard and picks an entry by moving down `steps`.
void pickFromMenu(DictionaryPage* page, const QString& term, int steps) {
  const int index = indexOfTerm(page, term);
  QVERIFY2(index >= 0, qPrintable(term));
  TermTile* tile = page->tileAt(index);
  QVERIFY(tile);
  tile->menuButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(tile->menuButton(), Qt::Key_Space);
  QTRY_VERIFY(tile->menu() && tile->menu()->isVisible());
  QMenu* menu = tile->menu();
  for (int i = 0; i < steps; ++i)
    QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Return);
  // The offscreen platform leaves the window inactive once a popup has gone.
  page->window()->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(page->window()));
}

// Adds a word as a person would: Tab to "New word", Space, type, Tab to the checkbox, Space
// to tick it when asked, Tab on to "Add" and Return.
void addFromTheKeyboard(QWidget* window, DictionaryPage* page, const QString& word, bool never) {
  page->newWordButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(page->newWordButton(), Qt::Key_Space);
  auto* dialog = qobject_cast<NewWordDialog*>(DialogHost::of(window)->top());
  QVERIFY(dialog);
  QCOMPARE(QApplication::focusWidget(), dialog->field());
  QTest::keyClicks(QApplication::focusWidget(), word);
  if (never) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog->neverTranslateBox());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(dialog->neverTranslateBox()->isChecked());
    while (QApplication::focusWidget() != dialog->addButton())
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  } else {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  }
  QTRY_VERIFY(!DialogHost::of(window)->top());
}

}  // namespace

class DictionaryFlowTest : public QObject {
  Q_OBJECT

 private slots:
  void theBackendEndsWithWhatThePageShowed() {
    AccountHarness h;
    const QString ada = h.signIn(QStringLiteral("ada@example.com"));
    // What this device learned from Ada's dictations.
    tavisor::waitFor(h.preferences->setString(WordSuggestions::ownerKey, ada));
    tavisor::waitFor(h.preferences->setString(WordSuggestions::countsKey,
                                              QStringLiteral(R"({"Brightline":4,"Nairobi":3})")));
    auto keep =
        h.scope->listen(vocabularyProvider, [](const AsyncValue<QList<VocabularyTerm>>&) {});

    QWidget window;
    installTavisorPalette(&window, TavisorPalette::light());
    window.setPalette(widgetPalette(TavisorPalette::light()));
    auto* layout = new QVBoxLayout(&window);
    auto* page = new DictionaryPage(*h.scope, &window);
    layout->addWidget(page);
    window.resize(844, 720);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_COMPARE(page->message(), QStringLiteral("No words yet. Add the first with New word."));

    // Add, then mark never to translate, from the keyboard alone.
    addFromTheKeyboard(&window, page, QStringLiteral("Lumen"), false);
    addFromTheKeyboard(&window, page, QStringLiteral("Green Park"), true);
    QTRY_COMPARE(liveRows(h.peer, ada), (QStringList{"Green Park!", "Lumen"}));
    QTRY_VERIFY(page->tileAt(1));
    pickFromMenu(page, QStringLiteral("Lumen"), 0);
    QTRY_COMPARE(liveRows(h.peer, ada), (QStringList{"Green Park!", "Lumen!"}));
    QTRY_COMPARE(shownRows(page), (QStringList{"Green Park!", "Lumen!"}));

    // Accept one suggestion and dismiss the other.
    QTRY_COMPARE(page->chips().size(), 2);
    SuggestionChip* brightline = page->chips().first();
    QCOMPARE(brightline->suggestion().word, QStringLiteral("Brightline"));
    brightline->addButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(brightline->addButton(), Qt::Key_Space);
    QTRY_COMPARE(liveRows(h.peer, ada), (QStringList{"Brightline", "Green Park!", "Lumen!"}));
    QTRY_COMPARE(page->chips().size(), 1);
    SuggestionChip* nairobi = page->chips().first();
    QCOMPARE(nairobi->suggestion().word, QStringLiteral("Nairobi"));
    nairobi->dismissButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(nairobi->dismissButton(), Qt::Key_Space);
    QTRY_VERIFY(!page->suggestionsPanel()->isVisible());
    QCOMPARE(liveRows(h.peer, ada).size(), 3);

    // The search finds it; deleting from the menu removes it here and there.
    page->searchButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page->searchButton(), Qt::Key_Space);
    QVERIFY(page->searchOpen());
    QTRY_VERIFY2(page->searchField()->hasFocus(),
                 QApplication::focusWidget() ? qPrintable(QApplication::focusWidget()->objectName())
                                             : "none");
    QTest::keyClicks(page->searchField(), QStringLiteral("green"));
    QCOMPARE(shownRows(page), QStringList{"Green Park!"});
    pickFromMenu(page, QStringLiteral("Green Park"), 1);
    QTRY_COMPARE(page->message(), QStringLiteral("No words match “green”."));
    QTRY_COMPARE(liveRows(h.peer, ada), (QStringList{"Brightline", "Lumen!"}));
    page->searchField()->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(page->searchField(), Qt::Key_Escape);
    QCOMPARE(shownRows(page), (QStringList{"Brightline", "Lumen!"}));
    QTRY_VERIFY(!page->pendingRow()->isVisible());  // once the answer is in

    // Offline: every dictionary request is dropped. The page changes at once and says the
    // changes wait.
    h.peer.setFault(kPath, BackendFault::reset);
    addFromTheKeyboard(&window, page, QStringLiteral("Okonkwo"), false);
    QTRY_VERIFY(page->tileAt(indexOfTerm(page, QStringLiteral("Brightline"))));
    pickFromMenu(page, QStringLiteral("Brightline"), 1);
    QTRY_COMPARE(shownRows(page), (QStringList{"Lumen!", "Okonkwo"}));
    QTRY_VERIFY(page->pendingRow()->isVisible());
    QCOMPARE(liveRows(h.peer, ada), (QStringList{"Brightline", "Lumen!"}));

    // Back online: the next flush (the dashboard's on focus) sends what waited.
    h.peer.clearFault(kPath);
    tavisor::waitFor(h.scope->notifier(vocabularyProvider).flush(), 10s);
    QTRY_VERIFY(!page->pendingRow()->isVisible());
    QTRY_COMPARE(liveRows(h.peer, ada), shownRows(page));
    QCOMPARE(shownRows(page), (QStringList{"Lumen!", "Okonkwo"}));
  }
};

QTEST_MAIN(DictionaryFlowTest)
#include "dictionary_flow_test.moc"
