/*
 * Stands in for the real automation host, so a plan can be carried out with no desktop behind it.
 * Methods that act append one readable line to a shared list, in call order, then answer from
 * public fields the test filled beforehand. Lookups of the front application, the selection and a
 * bundle id leave no line, so expected lists omit them. Fronts, displays and statuses are queues
 * that shrink as they are read, down to their last entry. Nothing here suspends, so answers are
 * ready at once.
 */
#pragma once

// An automation host that records what it is asked and answers as a test sets.

#include "features/state/autopilot/autopilot_host.h"

#include <async/failure.h>

#include <QMap>
#include <QStringList>

#include <optional>

namespace tavisor::testing {

class FakeAutopilotHost : public AutopilotHost {
 public:
  QStringList calls;
  // The front application's id each read answers, the last one repeated; none when empty.
  QStringList fronts;
  // An application whose path is no key here has no bundle id: the lookup answers none, not an
  // empty string.
  QMap<QString, QString> bundleIds;  // by application path
  bool opens = true;
  // Takes precedence over opens; the call is recorded before the exception is thrown.
  bool throwsOnOpen = false;
  bool scrolls = true;
  bool opensPages = true;
  bool pastes = true;
  bool types = true;
  // What the front application's copy command gives each time (a calculator's display), the
  // last one repeated; none when empty.
  QStringList displays;
  // The front application's selection; a paste takes its place unless it pastes beside it.
  std::optional<QString> selection;
  bool pastesBeside = false;
  bool scriptsSucceed = true;
  // The automation status each read answers, the last one repeated.
  QStringList statuses{QStringLiteral("granted")};
  std::optional<NumbersSnapshot> snapshot;
  std::optional<std::chrono::milliseconds> snapshotLimit;

  QCoro::Task<bool> numbersSetCells(NumbersTarget target, QList<CellValue> cells) override {
    QStringList parts{QStringLiteral("setCells"), target.table};
    // The column comes before the row, both counted from one: x in cell B7 of Table 1 is recorded
    // as "setCells Table 1 2,7=x".
    for (const CellValue& cell : cells)
      parts << QStringLiteral("%1,%2=%3").arg(cell.column).arg(cell.row).arg(cell.value);
    calls << parts.join(QLatin1Char(' '));
    co_return scriptsSucceed;
  }
  QCoro::Task<bool> numbersAddRows(NumbersTarget target, QList<QStringList> rows) override {
    calls << QStringLiteral("addRows %1 %2").arg(target.table).arg(rows.size());
    co_return scriptsSucceed;
  }
  QCoro::Task<bool> numbersAddColumns(NumbersTarget target, QStringList columns) override {
    calls << QStringLiteral("addColumns ") + target.table + QLatin1Char(' ') +
                 columns.join(QLatin1Char(','));
    co_return scriptsSucceed;
  }
  QCoro::Task<bool> numbersTable(QStringList columns, QList<QStringList> rows) override {
    calls << QStringLiteral("newTable %1x%2").arg(columns.size()).arg(rows.size());
    co_return scriptsSucceed;
  }
  QCoro::Task<std::optional<NumbersSnapshot>> numbersSnapshot(
      std::chrono::milliseconds limit) override {
    calls << QStringLiteral("snapshot");
    snapshotLimit = limit;
    co_return snapshot;
  }
  QCoro::Task<void> launch(QString bundleId) override {
    calls << QStringLiteral("launch ") + bundleId;
    co_return;
  }
  QCoro::Task<QString> automationStatus(QString bundleId) override {
    calls << QStringLiteral("status ") + bundleId;
    // The last status stays in the list, so a run may poll as often as it likes; an emptied list
    // answers an empty string.
    const QString status = statuses.size() > 1 ? statuses.takeFirst() : statuses.value(0);
    co_return status;
  }
  QCoro::Task<bool> typeKeys(QString text, std::chrono::milliseconds pace) override {
    QString shown = text;
    // Escape and Return would be invisible in a failure message, so they are spelled out. The pace
    // is added only when it differs from kKeyPace, as in "type <esc>5+6= every 150 ms".
    shown.replace(QLatin1Char('\x1b'), QStringLiteral("<esc>"))
        .replace(QLatin1Char('\n'), QStringLiteral("<return>"));
    calls << QStringLiteral("type ") + shown +
                 (pace == kKeyPace ? QString() : QStringLiteral(" every %1 ms").arg(pace.count()));
    co_return types;
  }
  QCoro::Task<std::optional<QString>> copyFrontText() override {
    calls << QStringLiteral("copy");
    std::optional<QString> shown;
    if (!displays.isEmpty())
      shown = displays.size() > 1 ? displays.takeFirst() : displays.front();
    co_return shown;
  }
  QCoro::Task<std::optional<QString>> selectedText() override {
    std::optional<QString> selected = selection;
    co_return selected;
  }
  QCoro::Task<std::optional<QString>> frontmostAppId() override {
    std::optional<QString> front;
    if (!fronts.isEmpty())
      front = fronts.size() > 1 ? fronts.takeFirst() : fronts.front();
    co_return front;
  }
  QCoro::Task<bool> scroll(int amount, std::optional<QString> app, bool down, double atX,
                           double atY) override {
    calls << QStringLiteral("scroll %1 %2 %3 %4 %5")
                 .arg(amount)
                 .arg(app.value_or(QStringLiteral("-")))
                 .arg(down ? QStringLiteral("down") : QStringLiteral("up"))
                 .arg(atX)
                 .arg(atY);
    co_return scrolls;
  }
  QCoro::Task<std::optional<QString>> bundleId(InstalledApp app) override {
    std::optional<QString> id;
    if (bundleIds.contains(app.path()))
      id = bundleIds.value(app.path());
    co_return id;
  }
  QCoro::Task<bool> openUrl(QUrl url, std::optional<QString> browserId) override {
    // Full encoding keeps %2B and %26 as they are sent, so a test can check the escaping of a
    // query.
    calls << QStringLiteral("openUrl ") + url.toString(QUrl::FullyEncoded) +
                 (browserId ? QStringLiteral(" in ") + *browserId : QString());
    co_return opensPages;
  }
  QCoro::Task<bool> openApp(InstalledApp app) override {
    calls << QStringLiteral("open ") + app.name();
    if (throwsOnOpen)
      throw ProcessStartException(QStringLiteral("no open"));
    co_return opens;
  }
  QCoro::Task<bool> paste(QString text) override {
    calls << QStringLiteral("paste ") + text;
    // A paste that worked replaces the selection, so a later selectedText answers none. A failed
    // one, or one beside the selection, leaves it in place.
    if (pastes && !pastesBeside)
      selection.reset();
    co_return pastes;
  }
};

}  // namespace tavisor::testing
