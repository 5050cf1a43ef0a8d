// Randomly broken answers never make the decision and turn readers throw anything but the
// one documented failure, and whatever they accept keeps every step within its limits.

#include "core/autopilot/autopilot_decision.h"
#include "core/autopilot/calculator.h"
#include "core/autopilot/run_turn.h"

#include <async/failure.h>

#include <QRandomGenerator>
#include <QtTest/QTest>

#include <cmath>
#include <limits>

using namespace tavisor;
using Json = nlohmann::ordered_json;

namespace {

// One valid step of every kind.
QList<Json> validSteps() {
  // The limits hold for all of these, so a refusal after a mutation comes from the mutation. The
  // scroll mixes the two spellings atX and at_y on purpose of coverage, and nested lists are
  // spelled out so that pairs of texts do not become objects.
  return {
      Json{{"action", "open_app"}, {"app", "Notes"}},
      Json{{"action", "scroll"},
           {"app", "Safari"},
           {"amount", 3},
           {"down", false},
           {"atX", 0.25},
           {"at_y", 0.75}},
      Json{{"action", "calculate"}, {"expression", "(2+3)*4%"}},
      Json{{"action", "numbers_table"},
           {"columns", {"Item", "Cost"}},
           {"rows", Json::array({Json::array({"Tea", "3"}), Json::array({"Cake"})})}},
      Json{{"action", "web_search"}, {"query", "weather in Lisbon"}},
      Json{{"action", "open_url"}, {"url", "https://example.com/a?b=c"}},
      Json{{"action", "replace_selection"}, {"text", "Dear Ada,"}},
      Json{{"action", "numbers_add_columns"}, {"columns", {"Total"}}},
      Json{{"action", "numbers_add_rows"},
           {"rows", Json::array({Json::array({"1", "2"}), Json::array({"3"})})}},
      Json{{"action", "numbers_set_cells"},
           {"cells", Json::array({Json{{"cell", "B7"}, {"value", "12"}},
                                  Json{{"cell", "zz9999"}, {"value", ""}}})}},
  };
}

// Makes random values and damages JSON in place. All draws come from one generator, so the same
// seed and the same order of calls repeat a run exactly; an added or moved draw changes everything
// after it.
class Mutator {
 public:
  explicit Mutator(quint32 seed) : random_(seed) {}

  // Gives 0 to n - 1, so n must be positive. Callers that pass the size of a list or object check
  // first that it is not empty.
  int below(int n) { return static_cast<int>(random_.bounded(n)); }

  std::string randomText() {
    // The pieces are chosen to matter to the readers: blanks to trim, digits and operators for
    // expressions, parts of addresses, and characters outside ASCII.
    static const char16_t* const pieces[] = {
        u"a", u" ", u"\t", u"\n", u"1",      u".",  u"+", u"*", u"(", u")",      u"é", u"日",
        u"%", u"/", u"^",  u"-",  u"https:", u"//", u"@", u"Z", u"0", u"\u2028", u"÷"};
    QString text;
    // One text in four may have up to 699 pieces, which passes limits such as 60, 200 and 500; the
    // rest have at most 11. Zero pieces give an empty text.
    const int length = below(4) == 0 ? below(700) : below(12);
    for (int i = 0; i < length; ++i)
      text += QString::fromUtf16(pieces[below(std::size(pieces))]);
    return text.toStdString();
  }

  Json randomValue(int depth = 0) {
    // Cases 9 and 10 nest further values. Past depth 2 only 0 to 8 can be drawn, so the recursion
    // ends at depth 3 at the latest.
    switch (below(depth > 2 ? 9 : 11)) {
      case 0:
        return nullptr;
      case 1:
        return below(2) == 0;
      case 2:
        return below(50) - 10;
      case 3: {
        // Halves, both zeros, values just outside the ranges, and numbers far too large for an
        // int, which test the bounding before a conversion.
        static const double odd[] = {
            0.0,  -0.0,  0.5,    1.0,    1.5, 20.5, 37.6,
            -2.5, 1e300, -1e300, 1e-300, 4e9, -4e9, std::numeric_limits<double>::max()};
        return odd[below(std::size(odd))];
      }
      case 4:
      case 5:
        return randomText();
      case 6:
        return "B7";
      case 7:
        // A whole number that does not fit an int, unlike the doubles above, which are stored as
        // another JSON type.
        return std::numeric_limits<qint64>::max();
      case 8:
        return Json::array();
      case 9: {
        Json list = Json::array();
        for (int i = below(4); i > 0; --i)
          list.push_back(randomValue(depth + 1));
        return list;
      }
      default: {
        Json object = Json::object();
        // Draws up to two keys. A key drawn twice is overwritten, so the object can be smaller
        // than the count.
        for (int i = below(3); i > 0; --i)
          object[randomKey()] = randomValue(depth + 1);
        return object;
      }
    }
  }

  std::string randomKey() {
    // Nearly all of these are keys used in steps and answers, so an inserted value tends to hit a
    // field that is really read.
    static const char* const keys[] = {
        "action",     "app",     "amount", "down",  "atX",  "at_x",  "atY",         "at_y",
        "expression", "columns", "rows",   "query", "url",  "text",  "cells",       "cell",
        "value",      "steps",   "reason", "say",   "step", "turns", "tool_use_id", "other"};
    return keys[below(std::size(keys))];
  }

  // Changes one place somewhere in the value.
  void mutate(Json& value) {
    // The pointer walks down inside the caller's value, so the change below is made in place and
    // not on a copy. With a depth of 0 the value itself is changed.
    Json* place = &value;
    // Walk down a few levels at random.
    for (int depth = below(5); depth > 0; --depth) {
      if (place->is_object() && !place->empty()) {
        auto it = place->begin();
        std::advance(it, below(static_cast<int>(place->size())));
        place = &it.value();
      } else if (place->is_array() && !place->empty()) {
        place = &(*place)[below(static_cast<int>(place->size()))];
      } else {
        // A plain value or an empty list or object has nothing below it, so the walk ends early
        // and the change happens here.
        break;
      }
    }
    switch (below(6)) {
      case 0:
        *place = randomValue();
        break;
      case 1:
        // Removes one random field, which tests missing keys. Anything else has no field to remove
        // and is replaced instead.
        if (place->is_object() && !place->empty()) {
          auto it = place->begin();
          std::advance(it, below(static_cast<int>(place->size())));
          place->erase(it.key());
        } else {
          *place = randomValue();
        }
        break;
      case 2:
        // Setting by key would throw on a text or a list, so only objects get a new field; a key
        // they already have is overwritten.
        if (place->is_object())
          (*place)[randomKey()] = randomValue();
        else
          *place = randomValue();
        break;
      case 3:
        // Repeat a list's entries past the limits.
        if (place->is_array() && !place->empty()) {
          // The entry is copied first because growing the list may move its contents and leave a
          // reference dangling. The loop adds 1 to 120 copies, enough to pass the limits of 5, 10,
          // 26, 50 and 100.
          const Json entry = (*place)[0];
          for (int i = below(120); i >= 0; --i)
            place->push_back(entry);
        } else if (place->is_string()) {
          *place = std::string(below(2) ? 201 : 4001, 'x');
        }
        break;
      case 4:
        // Padding leaves the content alone, so a reader that forgets to trim is caught by
        // brokenLimit.
        if (place->is_string())
          *place = "  " + place->get<std::string>() + " \n";
        else
          *place = randomValue();
        break;
      default:
        // Replacing the action while the other fields stay leads a reader to fields that belong to
        // another kind.
        if (place->is_object())
          (*place)["action"] = randomValue();
        else
          *place = randomValue();
        break;
    }
  }

 private:
  // Holds the state of the sequence, which each draw moves on.
  QRandomGenerator random_;
};

// Comparing with the trimmed form shows that the reader has already trimmed. A least of 0 admits
// an empty text, as table cells need.
bool trimmedWithin(const QString& text, qsizetype least, qsizetype most) {
  return text == text.trimmed() && text.size() >= least && text.size() <= most;
}

// The limits every accepted step keeps, whatever the answer looked like.
QString brokenLimit(const AutopilotStep& step) {
  // An empty result means that all limits hold; otherwise the text names the one broken, for the
  // failure message.
  return std::visit(
      [](const auto& s) -> QString {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, OpenAppStep>) {
          return trimmedWithin(s.app, 1, 200) ? QString() : QStringLiteral("app name");
        } else if constexpr (std::is_same_v<T, ScrollStep>) {
          // Each bound is written as a condition that must hold, so a point that is not a number
          // fails as well. A scroll without an app is fine.
          const bool ok = s.amount >= 1 && s.amount <= 20 && s.atX >= 0 && s.atX <= 1 &&
                          s.atY >= 0 && s.atY <= 1 && (!s.app || trimmedWithin(*s.app, 1, 200));
          return ok ? QString() : QStringLiteral("scroll");
        } else if constexpr (std::is_same_v<T, CalculateStep>) {
          // The length alone is not enough: an accepted expression must also evaluate when the
          // step is carried out later, so it is evaluated again here.
          return trimmedWithin(s.expression, 1, 120) && evaluate(s.expression)
                     ? QString()
                     : QStringLiteral("expression");
        } else if constexpr (std::is_same_v<T, NumbersTableStep>) {
          if (s.columns.isEmpty() || s.columns.size() > 26 || s.rows.size() > 50)
            return QStringLiteral("table size");
          for (const QString& name : s.columns) {
            if (!trimmedWithin(name, 1, 60))
              return QStringLiteral("column name");
          }
          for (const QStringList& row : s.rows) {
            // Rows may be shorter than the columns but not longer.
            if (row.size() > s.columns.size())
              return QStringLiteral("row length");
            for (const QString& cell : row) {
              if (!trimmedWithin(cell, 0, 200))
                return QStringLiteral("table cell");
            }
          }
          return QString();
        } else if constexpr (std::is_same_v<T, WebSearchStep>) {
          return trimmedWithin(s.query, 1, 200) ? QString() : QStringLiteral("query");
        } else if constexpr (std::is_same_v<T, OpenUrlStep>) {
          // Checks the parsed address and not its text: https, no user name or password, and a
          // host with a dot in it.
          return s.url.scheme() == QLatin1String("https") && s.url.userInfo().isEmpty() &&
                         s.url.host().contains(QLatin1Char('.'))
                     ? QString()
                     : QStringLiteral("url");
        } else if constexpr (std::is_same_v<T, ReplaceSelectionStep>) {
          return trimmedWithin(s.text, 1, 4000) ? QString() : QStringLiteral("replacement");
        } else if constexpr (std::is_same_v<T, NumbersAddColumnsStep>) {
          if (s.columns.isEmpty() || s.columns.size() > 10)
            return QStringLiteral("added columns");
          for (const QString& name : s.columns) {
            if (!trimmedWithin(name, 1, 60))
              return QStringLiteral("added column name");
          }
          return QString();
        } else if constexpr (std::is_same_v<T, NumbersAddRowsStep>) {
          if (s.rows.isEmpty() || s.rows.size() > 50)
            return QStringLiteral("added rows");
          for (const QStringList& row : s.rows) {
            if (row.isEmpty() || row.size() > 26)
              return QStringLiteral("added row length");
            for (const QString& cell : row) {
              // Entries of added rows keep their blanks, so only their length is checked and not
              // whether they are trimmed.
              if (cell.size() > 500)
                return QStringLiteral("added cell");
            }
          }
          return QString();
        } else {
          if (s.cells.isEmpty() || s.cells.size() > 100)
            return QStringLiteral("cells");
          for (const CellValue& cell : s.cells) {
            // Columns run from A = 1 to ZZ = 26 * 26 + 26 = 702, and rows from 1 to 9999. Values
            // are not trimmed.
            if (cell.column < 1 || cell.column > 702 || cell.row < 1 || cell.row > 9999 ||
                cell.value.size() > 500)
              return QStringLiteral("cell");
          }
          return QString();
        }
      },
      step.kind());
}

// The documented failure: the answer is no object, or a value that must be text is not.
bool mayFail(const Json& answer, std::initializer_list<const char*> textKeys) {
  // Tells when a failure is permitted, not when it is required. A missing or null key does not
  // permit one; a number under one of the given keys does.
  if (!answer.is_object())
    return true;
  for (const char* key : textKeys) {
    const auto it = answer.find(key);
    if (it != answer.end() && !it->is_null() && !it->is_string())
      return true;
  }
  return false;
}

quint32 seed() {
  bool ok = false;
  // An unset variable or one that is no number leaves ok false, and the fixed seed is used. Runs
  // thus repeat by default, and another seed can be given without a rebuild.
  const quint32 given = qEnvironmentVariable("TAVISOR_MUTATION_SEED").toUInt(&ok);
  return ok ? given : 20240305u;
}

// Rounds in each of the two tests; the least number of accepted plans is derived from it.
constexpr int kRounds = 4000;

}  // namespace

class DecisionMutationTest : public QObject {
  Q_OBJECT

 private slots:
  // Each round builds a valid answer, damages it and reads it. The result must be a decision
  // within all limits or the one permitted exception.
  void decisionReaderHoldsUnderMutation() {
    Mutator mutator(seed());
    const QList<Json> steps = validSteps();
    int plans = 0;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
      Json answer;
      switch (mutator.below(3)) {
        case 0: {
          Json list = Json::array();
          // Plans start with 1 to 5 steps, the range that the check on accepted plans allows.
          for (int i = 1 + mutator.below(5); i > 0; --i)
            list.push_back(steps[mutator.below(static_cast<int>(steps.size()))]);
          answer = Json{{"action", "plan"}, {"steps", list}};
          break;
        }
        case 1:
          answer = Json{{"action", "open_app"}, {"app", "Notes"}};
          break;
        default:
          answer = Json{{"reason", "unsupported"}};
          break;
      }
      // Mostly inside one step of a plan, where the limits are; now and then anywhere.
      const auto planSteps = answer.find("steps");
      // In three of four plans the target is a single step; otherwise, and for answers without
      // steps, it is the whole answer. The reference points into the answer, so mutating it
      // changes what is read below.
      Json& target = planSteps != answer.end() && mutator.below(4) != 0
                         ? (*planSteps)[mutator.below(static_cast<int>(planSteps->size()))]
                         : answer;
      for (int n = 1 + mutator.below(3); n > 0; --n)
        mutator.mutate(target);
      // Taken after the mutations, so a failure shows the exact input that was read, cut to 300
      // characters.
      const QString shown = QString::fromStdString(answer.dump()).left(300);
      try {
        const AutopilotDecision decision = AutopilotDecision::fromJson(answer);
        // Reading the same answer twice must give equal decisions, so the result may not depend on
        // anything but the answer.
        QVERIFY2(decision == AutopilotDecision::fromJson(answer), qPrintable(shown));
        // A decision is exactly one of a plan, an app or a reason; none or two at once is an
        // error.
        const int forms = int(decision.plan().has_value()) + int(decision.app().has_value()) +
                          int(decision.reason().has_value());
        QVERIFY2(forms == 1, qPrintable(shown));
        if (decision.plan()) {
          ++plans;
          QVERIFY2(!decision.plan()->isEmpty() && decision.plan()->size() <= 5, qPrintable(shown));
          for (const AutopilotStep& step : *decision.plan()) {
            const QString broken = brokenLimit(step);
            QVERIFY2(broken.isEmpty(), qPrintable(broken + QStringLiteral(": ") + shown));
          }
        }
        // Whatever form the decision took, there must be a text to show.
        QVERIFY(!decision.message().isEmpty());
      } catch (const FormatException&) {
        ++refused;
        // Only a bad reason or an answer that is no object excuses this exception; broken steps
        // have to be handled without it.
        QVERIFY2(mayFail(answer, {"reason"}), qPrintable(shown));
      } catch (const std::exception& e) {
        // Any other standard exception fails the test, with its type and the input in the message.
        QFAIL(
            qPrintable(QStringLiteral("threw ") + typeNameOf(e) + QStringLiteral(" for ") + shown));
      }
    }
    // The mutations reach both the accepted and the refused paths.
    QVERIFY(plans > kRounds / 40);
    QVERIFY(refused > 0);
  }

  void turnReaderHoldsUnderMutation() {
    // The shifted seed gives this test a sequence of its own, still fixed by the one seed.
    Mutator mutator(seed() + 1);
    const QList<Json> steps = validSteps();
    static const char* const actions[] = {"step", "look", "done"};
    for (int round = 0; round < kRounds; ++round) {
      // The answer carries a step whichever action is drawn, so look and done turns test that a
      // step they do not call for is left out.
      Json answer = Json{{"action", actions[mutator.below(3)]},
                         {"say", "Opening it"},
                         {"step", steps[mutator.below(static_cast<int>(steps.size()))]},
                         {"turns", Json::array({Json{{"role", "user"}}})},
                         {"tool_use_id", "toolu_1"},
                         {"app", "Safari"}};
      // The whole answer is the target here, and the random walk decides whether the damage falls
      // on the turn or deep inside its step.
      for (int n = 1 + mutator.below(3); n > 0; --n)
        mutator.mutate(answer);
      const QString shown = QString::fromStdString(answer.dump()).left(300);
      try {
        const RunTurn turn = RunTurn::fromJson(answer);
        // A turn has a step exactly when its action is step, so a step that cannot be read must
        // not leave that action behind.
        QVERIFY2(turn.step.has_value() == (turn.action == RunAction::step), qPrintable(shown));
        // This holds even after a mutation removed or blanked the text, so the reader has to
        // supply one. In the same way turns must come out as a list.
        QVERIFY2(!turn.say.isEmpty() && turn.say == turn.say.trimmed(), qPrintable(shown));
        QVERIFY2(turn.turns.is_array(), qPrintable(shown));
        if (turn.step) {
          const QString broken = brokenLimit(*turn.step);
          QVERIFY2(broken.isEmpty(), qPrintable(broken + QStringLiteral(": ") + shown));
        }
      } catch (const FormatException&) {
        // Two keys can cause the failure here, tool_use_id and app, when they hold something other
        // than text or null.
        QVERIFY2(mayFail(answer, {"tool_use_id", "app"}), qPrintable(shown));
      } catch (const std::exception& e) {
        QFAIL(
            qPrintable(QStringLiteral("threw ") + typeNameOf(e) + QStringLiteral(" for ") + shown));
      }
    }
  }
};

QTEST_GUILESS_MAIN(DecisionMutationTest)
#include "decision_mutation_test.moc"
