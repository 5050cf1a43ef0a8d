/*
 * Checks where dictated text ends up: in this program's own focused field when that can take it,
 * or else with the paste platform. A fake platform, installed anew for each row, records what it
 * is given. The first test shows a real window, prepares a field, delivers the text and compares
 * both the field and the record. The second has no window and checks that the outcome of the
 * paste, a thrown error included, comes back as the result.
 */
#include "features/state/dictation/delivery.h"

#include "dictation_fakes.h"

#include <async/wait.h>
#include <tavisor_paste/tavisor_paste.h>

#include <QIntValidator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace tavisor;
using namespace tavisor::testing;

namespace {

enum class Field { line, text, plain, button };

// The fields are children of widget, which deletes them when the window goes out of scope at the
// end of a row, so the raw pointers must not be used beyond that.
struct Window {
  Window() {
    auto* layout = new QVBoxLayout(&widget);
    line = new QLineEdit(&widget);
    text = new QTextEdit(&widget);
    plain = new QPlainTextEdit(&widget);
    button = new QPushButton(QStringLiteral("Go"), &widget);
    for (QWidget* w : {static_cast<QWidget*>(line), static_cast<QWidget*>(text),
                       static_cast<QWidget*>(plain), static_cast<QWidget*>(button)}) {
      layout->addWidget(w);
    }
    widget.show();
    widget.activateWindow();
  }

  QWidget* field(Field f) const {
    switch (f) {
      case Field::line:
        return line;
      case Field::text:
        return text;
      case Field::plain:
        return plain;
      case Field::button:
        return button;
    }
    return nullptr;
  }

  QString contents(Field f) const {
    switch (f) {
      case Field::line:
        return line->text();
      case Field::text:
        return text->toPlainText();
      case Field::plain:
        return plain->toPlainText();
      case Field::button:
        return {};
    }
    return {};
  }

  QWidget widget;
  QLineEdit* line;
  QTextEdit* text;
  QPlainTextEdit* plain;
  QPushButton* button;
};

// How a row prepares its field before the dictation arrives.
enum class Setup { none, readOnly, maxLength, digitsOnly, inputMask };

// Brings a field to its starting state through direct setters. The start and length count
// characters from the beginning of the initial text, and a length of 0 means a bare caret. The
// button has no text to set and only takes the focus.
void prepare(Window& w, Field f, const QString& initial, int start, int length, Setup setup) {
  if (f == Field::line) {
    if (setup == Setup::inputMask)
      w.line->setInputMask(QStringLiteral("99999"));
    if (setup == Setup::digitsOnly)
      w.line->setValidator(new QIntValidator(0, 99999, w.line));
    w.line->setText(initial);
    // Set after the text and leaves room for two more characters: hello world has 11, so the limit
    // is 13 and the 9 characters dictated in that row do not fit.
    if (setup == Setup::maxLength)
      w.line->setMaxLength(int(initial.size()) + 2);
    w.line->setReadOnly(setup == Setup::readOnly);
    if (length > 0)
      w.line->setSelection(start, length);
    else
      w.line->setCursorPosition(start);
  } else if (f == Field::text || f == Field::plain) {
    // Generic because the two edits offer the same calls but share no base class that has them.
    auto apply = [&](auto* edit) {
      edit->setPlainText(initial);
      // This is a copy, so the change takes effect only once setTextCursor hands it back. The
      // first setPosition places the anchor and the second stretches the selection from it; with a
      // length of 0 both fall together and nothing is selected.
      QTextCursor cursor = edit->textCursor();
      cursor.setPosition(start);
      cursor.setPosition(start + length, QTextCursor::KeepAnchor);
      edit->setTextCursor(cursor);
      edit->setReadOnly(setup == Setup::readOnly);
    };
    if (f == Field::text)
      apply(w.text);
    else
      apply(w.plain);
  }
  w.field(f)->setFocus();
}

}  // namespace

Q_DECLARE_METATYPE(Field)
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(std::optional<tavisor::PasteFailure>)
Q_DECLARE_METATYPE(tavisor::PasteResult)

class DeliveryTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every row, so the record of pasted texts starts empty and no failure setting
  // carries over.
  void init() {
    paste_ = std::make_shared<FakePastePlatform>();
    TavisorPastePlatform::setInstance(paste_);
  }
  void cleanup() { TavisorPastePlatform::setInstance(nullptr); }

  // The after column is the whole expected content of the field, and pasted says whether the paste
  // platform had to take the text instead. Where it did, the field must be left as it was.
  void typesIntoTheOwnFieldOrPastes_data() {
    QTest::addColumn<bool>("windowFocused");
    QTest::addColumn<Field>("field");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("dictated");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("pasted");

    const QString hello = QStringLiteral("hello world");
    QTest::newRow("selection over the first word")
        << true << Field::line << Setup::none << hello << 0 << 5 << QStringLiteral("Hi")
        << QStringLiteral("Hi world") << false;
    QTest::newRow("caret in the middle")
        << true << Field::line << Setup::none << hello << 5 << 0 << QStringLiteral(",")
        << QStringLiteral("hello, world") << false;
    QTest::newRow("empty field") << true << Field::line << Setup::none << QString() << 0 << 0
                                 << QStringLiteral("Dear Sam,") << QStringLiteral("Dear Sam,")
                                 << false;
    QTest::newRow("rich text edit, selection")
        << true << Field::text << Setup::none << hello << 6 << 5 << QStringLiteral("there")
        << QStringLiteral("hello there") << false;
    QTest::newRow("plain text edit, caret at the end")
        << true << Field::plain << Setup::none << hello << 11 << 0 << QStringLiteral("!")
        << QStringLiteral("hello world!") << false;
    QTest::newRow("read-only line") << true << Field::line << Setup::readOnly << hello << 5 << 0
                                    << QStringLiteral("x") << hello << true;
    QTest::newRow("read-only text edit") << true << Field::text << Setup::readOnly << hello << 5
                                         << 0 << QStringLiteral("x") << hello << true;
    // 11 + 9 characters exceed the limit of 13. The field must not keep a cut-off part; the full
    // text goes to the paste platform.
    QTest::newRow("longer than the field takes")
        << true << Field::line << Setup::maxLength << hello << 11 << 0
        << QStringLiteral(" and more") << hello << true;
    QTest::newRow("refused by the validator")
        << true << Field::line << Setup::digitsOnly << QStringLiteral("12") << 2 << 0
        << QStringLiteral("three") << QStringLiteral("12") << true;
    QTest::newRow("refused by the input mask")
        << true << Field::line << Setup::inputMask << QStringLiteral("12") << 2 << 0
        << QStringLiteral("ab") << QStringLiteral("12") << true;
    QTest::newRow("no text field has the focus")
        << true << Field::button << Setup::none << QString() << 0 << 0 << QStringLiteral("hi")
        << QString() << true;
    // The line still gets the keyboard focus here; the platform's answer that the window is not
    // focused is enough to send the text to pasting.
    QTest::newRow("the window is not focused") << false << Field::line << Setup::none << hello << 0
                                               << 0 << QStringLiteral("Hi ") << hello << true;
  }
  void typesIntoTheOwnFieldOrPastes() {
    QFETCH(bool, windowFocused);
    QFETCH(Field, field);
    QFETCH(Setup, setup);
    QFETCH(QString, initial);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(QString, dictated);
    QFETCH(QString, after);
    QFETCH(bool, pasted);

    Window window;
    // A field has the focus only in an active window, so this wait comes before the field is
    // prepared.
    QVERIFY(QTest::qWaitForWindowActive(&window.widget));
    prepare(window, field, initial, start, length, setup);
    // The line sends textEdited for edits made as a user would, but not for setText, so the spy
    // tells typing from a replaced text.
    QSignalSpy edited(window.line, &QLineEdit::textEdited);
    auto platform = std::make_shared<DictationPlatform>();
    platform->windowFocused = windowFocused;

    const PasteResult result = tavisor::waitFor(deliverText(platform, dictated));

    QCOMPARE(result, PasteResult::success());
    QCOMPARE(window.contents(field), after);
    QCOMPARE(paste_->pasted, pasted ? QStringList{dictated} : QStringList{});
    if (field == Field::line && !pasted) {
      // A keyboard edit: the field's listeners hear it as typing.
      QCOMPARE(edited.count(), 1);
      QCOMPARE(edited.first().first().toString(), after);
    }
  }

  void passesThePasteOutcomeOn_data() {
    QTest::addColumn<std::optional<PasteFailure>>("failure");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<PasteResult>("result");
    QTest::newRow("pasted") << std::optional<PasteFailure>() << false << PasteResult::success();
    QTest::newRow("accessibility denied")
        << std::optional<PasteFailure>(PasteFailure::accessibilityDenied) << false
        << PasteResult(PasteFailure::accessibilityDenied);
    QTest::newRow("the call itself failed")
        << std::optional<PasteFailure>() << true << PasteResult(PasteFailure::unknown);
  }
  void passesThePasteOutcomeOn() {
    QFETCH(std::optional<PasteFailure>, failure);
    QFETCH(bool, throws);
    QFETCH(PasteResult, result);
    paste_->failure = failure;
    paste_->throws = throws;
    auto platform = std::make_shared<DictationPlatform>();
    platform->failWindowFocused = true;  // counts as not focused

    QCOMPARE(tavisor::waitFor(deliverText(platform, QStringLiteral("text"))), result);
    // The fake records the text even when it reports a failure or throws, so every row must show
    // exactly one attempt and no retry.
    QCOMPARE(paste_->pasted, QStringList{QStringLiteral("text")});
    QCOMPARE(paste_->restoreAfter, std::chrono::milliseconds(300));
  }

 private:
  std::shared_ptr<FakePastePlatform> paste_;
};

// Real widgets need the full application, so the guiless main would not do here.
QTEST_MAIN(DeliveryTest)
#include "delivery_test.moc"
