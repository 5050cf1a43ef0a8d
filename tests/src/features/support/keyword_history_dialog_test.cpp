// The kept keywords as the user reads and deletes them, against the backend peer: the
// list, one entry deleted (once, however often pressed), all of them after a question, and
// every failure, with nothing shown as gone that the backend still holds.

#include "features/pages/support/keyword_history_dialog.h"

#include "support/scripted_backend.h"
#include "support_fixture.h"

#include <async/unawaited.h>

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

const QString kOne = QStringLiteral("/rest/v1/rpc/forget_keyword_utterance");
const QString kAll = QStringLiteral("/rest/v1/rpc/forget_all_keyword_utterances");
const QString kList = QStringLiteral("/rest/v1/rpc/my_keyword_history");

QStringList wordsShown(const KeywordHistoryDialog& dialog) {
  QStringList out;
  for (KeywordEntryRow* row : dialog.rows())
    out << row->findChild<PaletteLabel*>(QStringLiteral("words"))->text();
  return out;
}

// Long enough for the state shown while an answer is awaited to be looked at and pictured,
// on a busy machine too.
std::chrono::milliseconds answerDelay() {
  return scaled(1000ms);
}

// Lists what it is given and deletes what it is asked to, at once.
class ListedBackend : public ScriptedBackend {
 public:
  QList<KeywordEntry> entries;
  QList<qint64> forgotten;

  QCoro::Task<QList<KeywordEntry>> fetchKeywordHistory() override {
    QList<KeywordEntry> answer = entries;
    co_return answer;
  }
  QCoro::Task<bool> forgetKeywords(qint64 id) override {
    forgotten << id;
    entries.removeIf([id](const KeywordEntry& entry) { return entry.id == id; });
    co_return true;
  }
};

}  // namespace

class KeywordHistoryDialogTest : public QObject {
  Q_OBJECT

  std::unique_ptr<SupportFixture> f_;

  KeywordHistoryDialog* dialog() const { return f_->find<KeywordHistoryDialog>(); }
  QString errorText() const {
    auto* line = dialog()->findChild<QLabel*>(QStringLiteral("error"));
    return line->isVisibleTo(dialog()) ? line->text() : QString();
  }
  // Three entries of the signed-in user, newest first as the backend lists them.
  void addEntries() {
    const QDateTime base(QDate(2025, 3, 5), QTime(14, 37), QTimeZone::systemTimeZone());
    f_->peer->addKeywordUtterance(f_->userId, base.addDays(-2), QStringList{"invoice", "Lumen"},
                                  QStringLiteral("en"), QStringLiteral("email"));
    f_->peer->addKeywordUtterance(f_->userId, base.addDays(-1), QStringList{"Standup"});
    f_->peer->addKeywordUtterance(f_->userId, base, QStringList{"Numbers", "budget", "Q2"},
                                  QStringLiteral("de"));
  }
  void open() {
    unawaited(showKeywordHistoryDialog(f_->window.get(), *f_->scope), QStringLiteral("test"));
    QVERIFY(dialog());
  }

 private slots:
  void cleanup() { f_.reset(); }

  void anEntrySaysItsHourLanguageAndCategory_data() {
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<std::optional<QString>>("lang");
    QTest::addColumn<std::optional<QString>>("category");
    QTest::addColumn<QString>("when");
    const QDateTime at(QDate(2025, 3, 5), QTime(14, 37));
    QTest::newRow("both") << at << std::optional(QStringLiteral("en"))
                          << std::optional(QStringLiteral("email"))
                          << "2025-03-05, 14:00 \u00B7 en \u00B7 email";
    QTest::newRow("language only") << at << std::optional(QStringLiteral("de"))
                                   << std::optional<QString>() << "2025-03-05, 14:00 \u00B7 de";
    QTest::newRow("category only")
        << at << std::optional<QString>() << std::optional(QStringLiteral("code"))
        << "2025-03-05, 14:00 \u00B7 code";
    QTest::newRow("neither, early hour")
        << QDateTime(QDate(2025, 11, 30), QTime(7, 5)) << std::optional<QString>()
        << std::optional<QString>() << "2025-11-30, 07:00";
  }
  void anEntrySaysItsHourLanguageAndCategory() {
    QFETCH(QDateTime, at);
    QFETCH(std::optional<QString>, lang);
    QFETCH(std::optional<QString>, category);
    QFETCH(QString, when);
    QCOMPARE(keywordEntryWhen(KeywordEntry{1, at, {}, lang, category}), when);
  }

  void withoutABackendItAsksToSignIn() {
    SupportFixtureOptions options;
    options.withBackend = false;
    f_ = std::make_unique<SupportFixture>(std::move(options));
    open();
    QCOMPARE(errorText(), QStringLiteral("Sign in to see this."));
    QVERIFY(dialog()->rows().isEmpty());
    QVERIFY(!dialog()->findChild<QWidget*>(QStringLiteral("deleteAll"))->isVisibleTo(dialog()));
    QVERIFY(!dialog()->findChild<QWidget*>(QStringLiteral("empty"))->isVisibleTo(dialog()));
    f_->pictures(QStringLiteral("keywords_no_backend"));
  }

  void listsDeletesOneAndThenAll() {
    f_ = std::make_unique<SupportFixture>();
    addEntries();
    f_->peer->setDelay(kList, answerDelay());
    open();
    QVERIFY(dialog()->findChild<ProgressCircle*>()->isVisibleTo(dialog()));
    f_->pictures(QStringLiteral("keywords_loading"));
    QTRY_COMPARE(dialog()->rows().size(), 3);
    f_->peer->setDelay(kList, 0ms);
    QCOMPARE(wordsShown(*dialog()),
             (QStringList{"Numbers \u00B7 budget \u00B7 Q2", "Standup", "invoice \u00B7 Lumen"}));
    QCOMPARE(dialog()->rows().first()->findChild<PaletteLabel*>(QStringLiteral("when"))->text(),
             QStringLiteral("2025-03-05, 14:00 \u00B7 de"));
    f_->pictures(QStringLiteral("keywords_list"));

    // Two quick presses send one request; the row is dimmed until the backend answers.
    f_->peer->setDelay(kOne, answerDelay());
    KeywordEntryRow* standup = dialog()->rows()[1];
    QTest::mouseClick(standup->deleteButton(), Qt::LeftButton);
    QTest::mouseClick(standup->deleteButton(), Qt::LeftButton);
    QVERIFY(standup->deleting());
    QVERIFY(!standup->deleteButton()->isEnabled());
    f_->pictures(QStringLiteral("keywords_deleting_one"));
    QTRY_COMPARE(dialog()->rows().size(), 2);
    QCOMPARE(f_->peer->journalFor(kOne).size(), 1);
    QCOMPARE(wordsShown(*dialog()),
             (QStringList{"Numbers \u00B7 budget \u00B7 Q2", "invoice \u00B7 Lumen"}));
    QCOMPARE(f_->peer->rowsOf(QStringLiteral("keyword_utterances"), f_->userId).size(), 2u);

    // "Keep it" keeps everything and sends nothing.
    auto* deleteAll = dialog()->findChild<QAbstractButton*>(QStringLiteral("deleteAll"));
    QTest::mouseClick(deleteAll, Qt::LeftButton);
    QTRY_COMPARE(f_->host()->depth(), 2);
    QCOMPARE(f_->host()->top()->findChild<PaletteLabel*>(QStringLiteral("heading"))->text(),
             QStringLiteral("Delete all of it?"));
    f_->pictures(QStringLiteral("keywords_delete_all_question"), QPoint(6, 10));
    QTest::mouseClick(f_->host()->top()->findChild<QAbstractButton*>(QStringLiteral("no")),
                      Qt::LeftButton);
    QTRY_COMPARE(f_->host()->depth(), 1);
    QCOMPARE(f_->peer->journalFor(kAll).size(), 0);
    QCOMPARE(dialog()->rows().size(), 2);

    // "Delete all" empties the list as the backend lists it afterwards.
    const qsizetype listed = f_->peer->journalFor(kList).size();
    f_->peer->setDelay(kAll, answerDelay());
    QTest::mouseClick(deleteAll, Qt::LeftButton);
    QTRY_COMPARE(f_->host()->depth(), 2);
    QTest::mouseClick(f_->host()->top()->findChild<QAbstractButton*>(QStringLiteral("yes")),
                      Qt::LeftButton);
    QTRY_VERIFY(dialog()->deletingAll());
    QVERIFY(!deleteAll->isEnabled());
    f_->pictures(QStringLiteral("keywords_deleting_all"));
    QTRY_VERIFY(!dialog()->deletingAll());
    QTRY_COMPARE(dialog()->entries()->size(), 0);
    QCOMPARE(f_->peer->journalFor(kAll).size(), 1);
    // The list is emptied at once; the reload that confirms it follows.
    QTRY_COMPARE(f_->peer->journalFor(kList).size(), listed + 1);
    QTRY_VERIFY(dialog()->findChild<QWidget*>(QStringLiteral("empty"))->isVisibleTo(dialog()));
    QVERIFY(!deleteAll->isVisibleTo(dialog()));
    QCOMPARE(f_->peer->rowsOf(QStringLiteral("keyword_utterances"), f_->userId).size(), 0u);
    f_->pictures(QStringLiteral("keywords_empty"));
  }

  void failuresKeepWhatTheBackendStillHolds() {
    f_ = std::make_unique<SupportFixture>();
    addEntries();
    // A failed load leaves only its error.
    f_->peer->setFault(kList, BackendFault::serverError, 1);
    open();
    QTRY_COMPARE(errorText(), QStringLiteral("Could not reach the server."));
    QVERIFY(dialog()->rows().isEmpty());
    QVERIFY(!dialog()->findChild<ProgressCircle*>()->isVisibleTo(dialog()));
    f_->pictures(QStringLiteral("keywords_error_load"));
    dialog()->load();
    QTRY_COMPARE(dialog()->rows().size(), 3);
    QCOMPARE(errorText(), QString());

    // A failed delete keeps the entry, no longer dimmed.
    f_->peer->setFault(kOne, BackendFault::serverError);
    QTest::mouseClick(dialog()->rows()[0]->deleteButton(), Qt::LeftButton);
    QTRY_COMPARE(errorText(), QStringLiteral("Could not delete that. Nothing was changed."));
    QCOMPARE(dialog()->rows().size(), 3);
    QVERIFY(!dialog()->rows()[0]->deleting());
    f_->pictures(QStringLiteral("keywords_error_delete"));
    f_->peer->clearFault(kOne);

    // An entry the backend answers it did not delete (removed elsewhere meanwhile) leaves
    // the list: it is no longer there to be deleted.
    const qint64 id = dialog()->rows()[2]->id();
    f_->peer->removeRows(QStringLiteral("keyword_utterances"), f_->userId);
    f_->peer->addKeywordUtterance(f_->userId, QDateTime::currentDateTime(), QStringList{"x"});
    QSignalSpy settled(dialog(), &KeywordHistoryDialog::settled);
    dialog()->forget(id);
    QTRY_COMPARE(settled.size(), 1);
    QCOMPARE(dialog()->rows().size(), 2);

    // A failed delete-all keeps the list.
    f_->peer->setFault(kAll, BackendFault::serverError, 1);
    dialog()->forgetEverything();
    QTRY_COMPARE(f_->host()->depth(), 2);
    QTest::mouseClick(f_->host()->top()->findChild<QAbstractButton*>(QStringLiteral("yes")),
                      Qt::LeftButton);
    QTRY_COMPARE(errorText(), QStringLiteral("Could not delete it. Nothing was changed."));
    QCOMPARE(dialog()->rows().size(), 2);
    QVERIFY(!dialog()->deletingAll());
    f_->pictures(QStringLiteral("keywords_error_delete_all"));
  }

  // A delete-all the backend confirmed empties the list even when the reload after it
  // fails: nothing is shown that the backend no longer holds.
  void aConfirmedDeleteAllEmptiesTheListThoughTheReloadFails() {
    f_ = std::make_unique<SupportFixture>();
    addEntries();
    open();
    QTRY_COMPARE(dialog()->rows().size(), 3);
    f_->peer->setFault(kList, BackendFault::serverError, 1);
    QSignalSpy settled(dialog(), &KeywordHistoryDialog::settled);
    dialog()->forgetEverything();
    QTRY_COMPARE(f_->host()->depth(), 2);
    QTest::mouseClick(f_->host()->top()->findChild<QAbstractButton*>(QStringLiteral("yes")),
                      Qt::LeftButton);
    QTRY_COMPARE(settled.size(), 1);
    QCOMPARE(f_->peer->journalFor(kList).size(), 2);
    QVERIFY(dialog()->rows().isEmpty());
    QCOMPARE(errorText(), QString());
    QVERIFY(dialog()->findChild<QWidget*>(QStringLiteral("empty"))->isVisibleTo(dialog()));
  }

  // A long list makes rows only for the entries in view and near it, each showing its own
  // entry: at the end, the last entry is shown and its button deletes that one. The list
  // comes from a backend that answers at once: the backend peer keeps no list this long.
  void aLongListMakesRowsOnlyForWhatIsInView() {
    constexpr int kEntries = 20000;
    auto backend = std::make_shared<ListedBackend>();
    const QDateTime base(QDate(2025, 3, 5), QTime(14, 0), QTimeZone::systemTimeZone());
    for (int i = 0; i < kEntries; ++i)
      backend->entries.append(
          KeywordEntry{i + 1, base.addSecs(-60LL * i), {QStringLiteral("topic%1").arg(i)}, {}, {}});
    ProviderScope scope(
        {backendProvider.overrideWithValue(std::static_pointer_cast<TavisorBackend>(backend))});
    QWidget window;
    installTavisorPalette(&window, TavisorPalette::light());
    window.resize(1080, 720);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    unawaited(showKeywordHistoryDialog(&window, scope), QStringLiteral("test"));
    auto* dialog = window.findChild<KeywordHistoryDialog*>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->entries());
    QCOMPARE(dialog->entries()->size(), kEntries);
    QTRY_VERIFY(!dialog->rows().isEmpty());
    const auto consecutive = [dialog](int first) {
      const QStringList shown = wordsShown(*dialog);
      for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] != QStringLiteral("topic%1").arg(first + i))
          return false;
      }
      return true;
    };
    QVERIFY(consecutive(0));
    // The view holds about six rows; the band around it about half as many again.
    QVERIFY2(dialog->madeRows() <= 20, qPrintable(QString::number(dialog->madeRows())));

    // To the end, as the scroll bar's end does: rows measured on the way may move the end
    // further, so the bar is taken there until it stays.
    QScrollBar* bar = dialog->scrollArea()->verticalScrollBar();
    const auto atTheEnd = [&] {
      bar->setValue(bar->maximum());
      const QList<KeywordEntryRow*> rows = dialog->rows();
      return !rows.isEmpty() && rows.last()->id() == dialog->entries()->last().id &&
             !rows.last()->visibleRegion().isEmpty() && bar->value() == bar->maximum();
    };
    QTRY_VERIFY_WITH_TIMEOUT(atTheEnd(), 20000);
    const QStringList shown = wordsShown(*dialog);
    QCOMPARE(shown.last(), QStringLiteral("topic%1").arg(kEntries - 1));
    QVERIFY(consecutive(kEntries - static_cast<int>(shown.size())));
    QVERIFY2(dialog->madeRows() <= 20, qPrintable(QString::number(dialog->madeRows())));

    KeywordEntryRow* last = dialog->rows().last();
    QTest::mouseClick(last->deleteButton(), Qt::LeftButton);
    QTRY_COMPARE(dialog->entries()->size(), kEntries - 1);
    QCOMPARE(backend->forgotten, QList<qint64>{kEntries});
    QTRY_COMPARE(wordsShown(*dialog).value(wordsShown(*dialog).size() - 1),
                 QStringLiteral("topic%1").arg(kEntries - 2));
  }

  void aLateAnswerAfterTheCloseChangesNothing() {
    f_ = std::make_unique<SupportFixture>();
    addEntries();
    open();
    QTRY_COMPARE(dialog()->rows().size(), 3);
    f_->peer->setDelay(kOne, answerDelay());
    QTest::mouseClick(dialog()->rows()[0]->deleteButton(), Qt::LeftButton);
    QTest::keyClick(dialog(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog());
    QTRY_COMPARE(f_->peer->rowsOf(QStringLiteral("keyword_utterances"), f_->userId).size(), 2u);
    QCOMPARE(f_->host()->depth(), 0);
  }
};

QTEST_MAIN(KeywordHistoryDialogTest)
#include "keyword_history_dialog_test.moc"
