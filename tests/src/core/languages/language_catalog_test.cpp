// The built-in catalog of languages to translate into.

#include "core/languages/language_catalog.h"

#include <QtTest>

using namespace tavisor;

class LanguageCatalogTest : public QObject {
  Q_OBJECT

 private slots:
  // QStringList compares by position, so a swapped, added or missing code fails as surely as a
  // wrong one.
  void catalogHoldsTwentyLanguagesInOrder() {
    QStringList codes;
    for (const LanguageInfo& info : languageCatalog())
      codes << info.code();
    QCOMPARE(codes,
             QStringList({"en", "zh-TW", "zh-CN", "ja", "ko", "id", "ms", "th", "vi", "tl",
                          "hi", "es",    "fr",    "de", "it", "pt", "nl", "ru", "tr", "ar"}));
  }

  // The label puts the native name first and the English one in brackets, but shows a single name
  // where the two are equal, as for "en" and "tl".
  void languagesAreLabelledAndLookedUp_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("label");
    QTest::newRow("same names") << "en"
                                << "English"
                                << "English";
    QTest::newRow("Filipino is its own name") << "tl"
                                              << "Filipino"
                                              << "Filipino";
    QTest::newRow("native first") << "es"
                                  << "Spanish"
                                  << "Español (Spanish)";
    QTest::newRow("Taiwan") << "zh-TW"
                            << "Traditional Chinese (Taiwan)"
                            << "繁體中文 (Traditional Chinese (Taiwan))";
    QTest::newRow("right to left") << "ar"
                                   << "Arabic"
                                   << "العربية (Arabic)";
    // A code the catalog lacks still yields a usable entry: the code itself stands in for both the
    // English name and the label.
    QTest::newRow("unknown code") << "sv"
                                  << "sv"
                                  << "sv";
    // Lookup compares codes exactly, so "ES" does not find "es" and takes the same path as an
    // unknown code.
    QTest::newRow("case counts") << "ES"
                                 << "ES"
                                 << "ES";
    // The empty code follows the unknown-code rule too, giving empty names and no stray brackets.
    QTest::newRow("empty code") << ""
                                << ""
                                << "";
  }
  void languagesAreLabelledAndLookedUp() {
    QFETCH(QString, code);
    QFETCH(QString, english);
    QFETCH(QString, label);
    const LanguageInfo info = languageFor(code);
    QCOMPARE(info.code(), code);
    QCOMPARE(info.english(), english);
    QCOMPARE(info.label(), label);
  }
};

QTEST_APPLESS_MAIN(LanguageCatalogTest)
#include "language_catalog_test.moc"
