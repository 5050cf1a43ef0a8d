/*
 * Converts the writing counters of one category between a JSON row and a value object. fromRow
 * settles the category first, then passes each counter through counterAt, and one unusable value
 * rejects the whole row. toRow writes the same keys that fromRow reads, so the two have to change
 * together.
 */
#include "core/account/style_profile.h"

#include "core/json_integer.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavisor {

using Json = nlohmann::ordered_json;

namespace {

// A counter of a row: 0 when missing or null, none when it is not a number.
std::optional<qint64> counterAt(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || it->is_null())
    return 0;
  // Tried before the float branch because a double holds whole numbers exactly only up to 2^53.
  if (const auto integer = jsonInteger(*it))
    return integer;
  if (it->is_number_float()) {
    // Truncation goes towards zero: 3.7 becomes 3 and -3.7 becomes -3.
    const double value = std::trunc(it->get<double>());
    constexpr double limit = 9.2e18;  // inside qint64 either way
    // Converting a double outside the qint64 range is undefined, so the clamp comes before the
    // cast; 1e300 ends up as 9.2e18.
    return static_cast<qint64>(std::clamp(value, -limit, limit));
  }
  return std::nullopt;
}

}  // namespace

StyleProfile::StyleProfile(AppCategory category, qint64 dictations, qint64 words, qint64 sentences,
                           qint64 greetings, qint64 signoffs, qint64 lists, qint64 vocabularyHits)
    : category_(category),
      dictations_(dictations),
      words_(words),
      sentences_(sentences),
      greetings_(greetings),
      signoffs_(signoffs),
      lists_(lists),
      vocabularyHits_(vocabularyHits) {}

std::optional<StyleProfile> StyleProfile::fromRow(const Json& row) {
  if (!row.is_object())
    return std::nullopt;
  const auto it = row.find("category");
  if (it == row.end() || !it->is_string())
    return std::nullopt;
  const auto category = appCategoryFromWire(QString::fromStdString(it->get<std::string>()));
  if (!category)
    return std::nullopt;
  qint64 counters[7] = {};
  // The order must match the constructor's parameters. They share one type, so the compiler would
  // not notice two swapped counters.
  const char* keys[7] = {"dictations", "words", "sentences",      "greetings",
                         "signoffs",   "lists", "vocabulary_hits"};
  for (int i = 0; i < 7; ++i) {
    const auto value = counterAt(row, keys[i]);
    if (!value)
      return std::nullopt;
    counters[i] = *value;
  }
  return StyleProfile(*category, counters[0], counters[1], counters[2], counters[3], counters[4],
                      counters[5], counters[6]);
}

Json StyleProfile::toRow() const {
  Json row = Json::object();
  // An ordered_json keeps insertion order, so the order of these assignments is the order of the
  // keys in the output.
  row["category"] = wireName(category_).toStdString();
  row["dictations"] = dictations_;
  row["words"] = words_;
  row["sentences"] = sentences_;
  row["greetings"] = greetings_;
  row["signoffs"] = signoffs_;
  row["lists"] = lists_;
  row["vocabulary_hits"] = vocabularyHits_;
  return row;
}

size_t qHash(const StyleProfile& profile, size_t seed) {
  // Hashes the same fields that operator== compares, so equal profiles get equal hashes.
  return qHashMulti(seed, static_cast<int>(profile.category()), profile.dictations(),
                    profile.words(), profile.sentences(), profile.greetings(), profile.signoffs(),
                    profile.lists(), profile.vocabularyHits());
}

}  // namespace tavisor
