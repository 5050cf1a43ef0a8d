// The account records: their row and cached forms, and what they make of bad input.

#include "core/account/account_settings.h"
#include "core/account/app_category.h"
#include "core/account/style_profile.h"
#include "core/account/vocabulary_term.h"

#include <async/failure.h>

#include <QSet>
#include <QtTest/QTest>

#include <functional>

using namespace tavisor;
using Json = nlohmann::ordered_json;

using SettingsChange = std::function<AccountSettings(const AccountSettings&)>;
// Lets QTest::addColumn and QFETCH carry these types as table cells. The macro specializes a Qt
// template, so it has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(SettingsChange)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<AccountSettings>)

namespace {

Json parse(const char* text) {
  return Json::parse(text);
}

// Json is an ordered_json, which writes keys in the order they were inserted. Comparing two dumps
// therefore checks the order of the keys as well as their values.
QString dump(const Json& json) {
  return QString::fromStdString(json.dump());
}

// Two languages, a target, formality of both kinds and two tones.
AccountSettings sample() {
  // Each field differs from its default, so a field that got lost on the way through a row or a
  // changed copy would show up in the comparisons below. Keep it so when a field is added.
  return AccountSettings(
      {QStringLiteral("ja"), QStringLiteral("en")}, QStringLiteral("en"),
      {{QStringLiteral("ja"), Formality::polite}, {QStringLiteral("en"), Formality::casual}},
      CleanupStyle::polished, CleanupQuality::high,
      {{AppCategory::email, Tone::formal}, {AppCategory::code, Tone::casual}});
}

}  // namespace

// Qt Test runs each private slot as a test. A slot named like another plus _data fills the table
// for it, and the other then runs once per row, so the two names must stay in step.
class AccountRecordsTest : public QObject {
  Q_OBJECT

 private slots:
  // Reading a style, a quality or a formality does not fail: a name that is not known gives the
  // default value instead.
  void enumerationsFromWire() {
    QCOMPARE(cleanupStyleFromWire(QStringLiteral("polished")), CleanupStyle::polished);
    QCOMPARE(cleanupQualityFromWire(QStringLiteral("high")), CleanupQuality::high);
    // Names are matched with their case, so "Polished" is as unknown as a missing value or a null
    // string. All of these end at light, as does the name "light" itself.
    for (const std::optional<QString>& other :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("Polished")),
          std::optional<QString>(QStringLiteral("light")), std::optional<QString>(QString())}) {
      QCOMPARE(cleanupStyleFromWire(other), CleanupStyle::light);
    }
    QCOMPARE(cleanupQualityFromWire(QStringLiteral("HIGH")), CleanupQuality::standard);
    QCOMPARE(cleanupQualityFromWire(std::nullopt), CleanupQuality::standard);
    // "formal" is read as byDefault, and byDefault has no wire name. A formality read from
    // "formal" therefore cannot be written back, which the row tests below rely on.
    QCOMPARE(formalityFromWire(QStringLiteral("formal")), Formality::byDefault);
    QCOMPARE(wireName(Formality::byDefault), std::optional<QString>());
    QCOMPARE(textForm(CleanupStyle::light), QStringLiteral("CleanupStyle.light"));
    QCOMPARE(textForm(CleanupQuality::high), QStringLiteral("CleanupQuality.high"));
    QCOMPARE(textForm(Formality::byDefault), QStringLiteral("Formality.byDefault"));
    QCOMPARE(hintOf(CleanupQuality::standard),
             QStringLiteral("Fastest. Good for everyday dictation."));

    // Goes through the whole list, so a category added to it fails here until its wire name can be
    // written and read back.
    for (AppCategory category : allAppCategories()) {
      QCOMPARE(appCategoryFromWire(wireName(category)), std::optional<AppCategory>(category));
    }
    // Categories have no fallback, unlike style and quality: an unknown name gives no value, so
    // the caller can tell it apart and skip the entry.
    QCOMPARE(appCategoryFromWire(QStringLiteral("Email")), std::optional<AppCategory>());
    QCOMPARE(appCategoryFromWire(std::nullopt), std::optional<AppCategory>());
    // The category other is left out of the scored ones, though it still has a wire name and a
    // label.
    QCOMPARE(scoredAppCategories().size(), 5);
    QVERIFY(!scoredAppCategories().contains(AppCategory::other));
    QCOMPARE(labelOf(AppCategory::other), QStringLiteral("Web & other"));
    QCOMPARE(defaultTone(AppCategory::messaging), Tone::casual);
    QCOMPARE(defaultTone(AppCategory::email), Tone::formal);
    QCOMPARE(defaultTone(AppCategory::ai), Tone::neutral);
    QCOMPARE(toneFromWire(QStringLiteral("formal")), std::optional<Tone>(Tone::formal));
    // An unknown tone gives no value rather than neutral, so a bad entry is not mistaken for a
    // choice.
    QCOMPARE(toneFromWire(QStringLiteral("loud")), std::optional<Tone>());
  }

  // Empty lists, empty maps and the missing target are written out too, so even untouched settings
  // carry all six columns.
  void defaultSettingsRow() {
    QCOMPARE(dump(AccountSettings().toRow()),
             QStringLiteral("{\"languages\":[],\"default_target_language\":null,\"formality\":{},"
                            "\"cleanup_style\":\"light\",\"llm_quality\":\"standard\","
                            "\"app_tones\":{}}"));
  }

  void rowOfSettingsKeepsItsOrder() {
    // The languages stay in the order the user settings hold, ja before en, because the first one
    // has a meaning of its own (see translationTarget). The formality map comes out as en before
    // ja although sample() lists ja first.
    QCOMPARE(dump(sample().toRow()),
             QStringLiteral("{\"languages\":[\"ja\",\"en\"],\"default_target_language\":\"en\","
                            "\"formality\":{\"en\":\"casual\",\"ja\":\"polite\"},"
                            "\"cleanup_style\":\"polished\",\"llm_quality\":\"high\","
                            "\"app_tones\":{\"email\":\"formal\",\"code\":\"casual\"}}"));
  }

  void fromRow_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("fails");
    // The row form that the read settings give back (when it does not fail).
    QTest::addColumn<QString>("rowAfter");

    // The expected text comes from the code under test, but defaultSettingsRow pins the same text
    // as a literal, so a wrong default cannot slip through here.
    const QString defaults = dump(AccountSettings().toRow());
    QTest::newRow("empty object is the default") << "{}" << false << defaults;
    QTest::newRow("the full row") << dump(sample().toRow()) << false << dump(sample().toRow());
    QTest::newRow("null target") << "{\"default_target_language\":null}" << false << defaults;
    QTest::newRow("null columns read as missing")
        << "{\"languages\":null,\"formality\":null,\"app_tones\":null,\"cleanup_style\":null,"
           "\"llm_quality\":null}"
        << false << defaults;
    // Even a number in place of a quality name reads as the default. The columns that hold lists,
    // maps or the target are stricter, as the failing rows at the end show.
    QTest::newRow("unknown enumeration names read as defaults")
        << "{\"cleanup_style\":\"fancy\",\"llm_quality\":7}" << false << defaults;
    // "de" is read as byDefault, which has no wire name, so only "fr" is left in the row that is
    // written afterwards.
    QTest::newRow("formal formality is left out next time")
        << "{\"languages\":[\"de\",\"fr\"],\"formality\":{\"de\":\"formal\",\"fr\":\"polite\"}}"
        << false
        << "{\"languages\":[\"de\",\"fr\"],\"default_target_language\":null,"
           "\"formality\":{\"fr\":\"polite\"},\"cleanup_style\":\"light\","
           "\"llm_quality\":\"standard\",\"app_tones\":{}}";
    // Bad entries are dropped one by one: "games" is no category, 3 is not text and "shouty" is no
    // tone. Only "code" survives, and the read as a whole succeeds.
    QTest::newRow("unknown category and non-text tone are skipped")
        << "{\"app_tones\":{\"games\":\"casual\",\"email\":3,\"code\":\"formal\","
           "\"ai\":\"shouty\"}}"
        << false
        << "{\"languages\":[],\"default_target_language\":null,\"formality\":{},"
           "\"cleanup_style\":\"light\",\"llm_quality\":\"standard\","
           "\"app_tones\":{\"code\":\"formal\"}}";
    // From here on the read must fail as a whole. A container of the wrong kind is not replaced by
    // its default, although a null one is.
    QTest::newRow("languages not an array") << "{\"languages\":\"en\"}" << true << QString();
    // One wrong element spoils the whole list, whereas a wrong entry in app_tones is merely
    // skipped.
    QTest::newRow("languages holding a number")
        << "{\"languages\":[\"en\",4]}" << true << QString();
    QTest::newRow("target not text") << "{\"default_target_language\":1}" << true << QString();
    QTest::newRow("formality not an object") << "{\"formality\":[]}" << true << QString();
    QTest::newRow("app tones not an object") << "{\"app_tones\":\"x\"}" << true << QString();
    QTest::newRow("not an object") << "[1,2]" << true << QString();
  }

  void fromRow() {
    QFETCH(QString, row);
    QFETCH(bool, fails);
    QFETCH(QString, rowAfter);
    // Parsed outside the checked call, so the FormatException expected below can only come from
    // fromRow and not from malformed test data.
    const Json json = Json::parse(row.toStdString());
    if (fails) {
      QVERIFY_THROWS_EXCEPTION(FormatException, AccountSettings::fromRow(json));
      // decode takes the same text but reports the failure as no value instead of throwing.
      QCOMPARE(AccountSettings::decode(row), std::optional<AccountSettings>());
      return;
    }
    const AccountSettings settings = AccountSettings::fromRow(json);
    // Settings are compared by the row they write, which shows both what was understood and what
    // is lost on the next write.
    QCOMPARE(dump(settings.toRow()), rowAfter);
    QCOMPARE(AccountSettings::decode(row), std::optional<AccountSettings>(settings));
  }

  void formalFormalityStaysAsDefault() {
    const AccountSettings settings =
        AccountSettings::fromRow(parse("{\"formality\":{\"de\":\"formal\"}}"));
    // The fallback passed to value() is polite on purpose: getting byDefault back proves that the
    // entry was found, not that it was missing.
    QCOMPARE(settings.formality().value(QStringLiteral("de"), Formality::polite),
             Formality::byDefault);
    QVERIFY(settings.formality().contains(QStringLiteral("de")));
  }

  void roundTrips() {
    // Equality holds because sample() has no byDefault formality. Such an entry is left out of the
    // row and would not come back.
    QCOMPARE(AccountSettings::fromRow(sample().toRow()), sample());
    QCOMPARE(AccountSettings::decode(sample().encode()), std::optional<AccountSettings>(sample()));
    QCOMPARE(AccountSettings::decode(AccountSettings().encode()),
             std::optional<AccountSettings>(AccountSettings()));
  }

  // Every row must give no value and no exception, so decode can be used directly on cached text
  // that may be absent or damaged.
  void decode_data() {
    QTest::addColumn<std::optional<QString>>("text");
    QTest::newRow("no text") << std::optional<QString>();
    QTest::newRow("not JSON") << std::optional<QString>(QStringLiteral("{languages"));
    QTest::newRow("empty text") << std::optional<QString>(QString());
    QTest::newRow("an array") << std::optional<QString>(QStringLiteral("[]"));
    // This is valid JSON, but its value is the string {} and not an object. The string is not
    // parsed a second time.
    QTest::newRow("a string") << std::optional<QString>(QStringLiteral("\"{}\""));
    QTest::newRow("wrong kind inside")
        << std::optional<QString>(QStringLiteral("{\"formality\":\"polite\"}"));
  }

  void decode() {
    QFETCH(std::optional<QString>, text);
    QCOMPARE(AccountSettings::decode(text), std::optional<AccountSettings>());
  }

  void translationTarget_data() {
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<std::optional<QString>>("target");
    QTest::addColumn<std::optional<QString>>("expected");
    const QStringList jaEn{QStringLiteral("ja"), QStringLiteral("en")};
    // The target counts only if it is among the languages. "fr" is not in ja, en, so the first
    // language, ja, is used.
    QTest::newRow("target not chosen") << jaEn << std::optional<QString>(QStringLiteral("fr"))
                                       << std::optional<QString>(QStringLiteral("ja"));
    QTest::newRow("target chosen") << jaEn << std::optional<QString>(QStringLiteral("en"))
                                   << std::optional<QString>(QStringLiteral("en"));
    QTest::newRow("no target") << jaEn << std::optional<QString>()
                               << std::optional<QString>(QStringLiteral("ja"));
    // Without languages there is nothing to fall back to, so the result is empty even though a
    // target is set.
    QTest::newRow("no languages") << QStringList() << std::optional<QString>(QStringLiteral("en"))
                                  << std::optional<QString>();
  }

  void translationTarget() {
    QFETCH(QStringList, languages);
    QFETCH(std::optional<QString>, target);
    QFETCH(std::optional<QString>, expected);
    const AccountSettings settings =
        AccountSettings().withLanguages(languages).withDefaultTargetLanguage(target);
    QCOMPARE(settings.translationTarget(), expected);
  }

  // Each row changes one field of sample(). A new field needs a row here, or leaving it out of the
  // comparison or the hash would go unnoticed.
  void eachFieldTakesPartInEquality_data() {
    QTest::addColumn<SettingsChange>("change");
    QTest::newRow("languages") << SettingsChange(
        [](const AccountSettings& s) { return s.withLanguages({QStringLiteral("en")}); });
    // The same two languages the other way round must count as different settings, since the order
    // decides the fallback target.
    QTest::newRow("language order") << SettingsChange([](const AccountSettings& s) {
      return s.withLanguages({QStringLiteral("en"), QStringLiteral("ja")});
    });
    QTest::newRow("target none") << SettingsChange(
        [](const AccountSettings& s) { return s.withDefaultTargetLanguage(std::nullopt); });
    QTest::newRow("target empty text") << SettingsChange(
        [](const AccountSettings& s) { return s.withDefaultTargetLanguage(QString()); });
    // Takes a copy of the map and changes one entry, so the comparison has to look at the values
    // and not just at the keys or the size.
    QTest::newRow("formality") << SettingsChange([](const AccountSettings& s) {
      auto map = s.formality();
      map[QStringLiteral("en")] = Formality::polite;
      return s.withFormality(map);
    });
    QTest::newRow("style") << SettingsChange(
        [](const AccountSettings& s) { return s.withCleanupStyle(CleanupStyle::light); });
    QTest::newRow("quality") << SettingsChange(
        [](const AccountSettings& s) { return s.withLlmQuality(CleanupQuality::standard); });
    QTest::newRow("tones") << SettingsChange([](const AccountSettings& s) {
      auto map = s.appTones();
      map[AppCategory::email] = Tone::neutral;
      return s.withAppTones(map);
    });
  }

  void eachFieldTakesPartInEquality() {
    QFETCH(SettingsChange, change);
    const AccountSettings changed = change(sample());
    QVERIFY(!(changed == sample()));
    // Unequal values may share a hash in general. With these fixed values a difference shows that
    // the changed field is fed into the hash.
    QVERIFY(qHash(changed) != qHash(sample()));
    // The change is a copy: the original stays as it was.
    QCOMPARE(sample(), AccountSettings::fromRow(sample().toRow()));
    // Settings that are equal must hash alike, so the changed copy has to keep its hash after a
    // trip through its row.
    QCOMPARE(qHash(AccountSettings::fromRow(changed.toRow())), qHash(changed));
  }

  void valuesWorkAsHashKeys() {
    // The first two are equal in value but built in different ways, so the set keeps one of them,
    // plus the default settings: two in all.
    QSet<AccountSettings> settings{sample(), AccountSettings::fromRow(sample().toRow()),
                                   AccountSettings()};
    QCOMPARE(settings.size(), 2);
    QSet<VocabularyTerm> terms{VocabularyTerm(QStringLiteral("1"), QStringLiteral("Qt"), true),
                               VocabularyTerm(QStringLiteral("1"), QStringLiteral("Qt"), true),
                               VocabularyTerm(QStringLiteral("1"), QStringLiteral("Qt"), false)};
    QCOMPARE(terms.size(), 2);
    // The profiles differ in the last counter alone, 7 against 8, so a comparison that stopped
    // earlier would leave one entry instead of two.
    QSet<StyleProfile> profiles{StyleProfile(AppCategory::code, 1, 2, 3, 4, 5, 6, 7),
                                StyleProfile(AppCategory::code, 1, 2, 3, 4, 5, 6, 7),
                                StyleProfile(AppCategory::code, 1, 2, 3, 4, 5, 6, 8)};
    QCOMPARE(profiles.size(), 2);
  }

  // The two forms spell the flag differently: never_translate in the backend's row, neverTranslate
  // in the cache. They also fail differently: a bad row throws, a bad cached entry gives no value.
  void vocabularyTermForms_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("isRow");  // the backend's row, else the cached form
    QTest::addColumn<bool>("valid");
    QTest::newRow("row") << "{\"id\":\"a1\",\"term\":\"Kubernetes\",\"never_translate\":true}"
                         << true << true;
    // The flag has no default; a row without it is refused rather than read as false.
    QTest::newRow("row without flag") << "{\"id\":\"a1\",\"term\":\"Kubernetes\"}" << true << false;
    QTest::newRow("row with numeric id")
        << "{\"id\":5,\"term\":\"Kubernetes\",\"never_translate\":true}" << true << false;
    QTest::newRow("row flag as text")
        << "{\"id\":\"a1\",\"term\":\"Kubernetes\",\"never_translate\":\"true\"}" << true << false;
    QTest::newRow("row not an object") << "[]" << true << false;
    QTest::newRow("cached")
        << "{\"id\":\"local-1\",\"term\":\"Kubernetes\",\"neverTranslate\":true}" << false << true;
    // The row's spelling is not accepted in the cached form, so the flag counts as missing.
    QTest::newRow("cached with row key")
        << "{\"id\":\"local-1\",\"term\":\"Kubernetes\",\"never_translate\":true}" << false
        << false;
    QTest::newRow("cached null term")
        << "{\"id\":\"local-1\",\"term\":null,\"neverTranslate\":true}" << false << false;
  }

  void vocabularyTermForms() {
    QFETCH(QString, json);
    QFETCH(bool, isRow);
    QFETCH(bool, valid);
    const Json value = Json::parse(json.toStdString());
    if (isRow) {
      if (!valid) {
        QVERIFY_THROWS_EXCEPTION(FormatException, VocabularyTerm::fromRow(value));
        return;
      }
      const VocabularyTerm term = VocabularyTerm::fromRow(value);
      // The table has a single valid row, which is why the expected term can be written out here.
      QCOMPARE(term, VocabularyTerm(QStringLiteral("a1"), QStringLiteral("Kubernetes"), true));
      return;
    }
    const auto term = VocabularyTerm::fromJson(value);
    QCOMPARE(term.has_value(), valid);
    if (term) {
      // Compares text, so the valid cached row must list its keys in the order toJson writes them.
      QCOMPARE(dump(term->toJson()), dump(value));
      QCOMPARE(VocabularyTerm::fromJson(term->toJson()), term);
    }
  }

  void styleProfileFromRow_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("rowAfter");
    // 12.9 is cut to 12, and each counter that is missing is written as 0.
    QTest::newRow("fraction truncated, missing counters zero")
        << "{\"category\":\"code\",\"words\":12.9}" << true
        << "{\"category\":\"code\",\"dictations\":0,\"words\":12,\"sentences\":0,"
           "\"greetings\":0,\"signoffs\":0,\"lists\":0,\"vocabulary_hits\":0}";
    QTest::newRow("every counter, extra columns ignored")
        << "{\"user_id\":\"u\",\"category\":\"email\",\"dictations\":3,\"words\":40,"
           "\"sentences\":5,\"greetings\":2,\"signoffs\":1,\"lists\":0,\"vocabulary_hits\":4,"
           "\"updated_at\":\"2024-01-01T00:00:00Z\"}"
        << true
        << "{\"category\":\"email\",\"dictations\":3,\"words\":40,\"sentences\":5,"
           "\"greetings\":2,\"signoffs\":1,\"lists\":0,\"vocabulary_hits\":4}";
    // Cutting goes toward zero: -2.7 becomes -2, where rounding down would give -3. Negative
    // counts are kept, and a null counter reads as missing.
    QTest::newRow("negative fraction toward zero")
        << "{\"category\":\"ai\",\"lists\":-2.7,\"signoffs\":null}" << true
        << "{\"category\":\"ai\",\"dictations\":0,\"words\":0,\"sentences\":0,"
           "\"greetings\":0,\"signoffs\":0,\"lists\":-2,\"vocabulary_hits\":0}";
    // 9223372036854775807 is 2^63 - 1, the largest signed 64-bit number. One more, 2^63, and 2^64
    // - 1 must both stop there instead of wrapping round to a negative count.
    QTest::newRow("counters of 2^63 and more are the largest count")
        << "{\"category\":\"code\",\"words\":9223372036854775808,"
           "\"dictations\":18446744073709551615,\"lists\":9223372036854775807}"
        << true
        << "{\"category\":\"code\",\"dictations\":9223372036854775807,"
           "\"words\":9223372036854775807,\"sentences\":0,\"greetings\":0,\"signoffs\":0,"
           "\"lists\":9223372036854775807,\"vocabulary_hits\":0}";
    // The category is required and has no fallback. Without a known one there is no profile, and
    // this is told by an empty result, not an exception.
    QTest::newRow("no category") << "{\"words\":3}" << false << QString();
    QTest::newRow("unknown category") << "{\"category\":\"games\"}" << false << QString();
    QTest::newRow("category not text") << "{\"category\":1}" << false << QString();
    // Text is not converted, and one such counter refuses the whole profile, while a missing or
    // null one is just 0.
    QTest::newRow("counter as text")
        << "{\"category\":\"code\",\"words\":\"12\"}" << false << QString();
    QTest::newRow("not an object") << "\"code\"" << false << QString();
  }

  void styleProfileFromRow() {
    QFETCH(QString, row);
    QFETCH(bool, read);
    QFETCH(QString, rowAfter);
    const auto profile = StyleProfile::fromRow(Json::parse(row.toStdString()));
    QCOMPARE(profile.has_value(), read);
    if (profile) {
      QCOMPARE(dump(profile->toRow()), rowAfter);
      // Cut and capped counters must be stable: reading the written row again may not change them
      // further.
      QCOMPARE(StyleProfile::fromRow(profile->toRow()), profile);
    }
  }
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc file is included
// below because a class with Q_OBJECT in a .cpp file needs its generated code in the same unit.
QTEST_GUILESS_MAIN(AccountRecordsTest)
#include "account_records_test.moc"
