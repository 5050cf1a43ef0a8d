#include "auth_fixture.h"

#include "app/theme.h"
#include "core/backend/backend_provider.h"
#include "core/backend/supabase_backend.h"
#include "core/preferences_provider.h"
#include "features/pages/auth/sign_in_dialog.h"
#include "features/pages/dashboard/home_page.h"
#include "features/state/device/app_providers.h"
#include "features/state/history/history_store.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/shared_controls.h"
#include "support/contrast.h"
#include "support/log_capture.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <async/unawaited.h>
#include <preferences/preferences.h>

using namespace tavisor;
using namespace tavisor::testing;

namespace {

const QString kAda = QStringLiteral("ada@example.com");

// A service that fails every step in a way of the test's choosing.
class FailingService : public AuthService {
 public:
  std::function<void()> fail;
  int sends = 0;
  int verifies = 0;
  QString lastEmail;
  std::optional<AuthUser> currentUser() const override { return std::nullopt; }
  Stream<std::optional<AuthUser>> changes() const override { return {}; }
  QCoro::Task<void> sendCode(QString email, std::optional<int>, bool) override {
    ++sends;
    lastEmail = email;
    if (fail)
      fail();
    co_return;
  }
  QCoro::Task<void> verifyCode(QString, QString) override {
    ++verifies;
    if (fail)
      fail();
    co_return;
  }
  QCoro::Task<void> signOut() override { co_return; }
};

SignInDialogOptions manualTicks() {
  SignInDialogOptions options;
  options.tick = std::chrono::hours(1);  // the test ticks by hand
  return options;
}

}  // namespace

class SignInDialogTest : public QObject {
  Q_OBJECT

  std::unique_ptr<BackendPeer> peer_;
  ManualClock clock_;
  std::unique_ptr<QWidget> window_;

  SignInDialog* dialog() const { return window_->findChild<SignInDialog*>(); }
  template <typename W>
  W* part(const char* name) const {
    return dialog()->findChild<W*>(QString::fromLatin1(name));
  }
  PillButton* button(const char* name) const { return part<PillButton>(name); }
  QString errorText() const {
    auto* label = part<QLabel>("error");
    return label->isVisibleTo(dialog()) ? label->text() : QString();
  }
  void click(QAbstractButton* b) {
    QVERIFY(b->isVisibleTo(dialog()));
    QVERIFY(b->isEnabled());
    QTest::mouseClick(b, Qt::LeftButton);
  }
  void open(std::shared_ptr<AuthService> service, AuthMode mode) {
    unawaited(showAuthDialog(window_.get(), std::move(service), mode, manualTicks()),
              QStringLiteral("test"));
    QVERIFY(dialog());
  }
  // Opens the dialog in sign-in mode and sends a code to Ada.
  void toCodeStep(const std::shared_ptr<AuthService>& service) {
    open(service, AuthMode::signIn);
    QTest::keyClicks(part<QLineEdit>("email"), kAda);
    click(button("primary"));
    QTRY_COMPARE(dialog()->sentTo(), std::optional<QString>(kAda));
  }

  // What the window shows of a widget.
  QImage shot(QWidget* w) const {
    return window_->grab(QRect(w->mapTo(window_.get(), QPoint()), w->size())).toImage();
  }

  // The theme's change of colours, as the application makes it on the window.
  void applyTheme(const TavisorPalette& palette) {
    installTavisorPalette(window_.get(), palette);
    window_->setPalette(widgetPalette(palette));
  }

  // The window as the user sees it, in the light theme and, after a change of theme while
  // the dialog is open, in the dark one. Nothing is resized first.
  void screenshot(const QString& name) {
    QDir().mkpath(QStringLiteral("screenshots"));
    for (const auto& [look, palette] : {std::pair{"light", &TavisorPalette::light()},
                                        std::pair{"dark", &TavisorPalette::dark()}}) {
      applyTheme(*palette);
      QCoreApplication::processEvents();
      const QImage picture = window_->grab().toImage();
      QVERIFY(picture.save(
          QStringLiteral("screenshots/sign_in_%1_%2.png").arg(name, QString::fromLatin1(look))));
      checkLaidOutWhole();
      checkColours(picture, *palette);
    }
    applyTheme(TavisorPalette::light());
    QCoreApplication::processEvents();
  }

  // Every control shown has its whole height, inside the dialog, inside the window.
  void checkLaidOutWhole() {
    QVERIFY(window_->rect().contains(dialog()->geometry()));
    for (QWidget* w : dialog()->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(dialog()) || w->width() == 0)
        continue;
      const int wanted =
          w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->minimumSizeHint().height();
      QVERIFY2(w->height() >= wanted,
               qPrintable(w->objectName() + QLatin1Char(' ') + QString::number(w->height()) +
                          QLatin1Char('<') + QString::number(wanted)));
      const QRect box(w->mapTo(dialog(), QPoint()), w->size());
      QVERIFY2(dialog()->rect().contains(box), qPrintable(w->objectName()));
    }
  }

  // The texts stand out from the dialog's card: the card is the theme's, and the consent
  // line and the error read at 4.5:1 at least.
  void checkColours(const QImage& picture, const TavisorPalette& palette) {
    const QPoint corner = dialog()->mapTo(window_.get(), QPoint(dialog()->width() / 2, 6));
    QCOMPARE(picture.pixelColor(corner).rgb(), palette.card.rgb());
    for (const char* name : {"ageText", "error"}) {
      auto* label = part<QLabel>(name);
      if (!label->isVisibleTo(dialog()))
        continue;
      const QRect box(label->mapTo(window_.get(), QPoint()), label->size());
      QVERIFY2(strongestContrast(picture, box, palette.card) >= 4.5, name);
    }
  }

  static double strongestContrast(const QImage& picture, const QRect& box, const QColor& ground) {
    double best = 1;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x)
        best = std::max(best, contrastRatio(picture.pixelColor(x, y), ground));
    }
    return best;
  }

 private slots:
  void init() {
    peer_ = std::make_unique<BackendPeer>();
    QVERIFY(peer_->listen());
    clock_ = ManualClock();
    peer_->setClock(clock_.function());
    window_ = std::make_unique<QWidget>();
    window_->setAutoFillBackground(true);
    applyTheme(TavisorPalette::light());
    window_->resize(1080, 720);
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  void cleanup() {
    window_.reset();
    peer_.reset();
  }

  void addressRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "ada@example.com" << true;
    QTest::newRow("blanks around") << "  ada@example.com \t" << true;
    QTest::newRow("no dot after at") << "ada@example" << false;
    QTest::newRow("blank inside") << "ada lovelace@example.com" << false;
    QTest::newRow("two ats") << "ada@x@example.com" << false;
    QTest::newRow("empty") << "" << false;
  }
  void addressRules() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(SignInDialog::emailValid(text), valid);
  }

  void signsInWithTheCodeFromTheBackend() {
    const QString adaId = peer_->createUser(kAda);
    peer_->addUsage(adaId, clock_.now, 300, 400);
    SessionTestStore store;
    BackendConnection connection = connectTo(*peer_, store, clock_);

    // The home page behind the dialog, on the same services.
    QTemporaryDir folder;
    auto preferences = Preferences::inMemory();
    auto backend = std::make_shared<SupabaseBackend>(connection.client.get());
    ProviderScope scope(
        {preferencesProvider.overrideWithValue(preferences.get()),
         authServiceProvider.overrideWithValue(connection.authService),
         backendProvider.overrideWithValue(std::shared_ptr<TavisorBackend>(backend)),
         historyStoreProvider.overrideWithValue(
             std::make_shared<FileHistoryStore>(folder.filePath(QStringLiteral("history.json")))),
         clockProvider.overrideWithValue(Clock(clock_.function()))});
    std::unique_ptr<HomePage> home(new HomePage(scope));
    auto* layout = new QHBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(home.get());
    const auto figure = [&home](const char* label) {
      return home->insights()->tile(QString::fromLatin1(label))->figure()->text();
    };
    QCOMPARE(figure("Words dictated"), QStringLiteral("0 words"));

    open(connection.authService, AuthMode::signIn);
    DialogHost* host = DialogHost::of(window_.get());
    QCOMPARE(part<PaletteLabel>("heading")->text(), QStringLiteral("Sign in to Tavisor"));
    QCOMPARE(QApplication::focusWidget(), part<QLineEdit>("email"));

    // A malformed address cannot be sent; blanks around a good one are trimmed.
    QTest::keyClicks(part<QLineEdit>("email"), QStringLiteral("ada@example"));
    QVERIFY(!button("primary")->isEnabled());
    QTest::keyClick(part<QLineEdit>("email"), Qt::Key_Return);
    QVERIFY(peer_->lastCodeFor(kAda).isEmpty());
    part<QLineEdit>("email")->clear();
    QTest::keyClicks(part<QLineEdit>("email"), QStringLiteral("  ") + kAda + QStringLiteral(" "));
    screenshot(QStringLiteral("email_step"));
    click(button("primary"));
    QTRY_COMPARE(dialog()->sentTo(), std::optional<QString>(kAda));
    QCOMPARE(part<PaletteLabel>("heading")->text(), QStringLiteral("Check your email"));
    QCOMPARE(button("resend")->text(), QStringLiteral("Send a new code in 60s"));
    QVERIFY(!button("resend")->isEnabled());
    QCOMPARE(QApplication::focusWidget(), part<QLineEdit>("code"));
    screenshot(QStringLiteral("code_step_cooldown"));

    // A wrong code shows the service's text and keeps the digits.
    const QString code = peer_->lastCodeFor(kAda);
    QVERIFY(!code.isEmpty());
    const QString wrong =
        code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    QTest::keyClicks(part<QLineEdit>("code"), wrong);
    QTRY_COMPARE(errorText(),
                 QStringLiteral("That code is wrong or expired. Try again or get a new code."));
    QCOMPARE(part<QLineEdit>("code")->text(), wrong);
    QVERIFY(!dialog()->busy());
    screenshot(QStringLiteral("code_step_error"));

    // The cooldown counts down once a tick to "Send a new code".
    for (int i = 0; i < 59; ++i)
      dialog()->cooldownTick();
    QCOMPARE(button("resend")->text(), QStringLiteral("Send a new code in 1s"));
    dialog()->cooldownTick();
    QCOMPARE(button("resend")->text(), QStringLiteral("Send a new code"));
    QVERIFY(button("resend")->isEnabled());
    click(button("resend"));
    QTRY_COMPARE(dialog()->cooldown(), 60);
    const QString fresh = peer_->lastCodeFor(kAda);

    // Pasted digits with blanks keep the digits and verify without a press.
    part<QLineEdit>("code")->clear();
    part<QLineEdit>("code")->setFocus();
    part<QLineEdit>("code")->insert(fresh.left(3) + QStringLiteral(" ") + fresh.mid(3));
    QTRY_VERIFY(!dialog());
    QCOMPARE(host->depth(), 0);
    QVERIFY(connection.authService->currentUser().has_value());
    QCOMPARE(connection.authService->currentUser()->id, adaId);

    // The home page shows the account's own figures.
    QTRY_COMPARE(figure("Words dictated"), QStringLiteral("400 words"));
    QCOMPARE(figure("Total dictation time"), QStringLiteral("5 min"));
    QCOMPARE(figure("Average speaking speed"), QStringLiteral("80 WPM"));
    QCOMPARE(figure("Active days"), QStringLiteral("1 days"));
    QCOMPARE(figure("Current streak"), QStringLiteral("1 days"));
  }

  void unknownAccountOffersSignUp() {
    SessionTestStore store;
    BackendConnection connection = connectTo(*peer_, store, clock_);
    open(connection.authService, AuthMode::signIn);
    QTest::keyClicks(part<QLineEdit>("email"), kAda);
    QTest::keyClick(part<QLineEdit>("email"), Qt::Key_Return);
    QTRY_COMPARE(errorText(), kNoAccountMessage);
    QCOMPARE(dialog()->sentTo(), std::nullopt);
    QCOMPARE(dialog()->cooldown(), 0);  // a failed send starts no cooldown
    QVERIFY(button("createAccount")->isVisibleTo(dialog()));

    click(button("createAccount"));
    QCOMPARE(dialog()->mode(), AuthMode::signUp);
    QCOMPARE(errorText(), QString());
    QCOMPARE(part<QLineEdit>("email")->text(), kAda);
    QCOMPARE(part<PaletteLabel>("heading")->text(), QStringLiteral("Create your Tavisor account"));
    auto* age = part<QCheckBox>("age");
    QVERIFY(!age->isChecked());
    QVERIFY(!button("primary")->isEnabled());
    age->setFocus();
    QTest::keyClick(age, Qt::Key_Space);
    QVERIFY(button("primary")->isEnabled());
    click(button("primary"));
    QTRY_COMPARE(dialog()->sentTo(), std::optional<QString>(kAda));
    QTest::keyClicks(part<QLineEdit>("code"), peer_->lastCodeFor(kAda));
    QTRY_VERIFY(!dialog());
    QCOMPARE(connection.authService->currentUser()->email, kAda);
  }

  void switchingModesClearsTheStep() {
    auto service = std::make_shared<FailingService>();
    service->fail = [] { throw AuthFailure(QStringLiteral("Nope.")); };
    open(service, AuthMode::signIn);
    QTest::keyClicks(part<QLineEdit>("email"), kAda);
    QTest::keyClick(part<QLineEdit>("email"), Qt::Key_Return);
    QTRY_COMPARE(errorText(), QStringLiteral("Nope."));
    click(button("switchMode"));
    QCOMPARE(dialog()->mode(), AuthMode::signUp);
    QCOMPARE(errorText(), QString());
    part<QCheckBox>("age")->setChecked(true);
    click(button("switchMode"));
    QCOMPARE(dialog()->mode(), AuthMode::signIn);
    click(button("switchMode"));
    QVERIFY(!part<QCheckBox>("age")->isChecked());
    QCOMPARE(part<QLineEdit>("email")->text(), kAda);
  }

  void otherFailuresShowAGeneralTextAndResendGoesToTheSentAddress() {
    auto service = std::make_shared<FailingService>();
    toCodeStep(service);

    // The address field is not what a resend uses.
    part<QLineEdit>("email")->setText(QStringLiteral("other@example.com"));
    service->fail = [] { throw std::runtime_error("boom"); };
    for (int i = 0; i < 60; ++i)
      dialog()->cooldownTick();
    LogCapture logs;
    click(button("resend"));
    QTRY_COMPARE(errorText(), kSignInFailedMessage);
    QCOMPARE(service->lastEmail, kAda);
    QVERIFY(!dialog()->busy());
    QVERIFY(button("resend")->isEnabled());
    QVERIFY(button("changeEmail")->isEnabled());

    // Plain text: an address with markup is shown as typed in the error path.
    service->fail = [] { throw AuthFailure(QStringLiteral("<b>x</b>")); };
    click(button("resend"));
    QTRY_COMPARE(errorText(), QStringLiteral("<b>x</b>"));
    QCOMPARE(part<QLabel>("error")->textFormat(), Qt::PlainText);
  }

  void signUpWithTheKeyboardAlone() {
    auto service = std::make_shared<FailingService>();
    open(service, AuthMode::signUp);
    QCOMPARE(QApplication::focusWidget(), part<QLineEdit>("email"));
    QTest::keyClicks(QApplication::focusWidget(), kAda);
    const auto tabTo = [](QWidget* target) {
      for (int i = 0; i < 12 && QApplication::focusWidget() != target; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      return QApplication::focusWidget() == target;
    };
    // Every control of the step is on the way round, the field again at its end.
    QStringList visited;
    do {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited << QApplication::focusWidget()->objectName();
    } while (QApplication::focusWidget() != part<QLineEdit>("email") && visited.size() < 12);
    for (const char* name : {"age", "switchMode", "cancel"})
      QVERIFY2(visited.contains(QString::fromLatin1(name)), qPrintable(visited.join(' ')));
    QVERIFY(!visited.contains(QStringLiteral("primary")));  // not until the age is confirmed

    QVERIFY(tabTo(part<QCheckBox>("age")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(part<QCheckBox>("age")->isChecked());
    QVERIFY(tabTo(button("primary")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(dialog()->sentTo(), std::optional<QString>(kAda));
    QCOMPARE(service->sends, 1);
    QCOMPARE(QApplication::focusWidget(), part<QLineEdit>("code"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("123456"));
    QTRY_VERIFY(!dialog());
  }

  void signUpShowsTheConsentWholeWithoutAResize() {
    auto service = std::make_shared<FailingService>();
    service->fail = [] { throw NoAccountFailure(); };
    open(service, AuthMode::signIn);
    QTest::keyClicks(part<QLineEdit>("email"), kAda);
    QTest::keyClick(part<QLineEdit>("email"), Qt::Key_Return);
    QTRY_COMPARE(errorText(), kNoAccountMessage);
    QCoreApplication::processEvents();
    screenshot(QStringLiteral("no_account"));
    click(button("createAccount"));
    QCoreApplication::processEvents();
    QVERIFY(part<QLabel>("ageText")->isVisibleTo(dialog()));
    screenshot(QStringLiteral("sign_up"));
  }

  void theCodeFieldHoldsSixDigits() {
    auto service = std::make_shared<FailingService>();
    toCodeStep(service);
    auto* code = part<QLineEdit>("code");
    QCOMPARE(QApplication::focusWidget(), code);

    // Empty and focused, the field shows its six dots.
    QCoreApplication::processEvents();
    const QImage empty = shot(code);
    const QColor ground = empty.pixelColor(code->width() / 2, 4);
    int ink = 0;
    for (int x = code->width() / 4; x < code->width() * 3 / 4; ++x) {
      if (std::abs(x - code->width() / 2) < 6)
        continue;  // the text cursor
      for (int y = code->height() / 4; y < code->height() * 3 / 4; ++y)
        ink += std::abs(empty.pixelColor(x, y).lightness() - ground.lightness()) > 40;
    }
    QVERIFY2(ink > 30, qPrintable(QString::number(ink)));
    QCOMPARE(code->placeholderText(), QString(6, QChar(0x00B7)));

    service->fail = [] { throw AuthFailure(QStringLiteral("Wrong code.")); };
    QTest::keyClicks(code, QStringLiteral("123456"));
    QTRY_COMPARE(errorText(), QStringLiteral("Wrong code."));
    QCOMPARE(service->verifies, 1);
    // A seventh digit is refused wherever the cursor stands: nothing shifts, nothing is
    // verified again.
    for (int at : {6, 2, 0}) {
      code->setCursorPosition(at);
      QTest::keyClick(code, Qt::Key_9);
      QCOMPARE(code->text(), QStringLiteral("123456"));
      QCOMPARE(code->cursorPosition(), at);
    }
    code->setSelection(0, 6);
    code->insert(QStringLiteral("1234567"));
    QCOMPARE(code->text(), QStringLiteral("123456"));
    QCoreApplication::processEvents();
    QCOMPARE(service->verifies, 1);
    // After an edit the six digits are verified again.
    code->setCursorPosition(6);
    QTest::keyClick(code, Qt::Key_Backspace);
    QTest::keyClick(code, Qt::Key_7);
    QTRY_COMPARE(service->verifies, 2);
    QCOMPARE(code->text(), QStringLiteral("123457"));
  }

  void theFieldsTakeTheSharedLook() {
    auto service = std::make_shared<FailingService>();
    open(service, AuthMode::signUp);
    QCoreApplication::processEvents();
    const TavisorPalette& p = TavisorPalette::light();
    const auto isAccent = [&p](const QColor& c) {
      return std::abs(c.red() - p.accent.red()) < 40 &&
             std::abs(c.green() - p.accent.green()) < 40 &&
             std::abs(c.blue() - p.accent.blue()) < 40;
    };
    const auto accentOnEdge = [this, &isAccent](QWidget* w) {
      const QImage image = shot(w);
      int count = 0;
      for (int x = 0; x < image.width(); ++x)
        count +=
            isAccent(image.pixelColor(x, 1)) + isAccent(image.pixelColor(x, image.height() - 2));
      return count;
    };
    auto* email = part<QLineEdit>("email");
    QCOMPARE(QApplication::focusWidget(), email);
    // Rounded: the corner shows the card; the field's own fill is the window colour.
    const QImage field = shot(email);
    QCOMPARE(field.pixelColor(0, 0).rgb(), p.card.rgb());
    QCOMPARE(field.pixelColor(email->width() / 2, email->height() - 5).rgb(), p.window.rgb());
    // The focus ring while typing goes there.
    QVERIFY(accentOnEdge(email) > email->width());
    // The check box: a rounded box, with the ring when reached by the keyboard.
    auto* age = part<QCheckBox>("age");
    QTest::keyClick(email, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), age);
    QVERIFY(accentOnEdge(age) > 10);
    QVERIFY(accentOnEdge(email) < email->width() / 4);
    screenshot(QStringLiteral("sign_up_focus"));
  }

  void withoutAServiceOnlyCancel() {
    open(nullptr, AuthMode::signIn);
    QVERIFY(!button("primary")->isVisibleTo(dialog()));
    QVERIFY(!part<QLineEdit>("email")->isVisibleTo(dialog()));
    QVERIFY(button("cancel")->isVisibleTo(dialog()));
    // The barrier does not close it; Escape does, as Cancel.
    DialogHost* host = DialogHost::of(window_.get());
    QTest::mouseClick(host, Qt::LeftButton, {}, QPoint(3, 3));
    QVERIFY(dialog());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog());
  }
};

QTEST_MAIN(SignInDialogTest)
#include "sign_in_dialog_test.moc"
