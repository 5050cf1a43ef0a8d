/*
 * Checks scrubEvent as a plain function from one event to another, with no client or network. The
 * tests build an event, scrub it and compare the result with a complete expected value, so a field
 * that is lost or changed by mistake fails too.
 */
#include "platform/crash/crash_reporting.h"

#include <QtTest>

using namespace tavisor;

// Lets the breadcrumb type pass through the QVariant-based columns of the test data. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(tavisor::Breadcrumb)

namespace {

// A fixed time, so that input and expected breadcrumbs made by separate calls compare equal.
const QDateTime kAt(QDate(2026, 5, 6), QTime(7, 8, 9), Qt::UTC);

// The data defaults to empty, so an expected crumb is written as the same call without kData.
Breadcrumb crumb(const QString& category, const QString& message, QVariantMap data = {}) {
  Breadcrumb b;
  b.category = category;
  b.message = message;
  b.type = category.isEmpty() ? QString() : QStringLiteral("default");
  b.timestamp = kAt;
  b.level = CrashLevel::warning;
  b.data = std::move(data);
  return b;
}

const QVariantMap kData{{QStringLiteral("url"), QStringLiteral("https://backend/secret")},
                        {QStringLiteral("text"), QStringLiteral("what the user typed")}};

}  // namespace

class ScrubEventTest : public QObject {
  Q_OBJECT

 private slots:
  // The "none" column tells an event without a breadcrumb list from one with an empty list, which
  // a QList alone cannot express.
  void keepsOnlyQuietBreadcrumbsAndNoneOfTheirData_data() {
    QTest::addColumn<bool>("none");
    QTest::addColumn<QList<Breadcrumb>>("breadcrumbs");
    QTest::addColumn<QList<Breadcrumb>>("expected");

    QTest::newRow("console, http, ui.input and navigation")
        << false
        << QList<Breadcrumb>{crumb("console", "printed", kData), crumb("http", "GET", kData),
                             crumb("ui.input", "typed", kData), crumb("navigation", "/home", kData)}
        << QList<Breadcrumb>{crumb("navigation", "/home")};
    QTest::newRow("no breadcrumbs") << true << QList<Breadcrumb>{} << QList<Breadcrumb>{};
    QTest::newRow("empty list") << false << QList<Breadcrumb>{} << QList<Breadcrumb>{};
    QTest::newRow("no category is kept") << false << QList<Breadcrumb>{crumb("", "plain", kData)}
                                         << QList<Breadcrumb>{crumb("", "plain")};
    QTest::newRow("only dropped ones")
        << false << QList<Breadcrumb>{crumb("http", "POST"), crumb("console", "x")}
        << QList<Breadcrumb>{};
    // Of the five crumbs the second and the last are dropped, and the other three must keep their
    // order while losing their data.
    QTest::newRow("order and neighbours kept")
        << false
        << QList<Breadcrumb>{crumb("ui.click", "button", kData), crumb("http", "GET"),
                             crumb("navigation", "/a"), crumb("query", "q", kData),
                             crumb("ui.input", "k")}
        << QList<Breadcrumb>{crumb("ui.click", "button"), crumb("navigation", "/a"),
                             crumb("query", "q")};
  }
  void keepsOnlyQuietBreadcrumbsAndNoneOfTheirData() {
    QFETCH(bool, none);
    QFETCH(QList<Breadcrumb>, breadcrumbs);
    QFETCH(QList<Breadcrumb>, expected);

    CrashEvent event;
    if (!none)
      event.breadcrumbs = breadcrumbs;
    const CrashEvent scrubbed = scrubEvent(event);
    // The list is present after scrubbing even if the event had none, and this must hold before it
    // is dereferenced below.
    QVERIFY(scrubbed.breadcrumbs.has_value());
    QCOMPARE(*scrubbed.breadcrumbs, expected);
  }

  void removesRequestDataAndLeavesTheRest() {
    CrashEvent event;
    event.eventId = newCrashEventId();
    event.timestamp = kAt;
    event.level = CrashLevel::fatal;
    event.exception = CrashException{QStringLiteral("SocketException"), QStringLiteral("gone"),
                                     std::nullopt, ExceptionMechanism{}};
    event.contexts[QStringLiteral("log")] = {
        {QStringLiteral("message"), QStringLiteral("ERROR [x] y")}};
    // Only the id is set, since the other user fields would be removed and the user could not be
    // expected back unchanged.
    event.user = CrashUser{QStringLiteral("user-1"), {}, {}, {}};
    event.environment = QStringLiteral("prod");
    event.release = QStringLiteral("tavisor@1.0.0");
    event.request = QVariantMap{{QStringLiteral("url"), QStringLiteral("https://backend/rest")},
                                {QStringLiteral("headers"), kData}};

    // A copy with just two differences, the missing request and the empty breadcrumb list. The
    // comparison thus also covers the id, time, level, exception, contexts, environment and
    // release.
    CrashEvent expected = event;
    expected.request.reset();
    expected.breadcrumbs = QList<Breadcrumb>{};
    QCOMPARE(scrubEvent(event), expected);
  }
};

QTEST_GUILESS_MAIN(ScrubEventTest)
#include "scrub_event_test.moc"
