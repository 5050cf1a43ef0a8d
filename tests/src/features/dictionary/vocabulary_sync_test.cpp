// The personal dictionary: the rules by which a change joins the queue, and the list kept
// offline and replayed against the backend peer.

#include "features/state/dictionary/vocabulary.h"

#include "src/features/settings/account_harness.h"
#include "support/log_capture.h"

#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Terms = QList<VocabularyTerm>;

// Lets whole queues pass through QTest::addColumn and QFETCH. It specialises a Qt template, so it
// stands outside the unnamed namespace and before the first use.
Q_DECLARE_METATYPE(Json)

namespace {

const QString kAda = QStringLiteral("ada@example.com");
const QString kBob = QStringLiteral("bob@example.com");
const QString kPath = QStringLiteral("/rest/v1/vocabulary");
// The "local-" ids belong to terms the backend has not yet given an id, while kB1 looks like the
// id of a stored row. The queue treats the two differently, so the tables below use both.
const QString kL1 = QStringLiteral("local-1-0");
const QString kL2 = QStringLiteral("local-1-1");
const QString kB1 = QStringLiteral("11111111-1111-4111-8111-111111111111");

// Waits for the load under way, if there is one, before giving the list. Some tests call it for
// that wait alone and ignore the result.
Terms termsOf(ProviderScope& scope) {
  return tavisor::waitFor(awaited(scope.future(vocabularyProvider)), 10s);
}

// Changes go in through this notifier, and termsOf gives the list that comes of them.
Vocabulary& vocabularyOf(ProviderScope& scope) {
  return scope.notifier(vocabularyProvider);
}

// Writes a term the same way as liveRows, so the device's list and the backend's rows can be
// compared. It keeps the order of the list; use sorted() where the order does not matter.
QStringList describe(const Terms& terms) {
  QStringList out;
  for (const VocabularyTerm& term : terms)
    out << term.term() + (term.neverTranslate() ? QStringLiteral("!") : QString());
  return out;
}

// The user's live rows on the peer, "term" or "term!" when never translated, sorted.
QStringList liveRows(BackendPeer& peer, const QString& userId) {
  QStringList out;
  for (const Json& row : peer.rowsOf(QStringLiteral("vocabulary"), userId)) {
    // A deleted row stays on the peer with deleted_at set, so counting all rows would take deleted
    // terms for live ones.
    if (!row["deleted_at"].is_null())
      continue;
    out << QString::fromStdString(row["term"].get<std::string>()) +
               (row["never_translate"].get<bool>() ? QStringLiteral("!") : QString());
  }
  out.sort();
  return out;
}

QStringList sorted(QStringList list) {
  list.sort();
  return list;
}

// Counts the requests of one method since the journal was last cleared. Here GET is a load, POST
// an add and PATCH a change to a row that exists.
int requestsTo(BackendPeer& peer, const QByteArray& method) {
  int count = 0;
  for (const PeerRequest& request : peer.journalFor(kPath))
    count += request.method == method ? 1 : 0;
  return count;
}

// Reads the queue as kept in the preferences, which is what a restart would find. An absent key
// gives an empty array.
Json queueOf(AccountHarness& h) {
  return decodeQueue(h.preferences->getString(Vocabulary::pendingKey));
}

QStringList kindsOf(const Json& queue) {
  QStringList out;
  for (const Json& operation : queue)
    out << kindOf(operation);
  return out;
}

// The flag comes from a provider of its own and can follow a change a moment later, so the tests
// wait for it with QTRY_VERIFY.
bool pendingFlag(AccountHarness& h) {
  return h.scope->read(dictionaryPendingProvider);
}

// Keeps the dictionary loaded, as the root of the application does, so that it follows the
// signed-in user at once.
Subscription keepLoaded(AccountHarness& h) {
  // The caller keeps the Subscription in a variable for the whole test, declared after the harness
  // so that it is let go before the scope it listens to.
  return h.scope->listen(vocabularyProvider, [](const AsyncValue<Terms>&) {});
}

// Matches the exact spelling and gives an empty string when the term is not there. An id changes
// from local to the backend's once the add is answered, so ask again after a flush.
QString idOfTerm(ProviderScope& scope, const QString& term) {
  for (const VocabularyTerm& each : termsOf(scope)) {
    if (each.term() == term)
      return each.id();
  }
  return QString();
}

}  // namespace

// Each test starts from its own AccountHarness, with its own preferences and peer. Many set a
// fault on the path, make changes so that they stay queued, then clear the fault and flush to
// watch the replay.
class VocabularySyncTest : public QObject {
  Q_OBJECT

 private slots:
  void changesJoinTheQueueByItsRules_data() {
    QTest::addColumn<Json>("queue");
    QTest::addColumn<Json>("operation");
    QTest::addColumn<Json>("expected");
    QTest::addColumn<bool>("flush");
    // An add marked as sent may already be a row on the backend, even if no answer has come. It
    // can therefore no longer be edited or taken back on the device alone.
    const Json sentAdd = markedSent(addOperation(kL1, "a", false));
    QTest::newRow("an add goes at the end")
        << Json::array({addOperation(kL1, "a", false)}) << addOperation(kL2, "b", true)
        << Json::array({addOperation(kL1, "a", false), addOperation(kL2, "b", true)}) << true;
    // The backend has not heard of this term, so add and delete cancel out. The other add stays
    // queued, and flush is false because this change brings nothing new to send.
    QTest::newRow("deleting a local term takes back its add and sends nothing")
        << Json::array({addOperation(kL1, "a", false), addOperation(kL2, "b", false)})
        << deleteOperation(kL1) << Json::array({addOperation(kL2, "b", false)}) << false;
    // The row may exist by now, so dropping the add would leave it there for good. The delete has
    // to follow the add.
    QTest::newRow("deleting a local term whose add was sent waits behind it")
        << Json::array({sentAdd}) << deleteOperation(kL1)
        << Json::array({sentAdd, deleteOperation(kL1)}) << true;
    // The queued add simply takes the new flag, so one request later carries both. The unrelated
    // delete keeps its place.
    QTest::newRow("never of a queued add changes only the add")
        << Json::array({addOperation(kL1, "a", false), deleteOperation(kB1)})
        << neverOperation(kL1, true)
        << Json::array({addOperation(kL1, "a", true), deleteOperation(kB1)}) << false;
    QTest::newRow("never of a sent add is a change of its own")
        << Json::array({sentAdd}) << neverOperation(kL1, true)
        << Json::array({sentAdd, neverOperation(kL1, true)}) << true;
    // The older change to true is dropped and the new one to false goes behind the add of "b", not
    // into the old place.
    QTest::newRow("only the latest never of a stored term is sent, at the end")
        << Json::array({neverOperation(kB1, true), addOperation(kL2, "b", false)})
        << neverOperation(kB1, false)
        << Json::array({addOperation(kL2, "b", false), neverOperation(kB1, false)}) << true;
    QTest::newRow("deleting a stored term goes at the end")
        << Json::array({neverOperation(kB1, true)}) << deleteOperation(kB1)
        << Json::array({neverOperation(kB1, true), deleteOperation(kB1)}) << true;
    // A local id with no add in the queue has no row on the backend to delete. This is how a term
    // is left after its add was refused for good.
    QTest::newRow("deleting a local term with nothing queued sends nothing")
        << Json::array() << deleteOperation(kL1) << Json::array() << false;
  }
  void changesJoinTheQueueByItsRules() {
    QFETCH(Json, queue);
    QFETCH(Json, operation);
    QFETCH(Json, expected);
    QFETCH(bool, flush);
    const Enqueued joined = enqueueOperation(queue, operation);
    // Compared as text, so that a failing row prints both queues in readable form.
    QCOMPARE(QString::fromStdString(joined.queue.dump()), QString::fromStdString(expected.dump()));
    QCOMPARE(joined.flush, flush);
  }

  void storedListsAndQueuesReadForgivingly_data() {
    QTest::addColumn<std::optional<QString>>("text");
    QTest::addColumn<QStringList>("terms");
    QTest::newRow("absent") << std::optional<QString>() << QStringList();
    QTest::newRow("not JSON") << std::optional<QString>("[{") << QStringList();
    // The object holds the right fields but is not inside an array, so it counts as no list and
    // not as a list of one.
    QTest::newRow("an object") << std::optional<QString>("{\"id\":\"a\",\"term\":\"x\"}")
                               << QStringList();
    // The second element has no term and the third is no object. Both are passed over without
    // losing those around them, and the missing flag of "x" reads as false.
    QTest::newRow("flag missing, bad elements left out")
        << std::optional<QString>(
               "[{\"id\":\"a\",\"term\":\"x\"},{\"id\":\"b\"},7,{\"id\":\"c\",\"term\":\"y\","
               "\"neverTranslate\":true}]")
        << QStringList({"x", "y!"});
  }
  void storedListsAndQueuesReadForgivingly() {
    QFETCH(std::optional<QString>, text);
    QFETCH(QStringList, terms);
    QCOMPARE(describe(decodeTerms(text)), terms);
    // The same texts go through the queue's reader. Whatever it is given, the result has to be an
    // array, since its callers walk it without checking.
    QCOMPARE(decodeQueue(text).is_array(), true);
  }

  void signedOutChangesWaitAndReplayAtSignIn() {
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    const QString ada = h.signIn(kAda);
    QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("Kubernetes"))));
    QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("Gone"))));
    // Both terms are on the backend before the sign-out, so the later toggle and delete concern
    // stored rows and not queued adds.
    QCOMPARE(liveRows(h.peer, ada), QStringList({"Gone", "Kubernetes"}));
    h.signOut();
    // Waits for the list to settle after the sign-out, so that a request made on the way is not
    // counted once the journal is cleared.
    termsOf(*h.scope);
    h.peer.clearJournal();

    auto& vocabulary = vocabularyOf(*h.scope);
    QVERIFY(!runTask(vocabulary.add(QStringLiteral("  Ångström "), true)));
    QVERIFY(!runTask(vocabulary.toggleNeverTranslate(idOfTerm(*h.scope, "Kubernetes"))));
    QVERIFY(!runTask(vocabulary.remove(idOfTerm(*h.scope, "Gone"))));
    // The signed-out device still shows Ada's list with all three changes made, and the new term,
    // trimmed, goes in front.
    QCOMPARE(describe(termsOf(*h.scope)), QStringList({"Ångström!", "Kubernetes!"}));
    QCOMPARE(kindsOf(queueOf(h)), QStringList({"add", "never", "delete"}));
    QTRY_VERIFY(pendingFlag(h));
    // Without a user nothing is even tried, so the journal stays empty instead of filling with
    // failed requests.
    QVERIFY(h.peer.journalFor(kPath).isEmpty());

    h.signIn(kAda);
    QTRY_VERIFY(!pendingFlag(h));
    // The sort goes by character code, so "K" comes before "Å" (U+00C5).
    QCOMPARE(liveRows(h.peer, ada), QStringList({"Kubernetes!", "Ångström!"}));
    QTRY_COMPARE(sorted(describe(termsOf(*h.scope))), QStringList({"Kubernetes!", "Ångström!"}));
    // After the replay each term carries the backend's id. A local id left behind would make later
    // changes look like changes to a term that was not sent.
    for (const VocabularyTerm& term : termsOf(*h.scope))
      QVERIFY(!isLocalTermId(term.id()));
    QVERIFY(!h.preferences->containsKey(Vocabulary::pendingKey));
  }

  void aTermAddedAndDeletedBeforeItWasSentLeavesNothing() {
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    auto& vocabulary = vocabularyOf(*h.scope);
    termsOf(*h.scope);
    QVERIFY(!runTask(vocabulary.add(QStringLiteral("fleeting"))));
    // Nobody is signed in, so the add is still unsent and the toggle is written into it. The queue
    // keeps one entry.
    QVERIFY(!runTask(vocabulary.toggleNeverTranslate(termsOf(*h.scope).front().id())));
    QCOMPARE(kindsOf(queueOf(h)), QStringList({"add"}));  // the toggle changed the add
    QCOMPARE(flagOf(queueOf(h).front(), "neverTranslate"), true);
    QVERIFY(!runTask(vocabulary.remove(termsOf(*h.scope).front().id())));
    QCOMPARE(termsOf(*h.scope), Terms());
    QVERIFY(!h.preferences->containsKey(Vocabulary::pendingKey));
    QVERIFY(!h.preferences->containsKey(Vocabulary::localKey));
    QTRY_VERIFY(!pendingFlag(h));
    const QString ada = h.signIn(kAda);
    // Waiting for the load first gives the count of POST its meaning: the sign-in has done its
    // work and found no add to send.
    QTRY_COMPARE(requestsTo(h.peer, "GET"), 1);
    QCOMPARE(requestsTo(h.peer, "POST"), 0);
    QCOMPARE(liveRows(h.peer, ada), QStringList());
  }

  void togglingAStoredTermTwiceOfflineSendsTheLatestOnce() {
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    const QString ada = h.signIn(kAda);
    QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("Rust"))));
    QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("Go"))));
    const QString rust = idOfTerm(*h.scope, "Rust");
    h.peer.setFault(kPath, BackendFault::serverError);
    {
      LogCapture log;
      // Rust starts unmarked, so its three toggles give true, false and true. Each drops the one
      // before and joins behind the delete of Go, which leaves the delete followed by a single
      // change to true.
      QVERIFY(!runTask(vocabularyOf(*h.scope).toggleNeverTranslate(rust)));
      QVERIFY(!runTask(vocabularyOf(*h.scope).remove(idOfTerm(*h.scope, "Go"))));
      QVERIFY(!runTask(vocabularyOf(*h.scope).toggleNeverTranslate(rust)));
      QVERIFY(!runTask(vocabularyOf(*h.scope).toggleNeverTranslate(rust)));
      // value(0) gives an empty string when nothing was logged, so a missing warning fails the
      // comparison instead of reading past the end of the list.
      QCOMPARE(log.lines(LogLevel::warn).value(0),
               QStringLiteral("WARN  [dictionary] dictionary not synced yet: PostgrestException"));
    }
    const Json queue = queueOf(h);
    QCOMPARE(kindsOf(queue), QStringList({"delete", "never"}));
    QCOMPARE(idOf(queue[1]), rust);
    QCOMPARE(flagOf(queue[1], "value"), true);
    h.peer.clearFaults();
    QVERIFY(!runTask(vocabularyOf(*h.scope).flush()));
    QCOMPARE(liveRows(h.peer, ada), QStringList({"Rust!"}));
    QCOMPARE(describe(termsOf(*h.scope)), QStringList({"Rust!"}));
  }

  void aTermAlreadyThereInAnyCaseIsRefused() {
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    termsOf(*h.scope);
    QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("iPhone"))));
    const Json before = queueOf(h);
    try {
      // Uses waitFor so that the exception reaches the catch below, where its message can be
      // compared.
      tavisor::waitFor(vocabularyOf(*h.scope).add(QStringLiteral("  IPHONE ")));
      QFAIL("a duplicate was added");
    } catch (const VocabularyException& error) {
      QCOMPARE(error.message(), QStringLiteral("“IPHONE” is already in your dictionary."));
    }
    QCOMPARE(describe(termsOf(*h.scope)), QStringList({"iPhone"}));
    // The refusal comes before anything is queued, so the earlier add is left as it was.
    QCOMPARE(queueOf(h), before);
    // A term of blanks only is empty after trimming. It is passed over without an error, unlike
    // the duplicate above.
    QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral(" \t "))));
    QCOMPARE(queueOf(h), before);
  }

  void aTermTheBackendHasAlreadyGivesWayToItsCopy() {
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    const QString ada = h.signIn(kAda);
    termsOf(*h.scope);
    // Another device added it meanwhile, marked never to translate.
    h.peer.insertRow(
        QStringLiteral("vocabulary"),
        Json{{"user_id", ada.toStdString()}, {"term", "tavisor"}, {"never_translate", true}});
    // Keeps the add queued, so that the clash with the other device's row comes up only in the
    // replay.
    h.peer.setFault(kPath, BackendFault::serverError);
    {
      LogCapture quiet;
      QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("Tavisor"))));
      // Stands behind the clashing add to show that the clash does not stop the rest of the queue.
      QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("after"))));
    }
    h.peer.clearFaults();
    QVERIFY(!runTask(vocabularyOf(*h.scope).flush()));
    // The backend's row wins in spelling and in flag: "tavisor!" stays, no second row appears, and
    // this device's "Tavisor" is given up.
    QCOMPARE(liveRows(h.peer, ada), QStringList({"after", "tavisor!"}));
    QCOMPARE(sorted(describe(termsOf(*h.scope))), QStringList({"after", "tavisor!"}));
    QVERIFY(!h.preferences->containsKey(Vocabulary::pendingKey));
  }

  void aFailureStopsTheReplayWithOneWarning() {
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    const QString ada = h.signIn(kAda);
    termsOf(*h.scope);
    h.peer.setFault(kPath, BackendFault::reset);
    LogCapture log;
    for (const char* term : {"one", "two", "three"})
      QVERIFY(!runTask(vocabularyOf(*h.scope).add(QString::fromLatin1(term))));
    QVERIFY(!runTask(vocabularyOf(*h.scope).flush()));
    QStringList warnings = log.lines(LogLevel::warn);
    // Other parts may log warnings about the dropped connection too, so only the dictionary's
    // lines are counted.
    warnings.removeIf([](const QString& line) { return !line.contains("[dictionary]"); });
    // One a flush: the three adds' and the focus's.
    QCOMPARE(warnings.size(), 4);
    QVERIFY(warnings.front().startsWith(
        QStringLiteral("WARN  [dictionary] dictionary not synced yet: ")));
    QCOMPARE(kindsOf(queueOf(h)), QStringList({"add", "add", "add"}));
    // A failed add keeps its place at the front, so the replay goes in the order the changes were
    // made.
    QCOMPARE(termOf(queueOf(h).front()), QStringLiteral("one"));
    QTRY_VERIFY(pendingFlag(h));
    h.peer.clearFaults();
    QVERIFY(!runTask(vocabularyOf(*h.scope).flush()));
    QCOMPARE(liveRows(h.peer, ada), QStringList({"one", "three", "two"}));
    QCOMPARE(describe(termsOf(*h.scope)).size(), 3);
  }

  void anotherUserGetsNeitherTheListNorTheQueue() {
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    const QString ada = h.signIn(kAda);
    QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("confirmed"))));
    const QString confirmed = idOfTerm(*h.scope, "confirmed");
    h.peer.setFault(kPath, BackendFault::serverError);
    {
      LogCapture quiet;
      QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("waiting"))));
      QVERIFY(!runTask(vocabularyOf(*h.scope).remove(confirmed)));
    }
    QCOMPARE(kindsOf(queueOf(h)), QStringList({"add", "delete"}));
    // Cleared before the next sign-in, so that a request wrongly made from Ada's queue would
    // succeed and show up in the rows below.
    h.peer.clearFaults();
    h.peer.clearJournal();
    h.signOut();
    const QString bob = h.signIn(kBob);
    // The owner key changing to Bob tells that the list and the queue have changed hands. Checking
    // the flag alone could pass before that.
    QTRY_VERIFY(!pendingFlag(h) && h.preferences->getString(Vocabulary::ownerKey) == bob);
    h.peer.insertRow(QStringLiteral("vocabulary"),
                     Json{{"user_id", bob.toStdString()}, {"term", "bobs own"}});
    QVERIFY(!runTask(vocabularyOf(*h.scope).flush()));
    // Ada's offline term stayed hers, and her queued delete was dropped with her queue.
    QCOMPARE(liveRows(h.peer, bob), QStringList({"bobs own"}));
    QCOMPARE(liveRows(h.peer, ada), QStringList({"confirmed"}));
    // The journal was cleared before the sign-out, so these counts cover the whole handover, and
    // no change of Ada's went out under either user.
    QCOMPARE(requestsTo(h.peer, "PATCH"), 0);
    QCOMPARE(requestsTo(h.peer, "POST"), 0);
    QTRY_COMPARE(describe(termsOf(*h.scope)), QStringList({"bobs own"}));
  }

  void changesOfTermsThatAreGoneDoNothing() {
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    termsOf(*h.scope);
    // An id that is not in the list makes both calls finish without an error. The term may have
    // gone between the display and the click, and a queued change for it would have nothing to act
    // on.
    QVERIFY(!runTask(vocabularyOf(*h.scope).toggleNeverTranslate(kB1)));
    QVERIFY(!runTask(vocabularyOf(*h.scope).remove(kB1)));
    QCOMPARE(termsOf(*h.scope), Terms());
    QVERIFY(!h.preferences->containsKey(Vocabulary::pendingKey));
  }

  void aChangeOfATermWhoseAddIsOnItsWayFollowsIt_data() {
    QTest::addColumn<bool>("remove");
    QTest::newRow("delete") << true;
    QTest::newRow("never") << false;
  }
  void aChangeOfATermWhoseAddIsOnItsWayFollowsIt() {
    QFETCH(bool, remove);
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    const QString ada = h.signIn(kAda);
    termsOf(*h.scope);
    // The delay holds the answer back long enough for the second change to be made while the first
    // request is still under way.
    h.peer.setDelay(kPath, 150ms);
    auto adding = vocabularyOf(*h.scope).add(QStringLiteral("racing"));
    // Once the peer has noted the POST, the add counts as sent, so the next change can neither be
    // folded into it nor cancel it.
    QTRY_COMPARE(requestsTo(h.peer, "POST"), 1);
    const QString local = idOfTerm(*h.scope, "racing");
    // The answer has not come, so the change below still names the local id. It has to be carried
    // over to the backend's id before it can be sent.
    QVERIFY(isLocalTermId(local));
    QVERIFY(!runTask(remove ? vocabularyOf(*h.scope).remove(local)
                            : vocabularyOf(*h.scope).toggleNeverTranslate(local)));
    QTRY_VERIFY(adding.isReady());
    h.peer.setDelay(kPath, 0ms);
    QVERIFY(!runTask(vocabularyOf(*h.scope).flush()));
    // A lost delete would leave "racing" on the backend, and a lost toggle would leave it without
    // its mark.
    QCOMPARE(liveRows(h.peer, ada), remove ? QStringList() : QStringList({"racing!"}));
    QCOMPARE(describe(termsOf(*h.scope)), remove ? QStringList() : QStringList({"racing!"}));
    QVERIFY(!h.preferences->containsKey(Vocabulary::pendingKey));
  }

  void aToggleWhileTheLastOneIsOnItsWayIsNotLost() {
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    const QString ada = h.signIn(kAda);
    QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("Flip"))));
    const QString id = idOfTerm(*h.scope, "Flip");
    h.peer.setDelay(kPath, 150ms);
    auto first = vocabularyOf(*h.scope).toggleNeverTranslate(id);
    // The first request, with the flag true, is now on its way. The second toggle will set it back
    // to false.
    QTRY_COMPARE(requestsTo(h.peer, "PATCH"), 1);
    // The newer change takes the place of the one on its way, and is sent after it.
    QVERIFY(!runTask(vocabularyOf(*h.scope).toggleNeverTranslate(id)));
    QTRY_VERIFY(first.isReady());
    h.peer.setDelay(kPath, 0ms);
    QVERIFY(!runTask(vocabularyOf(*h.scope).flush()));
    // When the first answer comes, it must not clear the newer change from the queue. If it did,
    // there would be one PATCH and the backend would end with "Flip!".
    QCOMPARE(requestsTo(h.peer, "PATCH"), 2);
    QCOMPARE(liveRows(h.peer, ada), QStringList({"Flip"}));
    QCOMPARE(describe(termsOf(*h.scope)), QStringList({"Flip"}));
  }

  void flushesRunOneAtATime() {
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    const QString ada = h.signIn(kAda);
    termsOf(*h.scope);
    h.peer.setFault(kPath, BackendFault::serverError);
    {
      LogCapture quiet;
      for (const char* term : {"a", "b", "c"})
        QVERIFY(!runTask(vocabularyOf(*h.scope).add(QString::fromLatin1(term))));
    }
    h.peer.clearFaults();
    h.peer.clearJournal();
    // The delay keeps the first flush busy while the other two are started, so they would overlap
    // if nothing held them back.
    h.peer.setDelay(kPath, 30ms);
    auto first = vocabularyOf(*h.scope).flush();
    auto second = vocabularyOf(*h.scope).flush();
    auto third = vocabularyOf(*h.scope).flush();
    QTRY_VERIFY_WITH_TIMEOUT(first.isReady() && second.isReady() && third.isReady(), 5000);
    // Three adds take three requests in all. If each of the three flushes sent the whole queue by
    // itself, there could be nine.
    QCOMPARE(requestsTo(h.peer, "POST"), 3);
    QCOMPARE(liveRows(h.peer, ada), QStringList({"a", "b", "c"}));
  }

  void aLostAnswerIsTakenUpByTheRetry() {
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    const QString ada = h.signIn(kAda);
    termsOf(*h.scope);
    // Just once, the peer carries the request out and then drops the answer, so the device cannot
    // tell this from a request that was lost.
    h.peer.setFault(kPath, BackendFault::answerLost, 1);
    {
      LogCapture quiet;
      QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("twice"))));
    }
    QCOMPARE(liveRows(h.peer, ada), QStringList({"twice"}));  // it got there all the same
    // The device still holds the sent add and a local id, so the delete waits behind it. The retry
    // of the add finds the row already there and takes it up, which gives the delete an id to work
    // with.
    QVERIFY(!runTask(vocabularyOf(*h.scope).remove(idOfTerm(*h.scope, "twice"))));
    QVERIFY(!runTask(vocabularyOf(*h.scope).flush()));
    QCOMPARE(liveRows(h.peer, ada), QStringList());
    QCOMPARE(termsOf(*h.scope), Terms());
    // With its row deleted, the same term can be added again.
    QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("Twice"))));
    // The deleted row still exists with deleted_at set, but it no longer counts as a duplicate,
    // even in another case.
    QCOMPARE(liveRows(h.peer, ada), QStringList({"Twice"}));
  }

  void termsThatCannotBeStoredAreRefusedBeforeTheyAreQueued_data() {
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("message");
    const QString control = QStringLiteral("A word cannot hold control characters.");
    QTest::newRow("U+0000") << QStringLiteral("Bad") + QChar(0) + QStringLiteral("Term") << control;
    QTest::newRow("a tab inside") << QStringLiteral("Green\tPark") << control;
    // The hex escape ends at the bracket, so the term starts with the single character U+001B
    // followed by ordinary text.
    QTest::newRow("an escape") << QStringLiteral("\x1b[31mRed") << control;
    QTest::newRow("101 characters")
        << QString(101, QLatin1Char('x'))
        << QStringLiteral("Too long for a word: keep it to 100 characters or fewer.");
  }
  void termsThatCannotBeStoredAreRefusedBeforeTheyAreQueued() {
    QFETCH(QString, term);
    QFETCH(QString, message);
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    termsOf(*h.scope);
    try {
      tavisor::waitFor(vocabularyOf(*h.scope).add(term));
      QFAIL("the term was taken");
    } catch (const VocabularyException& error) {
      QCOMPARE(error.message(), message);
    }
    // Neither the list nor the queue has taken the term, so there is nothing to undo and nothing
    // that would be refused at each later flush.
    QCOMPARE(termsOf(*h.scope), Terms());
    QVERIFY(!h.preferences->containsKey(Vocabulary::pendingKey));
    QVERIFY(!h.preferences->containsKey(Vocabulary::localKey));
  }

  void anAddRefusedForGoodLeavesTheQueueAndShowsNotSaved() {
    AccountHarness h;
    const QString bad = QStringLiteral("Bad") + QChar(0) + QStringLiteral("Term");
    // A text for which this gives true makes the peer refuse the change for good, which is
    // different from the passing faults used in the other tests.
    h.held->refuses = [](const QString& text) { return text.contains(QChar(0)); };
    // Queued by a build that let such a term through, with a change of it and another add
    // behind it.
    const QString ada = h.peer.createUser(kAda);
    // The stored owner has to be the user who signs in below. For another user the list and the
    // queue would be dropped instead of replayed.
    tavisor::waitFor(h.preferences->setString(Vocabulary::ownerKey, ada));
    tavisor::waitFor(h.preferences->setString(
        Vocabulary::localKey, encodeTerms({VocabularyTerm(kL2, QStringLiteral("Kubernetes"), false),
                                           VocabularyTerm(kL1, bad, false)})));
    tavisor::waitFor(h.preferences->setString(
        Vocabulary::pendingKey,
        encodeQueue(Json::array({addOperation(kL1, bad, false), neverOperation(kL1, true),
                                 addOperation(kL2, QStringLiteral("Kubernetes"), false)}))));
    {
      LogCapture log;
      const Subscription loaded = keepLoaded(h);
      h.signIn(kAda);
      // The good add is last in the queue, so it can arrive only if the refused one was taken out
      // of the way.
      QTRY_COMPARE(liveRows(h.peer, ada), QStringList({"Kubernetes"}));
      QTRY_VERIFY(!h.preferences->containsKey(Vocabulary::pendingKey));
      QTRY_VERIFY(!pendingFlag(h));
      QStringList warnings = log.lines(LogLevel::warn);
      warnings.removeIf([](const QString& line) { return !line.contains("[dictionary]"); });
      // One warning for two operations: the change of the flag goes with the add it depended on
      // and is not reported separately.
      QCOMPARE(warnings,
               QStringList({"WARN  [dictionary] dictionary change refused: PostgrestException"}));
      // The refused term stays, in front, marked; the other is the backend's now.
      QTRY_COMPARE(describe(termsOf(*h.scope)), QStringList({bad, "Kubernetes"}));
      // The term has no row on the backend, so it keeps its local id, and that id is what the mark
      // is stored under.
      QCOMPARE(termsOf(*h.scope).front().id(), kL1);
      QVERIFY(!isLocalTermId(termsOf(*h.scope).back().id()));
      QTRY_COMPARE(h.scope->read(dictionaryNotSavedProvider), QStringList({kL1}));
    }

    // A restart does not offer it to the backend again.
    h.peer.clearJournal();
    h.restart();
    h.waitForUser(ada);
    const Subscription again = keepLoaded(h);
    // The load has to be over before the POST count is read, or a count of 0 could only mean that
    // nothing had started yet.
    QTRY_COMPARE(requestsTo(h.peer, "GET"), 1);
    QCOMPARE(requestsTo(h.peer, "POST"), 0);
    QTRY_COMPARE(h.scope->read(dictionaryNotSavedProvider), QStringList({kL1}));
    QCOMPARE(describe(termsOf(*h.scope)), QStringList({bad, "Kubernetes"}));

    // Deleting it forgets the mark.
    QVERIFY(!runTask(vocabularyOf(*h.scope).remove(kL1)));
    // The queue holds no add for this id, so the delete sends nothing. It only clears the term and
    // its mark from this device.
    QVERIFY(!h.preferences->containsKey(Vocabulary::notSavedKey));
    QTRY_COMPARE(h.scope->read(dictionaryNotSavedProvider), QStringList());
    QCOMPARE(describe(termsOf(*h.scope)), QStringList({"Kubernetes"}));
  }

  void aChangeRefusedForGoodDoesNotHoldUpTheNext() {
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    const QString ada = h.signIn(kAda);
    QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("Rust"))));
    const QString rust = idOfTerm(*h.scope, "Rust");
    // Matches the row's id and not a term, so changes to Rust are refused while the add of another
    // word passes.
    h.held->refuses = [rust](const QString& text) { return text == rust; };
    {
      LogCapture log;
      QVERIFY(!runTask(vocabularyOf(*h.scope).toggleNeverTranslate(rust)));
      QCOMPARE(log.lines(LogLevel::warn),
               QStringList({"WARN  [dictionary] dictionary change refused: PostgrestException"}));
    }
    QVERIFY(!h.preferences->containsKey(Vocabulary::pendingKey));
    QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("Go"))));
    QCOMPARE(liveRows(h.peer, ada), QStringList({"Go", "Rust"}));
    // The list shows what the account holds, and that the change was not saved.
    QCOMPARE(sorted(describe(termsOf(*h.scope))), QStringList({"Go", "Rust"}));
    QTRY_COMPARE(h.scope->read(dictionaryNotSavedProvider), QStringList({rust}));
    // A change that goes through is saved again.
    h.held->refuses = nullptr;
    // As the refused toggle was undone, this one goes from false to true again and the backend
    // ends with "Rust!".
    QVERIFY(!runTask(vocabularyOf(*h.scope).toggleNeverTranslate(rust)));
    QCOMPARE(liveRows(h.peer, ada), QStringList({"Go", "Rust!"}));
    QTRY_COMPARE(h.scope->read(dictionaryNotSavedProvider), QStringList());
  }

  void emptyListAndQueueLeaveNoKeys() {
    AccountHarness h;
    const Subscription loaded = keepLoaded(h);
    const QString ada = h.signIn(kAda);
    QVERIFY(!runTask(vocabularyOf(*h.scope).add(QStringLiteral("only"))));
    // Checked first, so that the absence of the key further down shows that it was removed and not
    // that it had never been written.
    QVERIFY(h.preferences->containsKey(Vocabulary::localKey));
    QVERIFY(!runTask(vocabularyOf(*h.scope).remove(idOfTerm(*h.scope, "only"))));
    QVERIFY(!h.preferences->containsKey(Vocabulary::localKey));
    QVERIFY(!h.preferences->containsKey(Vocabulary::pendingKey));
    QTRY_VERIFY(!pendingFlag(h));
    QCOMPARE(liveRows(h.peer, ada), QStringList());
  }
};

QTEST_MAIN(VocabularySyncTest)
#include "vocabulary_sync_test.moc"
