#include "features/pages/auth/sign_in_dialog.h"

#include "core/logging.h"
#include "features/state/auth/auth_providers.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/shared_controls.h"

#include <async/failure.h>
#include <async/unawaited.h>
#include <state/provider_scope.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("auth");

QColor errorColor(const TavisorPalette& p) {
  return p.window.lightness() < 128 ? QColor(0xFF, 0x85, 0x85) : QColor(0xC6, 0x28, 0x28);
}

}  // namespace

bool SignInDialog::emailValid(const QString& text) {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[^@\\s]+@[^@\\s]+\\.[^@\\s]+")));
  return pattern.match(text.trimmed()).hasMatch();
}

bool SignInDialog::codeValid(const QString& text) {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("\\d{6}")));
  return pattern.match(text).hasMatch();
}

SignInDialog::SignInDialog(std::shared_ptr<AuthService> service, AuthMode mode,
                           SignInDialogOptions options, QWidget* parent)
    : QWidget(parent), service_(std::move(service)), options_(std::move(options)), mode_(mode) {
  setObjectName(QStringLiteral("SignInDialog"));
  setFixedWidth(380 + 2 * 28);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 24);
  column->setSpacing(14);

  column->addWidget(new ProductMark(52, this), 0, Qt::AlignHCenter);
  heading_ = new PaletteLabel(QString(), &TavisorPalette::foreground, uiFont(22, 700), this);
  heading_->setAlignment(Qt::AlignHCenter);
  heading_->setObjectName(QStringLiteral("heading"));
  column->addWidget(heading_);

  unavailable_ = new PaletteLabel(QStringLiteral("Sign-in is not available in this build."),
                                  &TavisorPalette::muted, uiFont(14), this);
  unavailable_->setWordWrap(true);
  column->addWidget(unavailable_);

  // The e-mail step.
  emailStep_ = new QWidget(this);
  auto* emailColumn = new QVBoxLayout(emailStep_);
  emailColumn->setContentsMargins(0, 0, 0, 0);
  emailColumn->setSpacing(10);
  emailIntro_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(14), emailStep_);
  emailIntro_->setWordWrap(true);
  emailColumn->addWidget(emailIntro_);
  auto* emailLabel = new PaletteLabel(QStringLiteral("Email"), &TavisorPalette::foreground,
                                      uiFont(13, 600), emailStep_);
  emailColumn->addWidget(emailLabel);
  emailField_ = new TavisorLineEdit(emailStep_);
  emailField_->setObjectName(QStringLiteral("email"));
  emailField_->setFont(uiFont(15));
  emailField_->setMinimumHeight(40);
  emailField_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
  emailField_->setAccessibleName(QStringLiteral("Email"));
  emailLabel->setBuddy(emailField_);
  emailColumn->addWidget(emailField_);
  connect(emailField_, &QLineEdit::textChanged, this, &SignInDialog::refresh);
  connect(emailField_, &QLineEdit::returnPressed, this, [this] {
    if (sendCondition() && !busy_)
      send(emailField_->text().trimmed());
  });

  ageRow_ = new QWidget(emailStep_);
  auto* ageLayout = new QHBoxLayout(ageRow_);
  ageLayout->setContentsMargins(0, 0, 0, 0);
  ageBox_ = new TavisorCheckBox(ageRow_);
  ageBox_->setObjectName(QStringLiteral("age"));
  ageBox_->setAccessibleName(QStringLiteral("I am 16 or older"));
  ageText_ = new QLabel(ageRow_);
  ageText_->setObjectName(QStringLiteral("ageText"));
  ageText_->setWordWrap(true);
  ageText_->setTextFormat(Qt::RichText);
  ageText_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  ageText_->setFont(uiFont(13.5));
  ageText_->installEventFilter(this);
  connect(ageText_, &QLabel::linkActivated, this,
          [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
  ageLayout->addWidget(ageBox_, 0, Qt::AlignTop);
  ageLayout->addWidget(ageText_, 1);
  connect(ageBox_, &QCheckBox::toggled, this, [this](bool on) {
    ageAccepted_ = on;
    refresh();
  });
  emailColumn->addWidget(ageRow_);
  column->addWidget(emailStep_);

  // The code step.
  codeStep_ = new QWidget(this);
  auto* codeColumn = new QVBoxLayout(codeStep_);
  codeColumn->setContentsMargins(0, 0, 0, 0);
  codeColumn->setSpacing(10);
  codeIntro_ = new QLabel(codeStep_);
  codeIntro_->setTextFormat(Qt::RichText);
  codeIntro_->setWordWrap(true);
  codeIntro_->setFont(uiFont(14));
  codeColumn->addWidget(codeIntro_);
  codeField_ = new TavisorLineEdit(codeStep_);
  codeField_->setObjectName(QStringLiteral("code"));
  codeField_->setAlignment(Qt::AlignCenter);
  codeField_->setFont(uiFont(28, 600, 8));
  codeField_->setMinimumHeight(56);
  codeField_->setPlaceholderText(QString(6, QChar(0x00B7)));
  codeField_->setInputMethodHints(Qt::ImhDigitsOnly);
  codeField_->setAccessibleName(QStringLiteral("Code"));
  connect(codeField_, &QLineEdit::textChanged, this, &SignInDialog::onCodeEdited);
  codeColumn->addWidget(codeField_);
  auto* codeButtons = new QHBoxLayout;
  changeEmail_ = new PillButton(QStringLiteral("Change email"), [this] {
    sentTo_.reset();
    errorMessage_.reset();
    offerSignUp_ = false;
    refresh();
    emailField_->setFocus(Qt::OtherFocusReason);
  });
  changeEmail_->setObjectName(QStringLiteral("changeEmail"));
  resend_ = new PillButton(QStringLiteral("Send a new code"), [this] {
    if (sentTo_)
      send(*sentTo_);
  });
  resend_->setObjectName(QStringLiteral("resend"));
  codeButtons->addWidget(changeEmail_);
  codeButtons->addStretch(1);
  codeButtons->addWidget(resend_);
  codeColumn->addLayout(codeButtons);
  column->addWidget(codeStep_);

  // Errors, then the mode switch and the actions.
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("error"));
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->setFont(uiFont(13.5, 500));
  column->addWidget(error_);
  createAccount_ =
      new PillButton(QStringLiteral("Create an account"), [this] { setMode(AuthMode::signUp); });
  createAccount_->setObjectName(QStringLiteral("createAccount"));
  column->addWidget(createAccount_, 0, Qt::AlignLeft);

  auto* switchRow = new QHBoxLayout;
  switchText_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(13.5), this);
  switchButton_ = new PillButton(QString(), [this] {
    setMode(mode_ == AuthMode::signIn ? AuthMode::signUp : AuthMode::signIn);
  });
  switchButton_->setObjectName(QStringLiteral("switchMode"));
  switchRow->addWidget(switchText_);
  switchRow->addWidget(switchButton_);
  switchRow->addStretch(1);
  column->addLayout(switchRow);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  cancel_ = new PillButton(QStringLiteral("Cancel"), [this] { emit finished(); });
  cancel_->setObjectName(QStringLiteral("cancel"));
  primary_ = new PillButton(
      QString(),
      [this] {
        if (sentTo_)
          verify();
        else
          send(emailField_->text().trimmed());
      },
      std::nullopt, true);
  primary_->setObjectName(QStringLiteral("primary"));
  actions->addWidget(cancel_);
  actions->addWidget(primary_);
  column->addLayout(actions);

  cooldownTimer_.setInterval(options_.tick);
  connect(&cooldownTimer_, &QTimer::timeout, this, &SignInDialog::cooldownTick);
  refresh();
  setFocusProxy(service_ ? static_cast<QWidget*>(emailField_) : cancel_);
}

SignInDialog::~SignInDialog() {
  cooldownTimer_.stop();
}

bool SignInDialog::sendCondition() const {
  return emailValid(emailField_->text()) && (mode_ == AuthMode::signIn || ageAccepted_);
}

void SignInDialog::refresh() {
  const bool available = service_ != nullptr;
  const bool codeStep = available && sentTo_.has_value();
  const bool signUp = mode_ == AuthMode::signUp;
  heading_->setText(codeStep ? QStringLiteral("Check your email")
                    : signUp ? QStringLiteral("Create your Tavisor account")
                             : QStringLiteral("Sign in to Tavisor"));
  unavailable_->setVisible(!available);
  emailStep_->setVisible(available && !codeStep);
  codeStep_->setVisible(codeStep);

  emailIntro_->setText(signUp
                           ? QStringLiteral("Enter your email. We will send you a 6-digit "
                                            "code. No password needed.")
                           : QStringLiteral("Enter your email. We will send you a 6-digit code."));
  emailField_->setEnabled(!busy_);
  ageRow_->setVisible(signUp);
  ageRow_->setEnabled(!busy_);
  {
    const QSignalBlocker block(ageBox_);
    ageBox_->setChecked(ageAccepted_);
  }
  const TavisorPalette& p = tavisorPalette(this);
  const QString accent = p.accentText.name();
  const QUrl terms = options_.website.resolved(QUrl(QStringLiteral("/en/terms")));
  const QUrl privacy = options_.website.resolved(QUrl(QStringLiteral("/en/privacy")));
  const QString link =
      QStringLiteral("<a href=\"%1\" style=\"color:%2;text-decoration:underline\">%3</a>");
  ageText_->setText(
      QStringLiteral(
          "<span style=\"color:%1\">I am 16 or older and I agree to the %2 and %3.</span>")
          .arg(p.foreground.name(),
               link.arg(terms.toString(QUrl::FullyEncoded).toHtmlEscaped(), accent,
                        QStringLiteral("Terms and Conditions")),
               link.arg(privacy.toString(QUrl::FullyEncoded).toHtmlEscaped(), accent,
                        QStringLiteral("Privacy Policy"))));

  switchText_->setText(signUp ? QStringLiteral("Already have an account?")
                              : QStringLiteral("New to Tavisor?"));
  switchButton_->setText(signUp ? QStringLiteral("Sign in") : QStringLiteral("Sign up"));
  switchButton_->setEnabled(!busy_);
  switchButton_->updateGeometry();
  switchText_->setVisible(available && !codeStep);
  switchButton_->setVisible(available && !codeStep);

  if (sentTo_) {
    codeIntro_->setText(QStringLiteral("<span style=\"color:%1\">Enter the 6-digit code we sent "
                                       "to <b>%2</b>.</span>")
                            .arg(p.muted.name(), sentTo_->toHtmlEscaped()));
  }
  codeField_->setEnabled(!busy_);
  changeEmail_->setEnabled(!busy_);
  resend_->setText(cooldown_ > 0 ? QStringLiteral("Send a new code in %1s").arg(cooldown_)
                                 : QStringLiteral("Send a new code"));
  resend_->setEnabled(cooldown_ == 0 && !busy_);
  resend_->updateGeometry();

  error_->setVisible(available && errorMessage_.has_value());
  error_->setText(errorMessage_.value_or(QString()));
  QPalette ep = error_->palette();
  ep.setColor(QPalette::WindowText, errorColor(p));
  error_->setPalette(ep);
  createAccount_->setVisible(available && errorMessage_ && offerSignUp_);
  createAccount_->setEnabled(!busy_);

  primary_->setVisible(available);
  const QString label =
      busy_      ? QStringLiteral("\u2026")
      : codeStep ? (signUp ? QStringLiteral("Create account") : QStringLiteral("Sign in"))
                 : QStringLiteral("Send code");
  primary_->setText(label);
  primary_->setAccessibleName(busy_ ? QStringLiteral("Working") : label);
  primary_->setEnabled(!busy_ && (codeStep ? codeValid(codeField_->text()) : sendCondition()));
  primary_->updateGeometry();
  update();
}

void SignInDialog::setMode(AuthMode mode) {
  mode_ = mode;
  errorMessage_.reset();
  offerSignUp_ = false;
  sentTo_.reset();
  ageAccepted_ = false;
  refresh();
  emailField_->setFocus(Qt::OtherFocusReason);
}

void SignInDialog::setCodeText(const QString& digits, int cursor) {
  filtering_ = true;
  codeField_->setText(digits);
  codeField_->setCursorPosition(std::clamp(cursor, 0, int(digits.size())));
  filtering_ = false;
}

void SignInDialog::onCodeEdited() {
  if (filtering_)
    return;
  // Digits only: pasted blanks and letters are dropped.
  const QString text = codeField_->text();
  QString digits;
  for (QChar c : text) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
      digits += c;
  }
  if (digits.size() > kCodeLength) {
    // A full field takes no more: what it held stays as it was, the cursor where it stood.
    const int grown = int(text.size() - code_.size());
    setCodeText(code_, codeField_->cursorPosition() - grown);
    return;
  }
  if (digits != text)
    setCodeText(digits, int(digits.size()));
  if (digits == code_)
    return;  // only dropped characters: nothing to verify again
  code_ = digits;
  refresh();
  if (codeValid(digits) && !busy_)
    verify();
}

void SignInDialog::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (!primary_)
    return;  // still being made
  // The window's theme (and, once shown in it, the window itself) decides the colours of
  // the texts styled here.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
    refresh();
}

QCoro::Task<> SignInDialog::run(std::function<QCoro::Task<>()> request,
                                std::function<void()> onSuccess) {
  if (!service_)
    co_return;
  QPointer<SignInDialog> self(this);
  // Fields are disabled while busy, which takes their focus; it comes back afterwards.
  QPointer<QWidget> focused = QApplication::focusWidget();
  busy_ = true;
  errorMessage_.reset();
  offerSignUp_ = false;
  refresh();
  bool ok = false;
  std::optional<QString> message;
  bool noAccount = false;
  try {
    co_await request();
    ok = true;
  } catch (const NoAccountFailure& failure) {
    message = failure.message();
    noAccount = true;
  } catch (const AuthFailure& failure) {
    message = failure.message();
  } catch (const std::exception& error) {
    // Not a failure the service describes: the dialog stays usable with a general text.
    logWarn(kTag, QStringLiteral("sign-in step failed: %1").arg(typeNameOf(error)));
    message = kSignInFailedMessage;
  }
  if (!self)
    co_return;
  busy_ = false;
  errorMessage_ = message;
  offerSignUp_ = noAccount;
  refresh();
  if (focused && isAncestorOf(focused) && focused->isVisibleTo(this))
    focused->setFocus(Qt::OtherFocusReason);
  if (ok && onSuccess)
    onSuccess();
}

void SignInDialog::send(const QString& email) {
  const std::optional<int> age = mode_ == AuthMode::signUp ? std::optional<int>(16) : std::nullopt;
  const bool signUp = mode_ == AuthMode::signUp;
  std::shared_ptr<AuthService> service = service_;
  unawaited(run([service, email, age,
                 signUp]() -> QCoro::Task<> { co_await service->sendCode(email, age, signUp); },
                [this, email] {
                  const bool entering = !sentTo_;
                  sentTo_ = email;
                  setCodeText(QString(), 0);
                  code_.clear();
                  startCooldown();
                  refresh();
                  if (entering)
                    codeField_->setFocus(Qt::OtherFocusReason);
                }),
            kTag);
}

void SignInDialog::verify() {
  if (!sentTo_)
    return;
  std::shared_ptr<AuthService> service = service_;
  const QString code = codeField_->text();
  const QString email = *sentTo_;
  unawaited(
      run([service, code, email]() -> QCoro::Task<> { co_await service->verifyCode(code, email); },
          [this] { emit finished(); }),
      kTag);
}

void SignInDialog::startCooldown() {
  cooldownTimer_.stop();
  cooldown_ = 60;
  cooldownTimer_.start();
}

void SignInDialog::cooldownTick() {
  if (cooldown_ > 0)
    --cooldown_;
  if (cooldown_ == 0)
    cooldownTimer_.stop();
  refresh();
}

bool SignInDialog::eventFilter(QObject* watched, QEvent* event) {
  // A click on the confirmation's text, outside its links, toggles it.
  if (watched == ageText_ && event->type() == QEvent::MouseButtonRelease && ageText_->isEnabled() &&
      !ageText_->hasSelectedText()) {
    QTimer::singleShot(0, this, [this, before = ageAccepted_] {
      if (ageAccepted_ == before && ageRow_->isEnabled())
        ageBox_->setChecked(!ageAccepted_);
    });
  }
  return QWidget::eventFilter(watched, event);
}

void SignInDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tavisorPalette(this).card);
  painter.drawRoundedRect(QRectF(rect()), 20, 20);
}

QCoro::Task<> showAuthDialog(QWidget* context, std::shared_ptr<AuthService> service, AuthMode mode,
                             SignInDialogOptions options) {
  DialogHost* host = DialogHost::of(context);
  // Made inside the host, so that it reads the window's palette from the start.
  auto* dialog = new SignInDialog(std::move(service), mode, std::move(options), host);
  dialog->hide();
  QObject::connect(dialog, &SignInDialog::finished, host, [host, dialog] { host->close(dialog); });
  co_await host->exec(dialog, false);
}

QCoro::Task<> showAuthDialog(QWidget* context, ProviderScope& scope, AuthMode mode) {
  return showAuthDialog(context, scope.read(authServiceProvider), mode);
}

QCoro::Task<> showSignInDialog(QWidget* context, ProviderScope& scope) {
  return showAuthDialog(context, scope, AuthMode::signIn);
}

QCoro::Task<> showSignUpDialog(QWidget* context, ProviderScope& scope) {
  return showAuthDialog(context, scope, AuthMode::signUp);
}

}  // namespace tavisor
