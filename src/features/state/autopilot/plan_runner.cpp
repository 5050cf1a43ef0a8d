/*
 * Carries out a plan against an AutopilotHost and answers the questions around it: which actions
 * to offer, whether a command looks complex and whether to ask first. runPlan() checks the offered
 * actions, gathers everything into one Run and awaits its steps strictly in turn; the first
 * failure ends the plan, and otherwise the last step's message is the result. The Run carries the
 * count of opened pages and the snapshot whose target the table edits share. runPlan() does not
 * ask for confirmation itself: needsConfirmation() and confirmationPrompt() have to be used before
 * it.
 */
#include "features/state/autopilot/plan_runner.h"

#include "core/autopilot/calculator.h"
#include "features/state/autopilot/calculator_keys.h"

#include <async/completer.h>

#include <QCoreApplication>
#include <QSet>

#include <variant>

namespace tavisor {

namespace {

// Holds both bundle ids and .exe names, because the front application's id is looked up here
// unchanged. The match is exact, including case.
const QSet<QString>& browsers() {
  static const QSet<QString> ids{QStringLiteral("com.google.Chrome"),
                                 QStringLiteral("com.apple.Safari"),
                                 QStringLiteral("company.thebrowser.Browser"),
                                 QStringLiteral("org.mozilla.firefox"),
                                 QStringLiteral("com.microsoft.edgemac"),
                                 QStringLiteral("com.brave.Browser"),
                                 QStringLiteral("chrome.exe"),
                                 QStringLiteral("msedge.exe"),
                                 QStringLiteral("firefox.exe"),
                                 QStringLiteral("brave.exe"),
                                 QStringLiteral("arc.exe")};
  return ids;
}

const QString kAllowNumbers = QStringLiteral(
    "Allow Tavisor to use Numbers in System Settings > Privacy & Security > "
    "Automation.");
const QString kNotOffered = QStringLiteral("Autopilot cannot do that here.");
const QString kNoDocument = QStringLiteral("Open a Numbers document first.");
const QString kNotChanged =
    QStringLiteral("Numbers did not make the change. Is the document still open?");

// Suspends the calling coroutine until the timer completes `done`. The subscription has a name so
// that it lives until the wait is over. Time comes only from the given source, so a caller can
// control it.
QCoro::Task<void> pause(std::shared_ptr<TimerSource> timers, std::chrono::milliseconds delay) {
  Completer<void> done;
  const Subscription timer = timers->after(delay, [done]() mutable { done.complete(); });
  co_await done.future();
}

// A message with a count, in the plural form the count takes.
QString counted(const char* text, qsizetype n) {
  // translate() puts the number in place of %n and takes plural forms from the translation loaded
  // for this context.
  return QCoreApplication::translate("tavisor::PlanRunner", text, nullptr, static_cast<int>(n));
}

// One run of a plan: what the steps share.
struct Run {
  // The only applications an open step can reach; one that is installed but not listed here is
  // reported as not found.
  QList<InstalledApp> candidates;
  std::shared_ptr<AutopilotHost> host;
  // Taken before the run and not refreshed between steps, so each edit step works on the same
  // target.
  std::optional<NumbersSnapshot> snapshot;
  NeedsUser needsUser;
  PlanOptions options;
  // Pages opened so far in this run, searches and addresses together.
  int pages = 0;

  // The step's message, or none with `failure` set.
  struct Outcome {
    // When false, `message` holds the reason for the failure, and runPlan() returns it as the
    // plan's result.
    bool ok;
    QString message;
  };

  // Polls until the application is in front, then allows it the settling time. Running into the
  // limit is not reported: the open step still succeeds. Only the pauses are counted, not the time
  // the host takes to answer. With a poll of 100 ms and a limit of 300 ms, it looks four times, at
  // 0, 100, 200 and 300 ms of waiting. The poll interval must be above zero for the limit to be
  // reached.
  QCoro::Task<void> waitForFront(QString bundleId) {
    std::chrono::milliseconds waited{0};
    while (true) {
      if (co_await host->frontmostAppId() == bundleId) {
        co_await pause(options.timers, options.timings.frontSettle);
        co_return;
      }
      if (waited >= options.timings.frontLimit)
        co_return;
      co_await pause(options.timers, options.timings.frontPoll);
      waited += options.timings.frontPoll;
    }
  }

  QCoro::Task<bool> openPage(QUrl url) {
    const auto front = co_await host->frontmostAppId();
    std::optional<QString> browser;
    // A known browser in front gets the page; otherwise the host is given no browser.
    if (front && browsers().contains(*front))
      browser = front;
    const bool opened = co_await host->openUrl(std::move(url), browser);
    // Counted only on success and before pageMessage() is called, which relies on it.
    if (opened)
      ++pages;
    co_return opened;
  }

  // Since only the last message of a plan is returned, it has to speak for the earlier pages too:
  // the first page gives `first`, the third gives "Opened 3 tabs".
  QString pageMessage(const QString& first) const {
    return pages == 1 ? first : counted("Opened %n tabs", pages);
  }

  // Tries the step kinds one after another. The kinds that edit an existing table come last,
  // behind the check for a snapshot. The reference points into runPlan()'s own list, which
  // outlives the awaited step.
  QCoro::Task<Outcome> step(const AutopilotStep& step) {
    if (const auto* open = step.as<OpenAppStep>()) {
      const auto app = std::find_if(candidates.begin(), candidates.end(),
                                    [&](const InstalledApp& a) { return a.name() == open->app; });
      if (app == candidates.end())
        co_return Outcome{false, QStringLiteral("Could not find that app on this Mac.")};
      const InstalledApp found = *app;
      // Without an id there is nothing to wait for, and the plan goes on as soon as the
      // application was opened. With one, the wait lets the next step, such as a calculation, find
      // this application in front.
      const auto id = co_await host->bundleId(found);
      if (!co_await host->openApp(found))
        co_return Outcome{false, QStringLiteral("Could not open ") + open->app + QLatin1Char('.')};
      if (id)
        co_await waitForFront(*id);
      co_return Outcome{true, QStringLiteral("Opening ") + open->app};
    }
    if (const auto* scroll = step.as<ScrollStep>()) {
      if (co_await host->scroll(scroll->amount, scroll->app, scroll->down, scroll->atX,
                                scroll->atY))
        co_return Outcome{true, QStringLiteral("Scrolling")};
      co_return Outcome{
          false, scroll->app ? QStringLiteral("Could not scroll ") + *scroll->app + QLatin1Char('.')
                             : QStringLiteral("Could not scroll that window.")};
    }
    if (const auto* calculate = step.as<CalculateStep>()) {
      // The answer is worked out here first, so it does not depend on a calculator being open.
      const auto value = evaluate(calculate->expression);
      if (!value)
        co_return Outcome{false, QStringLiteral("Could not work that out.")};
      const QString answer = formatNumber(*value);
      const auto front = co_await host->frontmostAppId();
      const auto keys = front ? calculatorKeysFor(*front) : std::nullopt;
      // No front application, no known keys for it, or an expression that those keys cannot enter
      // all lead to the same result: the answer is given and nothing is typed.
      const auto input = keys ? calculatorInput(calculate->expression, *keys) : std::nullopt;
      if (!input)
        co_return Outcome{true, QStringLiteral("= ") + answer};
      // The pill claims what the calculator shows only once it has been read back from it.
      const bool typed = co_await host->typeKeys(*input, keys->pace);
      std::optional<double> number;
      // If typing failed, the loop is skipped and `number` stays empty, so the message below makes
      // no claim about the display.
      for (int read = 0; typed && read < options.timings.readBackTries; ++read) {
        // The first read is made at once; three tries mean at most two pauses.
        if (read > 0)
          co_await pause(options.timers, options.timings.readBackPause);
        const auto shown = co_await host->copyFrontText();
        // Each read replaces the one before, so an unreadable last read also clears a number seen
        // earlier.
        number = shown ? displayedNumber(*shown) : std::nullopt;
        if (number && showsValue(*number, *value))
          co_return Outcome{true, QStringLiteral("= ") + answer};
      }
      // A number was read, but it differs from the answer, so both are named. The step still
      // counts as done, because the answer itself is known.
      if (number) {
        co_return Outcome{true, QStringLiteral("The answer is ") + answer +
                                    QStringLiteral("; the calculator shows ") +
                                    formatNumber(*number) + QLatin1Char('.')};
      }
      co_return Outcome{true, QStringLiteral("The answer is ") + answer + QLatin1Char('.')};
    }
    if (const auto* table = step.as<NumbersTableStep>())
      co_return co_await newTable(*table);
    if (const auto* search = step.as<WebSearchStep>()) {
      if (!co_await openPage(searchAddress(options.searchHost, search->query)))
        co_return Outcome{false, QStringLiteral("Could not open the browser.")};
      co_return Outcome{true, pageMessage(QStringLiteral("Searching the web"))};
    }
    if (const auto* url = step.as<OpenUrlStep>()) {
      if (!co_await openPage(url->url))
        co_return Outcome{false, QStringLiteral("Could not open the browser.")};
      co_return Outcome{true, pageMessage(QStringLiteral("Opening ") + url->url.host())};
    }
    if (const auto* replace = step.as<ReplaceSelectionStep>()) {
      // Has to be read before pasting, as it is the only record of what was selected.
      const auto before = co_await host->selectedText();
      if (!co_await host->paste(replace->text))
        co_return Outcome{false, QStringLiteral("Could not replace the selected text.")};
      // Some programs paste beside a selection and keep it selected: nothing was replaced
      // then, and without a selection the text went in at the cursor.
      if (!before)
        co_return Outcome{true, QStringLiteral("Inserted")};
      const auto after = co_await host->selectedText();
      if (after == before)
        co_return Outcome{true, QStringLiteral("Inserted next to the selection.")};
      co_return Outcome{true, QStringLiteral("Rewritten")};
    }
    // The remaining kinds change a table that already exists, and only the snapshot says which
    // one.
    if (!snapshot)
      co_return Outcome{false, kNoDocument};
    const NumbersTarget target = snapshot->target;
    if (const auto* columns = step.as<NumbersAddColumnsStep>()) {
      if (!co_await host->numbersAddColumns(target, columns->columns))
        co_return Outcome{false, kNotChanged};
      co_return Outcome{true, counted("Added %n columns", columns->columns.size())};
    }
    if (const auto* rows = step.as<NumbersAddRowsStep>()) {
      if (!co_await host->numbersAddRows(target, rows->rows))
        co_return Outcome{false, kNotChanged};
      co_return Outcome{true, counted("Added %n rows", rows->rows.size())};
    }
    // std::get throws when the step holds another kind, so a new kind needs its own branch above.
    const auto& cells = std::get<NumbersSetCellsStep>(step.kind());
    if (!co_await host->numbersSetCells(target, cells.cells))
      co_return Outcome{false, kNotChanged};
    co_return Outcome{true, counted("Updated %n cells", cells.cells.size())};
  }

  // Gets Numbers running and permitted before asking for the table. "notRunning", "denied" and
  // "ask" are treated specially; with other statuses the table is requested directly.
  QCoro::Task<Outcome> newTable(NumbersTableStep table) {
    QString status = co_await host->automationStatus(kNumbersBundleId);
    if (status == QLatin1String("notRunning")) {
      co_await host->launch(kNumbersBundleId);
      std::chrono::milliseconds waited{0};
      // Ends as soon as the status changes. With a poll of 500 ms and a limit of 2000 ms, it asks
      // four times. If Numbers is still not running then, the table is tried anyway, and its
      // failure gives the message.
      while (status == QLatin1String("notRunning") && waited < options.timings.launchLimit) {
        co_await pause(options.timers, options.timings.launchPoll);
        waited += options.timings.launchPoll;
        status = co_await host->automationStatus(kNumbersBundleId);
      }
    }
    if (status == QLatin1String("denied"))
      co_return Outcome{false, kAllowNumbers};
    // Remembered from before the attempt, to choose between "not allowed" and "did not respond" if
    // it fails.
    const bool asked = status == QLatin1String("ask");
    // The hint has to be up before the request below, since that is what it prepares the user for.
    // The callback may be empty.
    if (asked && needsUser)
      co_await needsUser(QStringLiteral("Click OK so Tavisor can use Numbers."));
    if (!co_await host->numbersTable(table.columns, table.rows)) {
      co_return Outcome{false, (asked ? QStringLiteral("Numbers was not allowed. ")
                                      : QStringLiteral("Numbers did not respond. ")) +
                                   kAllowNumbers};
    }
    co_return Outcome{true, counted("Made a %n-column table in Numbers", table.columns.size())};
  }
};

}  // namespace

QCoro::Task<PlanResult> runPlan(QList<AutopilotStep> steps, QList<InstalledApp> candidates,
                                std::shared_ptr<AutopilotHost> host,
                                std::optional<NumbersSnapshot> snapshot, NeedsUser needsUser,
                                PlanOptions options) {
  // Checked before the first step, so a plan with one action that is not offered changes nothing
  // at all. Without a list, the check is skipped.
  if (options.offered && !offersEvery(steps, *options.offered))
    co_return PlanResult{kNotOffered, false};
  Run run{std::move(candidates), std::move(host), std::move(snapshot), std::move(needsUser),
          std::move(options)};
  // The result of a plan without steps.
  QString message = QStringLiteral("Done.");
  for (const AutopilotStep& step : steps) {
    const Run::Outcome outcome = co_await run.step(step);
    // The steps already done stay done; nothing is rolled back.
    if (!outcome.ok)
      co_return PlanResult{outcome.message, false};
    message = outcome.message;
  }
  co_return PlanResult{message, true};
}

// The names have to match what AutopilotStep::actionName() returns, because offersEvery() compares
// the two as exact strings.
QStringList autopilotCapabilities(const QList<InstalledApp>& apps, bool complexTasks,
                                  bool hasSelection) {
  QStringList names{QStringLiteral("open_app"), QStringLiteral("calculate")};
  if (complexTasks)
    names << QStringLiteral("scroll");
  // Numbers is worked through AppleScript: only its application bundle counts, never a
  // desktop entry that happens to carry the name.
  const bool numbers = std::any_of(apps.begin(), apps.end(), [](const InstalledApp& app) {
    return app.name() == QLatin1String("Numbers") && app.path().endsWith(QLatin1String(".app"));
  });
  if (numbers) {
    names << QStringLiteral("numbers_table") << QStringLiteral("numbers_add_columns")
          << QStringLiteral("numbers_add_rows") << QStringLiteral("numbers_set_cells");
  }
  names << QStringLiteral("web_search") << QStringLiteral("open_url");
  if (hasSelection)
    names << QStringLiteral("replace_selection");
  return names;
}

// True for an empty plan.
bool offersEvery(const QList<AutopilotStep>& steps, const QStringList& capabilities) {
  return std::all_of(steps.begin(), steps.end(), [&](const AutopilotStep& step) {
    return capabilities.contains(step.actionName());
  });
}

// Reduces the command to lower-case words with single spaces, then looks for a phrase that joins
// steps or for sixteen words. "Open Notes, then Mail" becomes " open notes then mail " and matches
// " then ".
bool looksComplex(const QString& command) {
  const QString lower = command.toLower();
  QString spaced;
  bool gap = false;
  for (const QChar c : lower) {
    // Only a-z and 0-9 count as word characters. Others separate words, so "don't" counts as two.
    const bool word = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                      (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    if (word) {
      spaced += c;
      gap = false;
    } else if (!gap) {
      spaced += QLatin1Char(' ');
      gap = true;
    }
  }
  // The outer spaces let a phrase match at either end of the command, while the spaces within the
  // phrases keep " then " from matching inside "strengthen".
  const QString padded = QLatin1Char(' ') + spaced.trimmed() + QLatin1Char(' ');
  static const QStringList phrases{
      QStringLiteral(" and then "),   QStringLiteral(" then "),
      QStringLiteral(" after that "), QStringLiteral(" once you "),
      QStringLiteral(" once that "),  QStringLiteral(" for each "),
      QStringLiteral(" one by one "), QStringLiteral(" step by step ")};
  for (const QString& phrase : phrases) {
    if (padded.contains(phrase))
      return true;
  }
  return padded.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() >= 16;
}

// These two kinds overwrite what the user already has; adding rows or columns or making a new
// table does not ask.
bool needsConfirmation(const QList<AutopilotStep>& steps) {
  return std::any_of(steps.begin(), steps.end(), [](const AutopilotStep& step) {
    return step.is<ReplaceSelectionStep>() || step.is<NumbersSetCellsStep>();
  });
}

// The first step that needs consent words the question: three cells followed by a replaced
// selection gives "Change 3 cells in Numbers?". The general question is left for plans with
// neither kind.
QString confirmationPrompt(const QList<AutopilotStep>& steps) {
  for (const AutopilotStep& step : steps) {
    if (step.is<ReplaceSelectionStep>())
      return QStringLiteral("Replace the selected text?");
    if (const auto* cells = step.as<NumbersSetCellsStep>()) {
      return counted("Change %n cells in Numbers?", cells->cells.size());
    }
  }
  return QStringLiteral("Go ahead?");
}

QUrl searchAddress(const QString& host, const QString& query) {
  // Form encoding: a space is "+", and "+" itself is escaped.
  QByteArray encoded = QUrl::toPercentEncoding(query, " ");
  // Spaces were exempt from the escaping, so those found here are the query's own: "a+b c" becomes
  // "a%2Bb+c".
  encoded.replace(' ', '+');
  // The query is already escaped, so the address is parsed as encoded bytes. toAce() turns an
  // international host name into its ASCII form for the same reason.
  return QUrl::fromEncoded(
      QByteArrayLiteral("https://") + QUrl::toAce(host) + QByteArrayLiteral("/search?q=") + encoded,
      QUrl::StrictMode);
}

}  // namespace tavisor
