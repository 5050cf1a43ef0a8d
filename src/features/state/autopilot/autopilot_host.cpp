/*
 * Carries out desktop actions through the functions and objects bundled in Means: service channel
 * calls for keys, text and scrolling, osascript runs for Numbers, and the `open` command for
 * launching and links. Channel replies go through textOf or trueOf and script output through
 * osascript(), so a platform error or a reply of the wrong type ends as false, none or a fallback
 * word. makeAutopilotHost fills Means from the default messenger, which therefore has to be set
 * before it is called.
 */
#include "features/state/autopilot/autopilot_host.h"

#include "features/state/autopilot/numbers_scripts.h"

#include <channels/failure.h>
#include <channels/method_channel.h>
#include <tavisor_paste/tavisor_paste.h>

#include <QCborMap>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>

namespace tavisor {

namespace {

const QString kServicesChannel = QStringLiteral("io.pemro.tavisor/app");

// The QPointer turns null by itself when the messenger is destroyed, so defaultMessenger() gives
// null afterwards and not a dangling pointer.
QPointer<BinaryMessenger>& defaultMessengerSlot() {
  static QPointer<BinaryMessenger> messenger;
  return messenger;
}

// An empty string still counts as text here; callers for which empty means nothing test for it
// themselves.
std::optional<QString> textOf(const std::optional<QCborValue>& reply) {
  if (!reply || !reply->isString())
    return std::nullopt;
  return reply->toString();
}

// Only a boolean true counts: a missing reply, the number 1 and the text "true" all give false.
bool trueOf(const std::optional<QCborValue>& reply) {
  return reply && reply->isTrue();
}

// These three go first, in this order, ahead of the arguments for adding or setting cells. The
// scripts receive bare positions, so a change of order here must be made in them too.
QStringList targetArguments(const NumbersTarget& target) {
  return {target.document, target.sheet, target.table};
}

// With width 3, {a} becomes {a, "", ""} and {a, b, c, d} becomes {a, b, c}. Rows travel as one
// flat list, so a row of any other length would shift every value after it.
QStringList padded(const QStringList& row, qsizetype width) {
  QStringList out = row.mid(0, width);
  while (out.size() < width)
    out << QString();
  return out;
}

}  // namespace

AutopilotHost::~AutopilotHost() = default;

ServicesCall servicesChannelCall(BinaryMessenger* messenger) {
  auto channel = std::make_shared<MethodChannel>(messenger, kServicesChannel);
  // The coroutine reads `channel` from this closure and not from its own frame, so the returned
  // function has to outlive every call still in progress.
  return [channel](QString method, QCborValue arguments) -> QCoro::Task<std::optional<QCborValue>> {
    try {
      QCborValue reply = co_await channel->invokeMethod(method, arguments);
      co_return std::optional<QCborValue>(std::move(reply));
    } catch (const PlatformException&) {
      // Only a PlatformException becomes none; other exceptions pass on to the caller.
      co_return std::nullopt;
    }
  };
}

MacAutopilotHost::MacAutopilotHost(Means means) : means_(std::move(means)) {}

void MacAutopilotHost::setDefaultMessenger(BinaryMessenger* messenger) {
  defaultMessengerSlot() = messenger;
}

BinaryMessenger* MacAutopilotHost::defaultMessenger() {
  return defaultMessengerSlot().data();
}

QCoro::Task<std::optional<QCborValue>> MacAutopilotHost::call(QString method,
                                                              QCborValue arguments) {
  co_return co_await means_.services(std::move(method), std::move(arguments));
}

const QList<DesktopEntry>& MacAutopilotHost::entries() {
  // Asked for once and then kept as long as the host lives, so entries added later are not seen by
  // it. Without a source the list is empty.
  if (!entries_)
    entries_ = means_.desktopEntries ? means_.desktopEntries() : QList<DesktopEntry>();
  return *entries_;
}

// Gives the script's standard output, or none when it could not start, did not succeed or wrote
// invalid UTF-8. Empty output is still a success, which is why the editing methods test
// has_value() and not the text.
QCoro::Task<std::optional<QString>> MacAutopilotHost::osascript(QString script,
                                                                QStringList arguments,
                                                                std::chrono::milliseconds limit) {
  // "--" ends the options, so an argument such as a document named "-e" stays an argument
  // and is never read as more script.
  QStringList command{QStringLiteral("-e"), script, QStringLiteral("--")};
  command << arguments;
  ProcessResult result;
  try {
    result = co_await means_.runner->run(QStringLiteral("osascript"), command, limit);
  } catch (const ProcessStartException&) {
    co_return std::nullopt;
  }
  if (!result.succeeded())
    co_return std::nullopt;
  // Stateless makes a character cut off at the end count as an error instead of being held for a
  // next chunk. The decoding happens on assignment to the QString, so hasError() has to be asked
  // after it.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString output = decoder.decode(result.standardOutput);
  if (decoder.hasError())
    co_return std::nullopt;
  co_return output;
}

QCoro::Task<bool> MacAutopilotHost::numbersSetCells(NumbersTarget target, QList<CellValue> cells) {
  // One cell beyond a limit refuses the whole batch before the script starts, so no part of it is
  // written. A cell exactly at kMaxColumns or kMaxRows still passes.
  const bool tooFar = std::any_of(cells.begin(), cells.end(), [](const CellValue& cell) {
    return cell.column > kMaxColumns || cell.row > kMaxRows;
  });
  if (tooFar || cells.isEmpty())
    co_return false;
  QStringList arguments = targetArguments(target);
  // Each cell adds three arguments, so two cells after the target make 3 + 2 * 3 = 9.
  for (const CellValue& cell : cells)
    arguments << QString::number(cell.column) << QString::number(cell.row) << cell.value;
  co_return (co_await osascript(kSetCellsScript, arguments)).has_value();
}

QCoro::Task<bool> MacAutopilotHost::numbersAddRows(NumbersTarget target, QList<QStringList> rows) {
  qsizetype width = 0;
  // The widest row sets the width, so nothing is cut off here. Rows of 1 and 3 values give width
  // 3: the first gains two empty cells, and the script gets the target, "3" and six values.
  for (const QStringList& row : rows)
    width = std::max(width, row.size());
  if (width == 0)
    co_return false;  // the script would divide by a width of 0
  QStringList arguments = targetArguments(target);
  arguments << QString::number(width);
  for (const QStringList& row : rows)
    arguments << padded(row, width);
  co_return (co_await osascript(kAddRowsScript, arguments)).has_value();
}

QCoro::Task<bool> MacAutopilotHost::numbersAddColumns(NumbersTarget target, QStringList columns) {
  QStringList arguments = targetArguments(target);
  // The columns come last and go without a count; an empty list still runs the script.
  arguments << columns;
  co_return (co_await osascript(kAddColumnsScript, arguments)).has_value();
}

QCoro::Task<bool> MacAutopilotHost::numbersTable(QStringList columns, QList<QStringList> rows) {
  // No target here; the two counts let the flat list be split again. Unlike in numbersAddRows, the
  // columns fix the width, so a longer row loses its tail: 2 columns and 1 row give "2", "1", two
  // columns and two cells.
  QStringList arguments{QString::number(columns.size()), QString::number(rows.size())};
  arguments << columns;
  for (const QStringList& row : rows)
    arguments << padded(row, columns.size());
  co_return (co_await osascript(kNewTableScript, arguments)).has_value();
}

// The time limit is the caller's; the other Numbers calls run with the default of osascript().
QCoro::Task<std::optional<NumbersSnapshot>> MacAutopilotHost::numbersSnapshot(
    std::chrono::milliseconds limit) {
  const auto output =
      co_await osascript(kSnapshotScript, {QStringLiteral("20"), QStringLiteral("26")}, limit);
  if (!output)
    co_return std::nullopt;
  co_return NumbersSnapshot::parse(*output);
}

QCoro::Task<void> MacAutopilotHost::launch(QString bundleId) {
  // `-g` leaves the application in the background, so the one in front keeps the focus. The result
  // is dropped: an unsuccessful exit is not reported to the caller.
  co_await means_.runner->run(QStringLiteral("open"),
                              {QStringLiteral("-g"), QStringLiteral("-b"), bundleId});
}

QCoro::Task<QString> MacAutopilotHost::automationStatus(QString bundleId) {
  QCborMap arguments;
  arguments.insert(QStringLiteral("bundleId"), bundleId);
  const auto status = textOf(co_await call(QStringLiteral("automationStatus"), arguments));
  // Any other word, like a missing reply, becomes "unknown", so callers have exactly five values
  // to handle.
  static const QStringList known{QStringLiteral("granted"), QStringLiteral("ask"),
                                 QStringLiteral("denied"), QStringLiteral("notRunning")};
  co_return status&& known.contains(*status) ? *status : QStringLiteral("unknown");
}

QCoro::Task<bool> MacAutopilotHost::typeKeys(QString text, std::chrono::milliseconds pace) {
  QCborMap arguments;
  arguments.insert(QStringLiteral("text"), text);
  // The host's own pace needs no word.
  if (pace != kKeyPace)
    arguments.insert(QStringLiteral("pace_ms"), qint64(pace.count()));
  co_return trueOf(co_await call(QStringLiteral("typeKeys"), arguments));
}

QCoro::Task<std::optional<QString>> MacAutopilotHost::copyFrontText() {
  // An empty copy comes back as empty text, whereas selectedText() turns empty into none.
  co_return textOf(co_await call(QStringLiteral("copyFrontText")));
}

QCoro::Task<std::optional<QString>> MacAutopilotHost::selectedText() {
  const auto text = textOf(co_await call(QStringLiteral("selectedText")));
  if (!text || text->isEmpty())
    co_return std::nullopt;
  co_return text;
}

QCoro::Task<std::optional<QString>> MacAutopilotHost::frontmostAppId() {
  const auto id = textOf(co_await call(QStringLiteral("frontmostApp")));
  if (!id || id->isEmpty())
    co_return std::nullopt;
  co_return desktopFileIdFor(*id, entries());
}

QCoro::Task<bool> MacAutopilotHost::scroll(int amount, std::optional<QString> app, bool down,
                                           double atX, double atY) {
  QCborMap arguments;
  // The key is sent even when no application is named, with an explicit null as its value.
  arguments.insert(QStringLiteral("app"), app ? QCborValue(*app) : QCborValue(nullptr));
  arguments.insert(QStringLiteral("amount"), amount);
  arguments.insert(QStringLiteral("down"), down);
  arguments.insert(QStringLiteral("at_x"), atX);
  arguments.insert(QStringLiteral("at_y"), atY);
  co_return trueOf(co_await call(QStringLiteral("scrollApp"), arguments));
}

QCoro::Task<std::optional<QString>> MacAutopilotHost::bundleId(InstalledApp app) {
  // The local lookup goes first, and a hit saves the channel call; without the function or a
  // match, the path is sent to the services.
  if (means_.desktopFileId) {
    if (auto id = means_.desktopFileId(app.path()))
      co_return id;
  }
  QCborMap arguments;
  arguments.insert(QStringLiteral("path"), app.path());
  const auto id = textOf(co_await call(QStringLiteral("bundleId"), arguments));
  if (!id || id->isEmpty())
    co_return std::nullopt;
  co_return id;
}

QCoro::Task<bool> MacAutopilotHost::openUrl(QUrl url, std::optional<QString> browserId) {
  if (url.scheme() != QLatin1String("https"))
    co_return false;
  QStringList arguments;
  if (browserId)
    arguments << QStringLiteral("-b") << *browserId;
  arguments << url.toString(QUrl::FullyEncoded);
  const ProcessResult result = co_await means_.runner->run(QStringLiteral("open"), arguments);
  // Tells that the command succeeded, not that the page was loaded.
  co_return result.succeeded();
}

QCoro::Task<bool> MacAutopilotHost::openApp(InstalledApp app) {
  co_return co_await means_.opener(std::move(app));
}

QCoro::Task<bool> MacAutopilotHost::paste(QString text) {
  co_return co_await means_.paste(std::move(text));
}

std::shared_ptr<AutopilotHost> makeAutopilotHost(Ref ref) {
  // desktopEntries and desktopFileId stay unset here, so entries() is empty and bundleId() goes
  // straight to the channel. The messenger is read once, so one set later does not reach this
  // host.
  MacAutopilotHost::Means means;
  means.services = servicesChannelCall(MacAutopilotHost::defaultMessenger());
  means.runner = ref.watch(processRunnerProvider);
  means.opener = ref.watch(appOpenerProvider);
  means.paste = [](QString text) -> QCoro::Task<bool> {
    const PasteResult result = co_await TavisorPaste().pasteText(std::move(text));
    co_return result.ok();
  };
  return std::make_shared<MacAutopilotHost>(std::move(means));
}

}  // namespace tavisor
