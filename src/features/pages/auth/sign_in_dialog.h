#pragma once

#include "features/state/auth/auth_service.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace tavisor {

class PaletteLabel;
class PillButton;
class ProviderScope;

enum class AuthMode { signIn, signUp };

// Text shown for a failure that is not the authentication service's own.
inline const QString kSignInFailedMessage =
    QStringLiteral("Something went wrong. Please try again.");

struct SignInDialogOptions {
  // The product website, host of the terms and privacy pages.
  QUrl website = QUrl(QStringLiteral("https://tavisor.app"));
  // One step of the resend cooldown.
  std::chrono::milliseconds tick{1000};
};

// Sign-in and sign-up with a code sent by e-mail: the address, then the six digits.
class SignInDialog : public QWidget {
  Q_OBJECT

 public:
  SignInDialog(std::shared_ptr<AuthService> service, AuthMode mode,
               SignInDialogOptions options = {}, QWidget* parent = nullptr);
  ~SignInDialog() override;

  AuthMode mode() const { return mode_; }
  const std::optional<QString>& sentTo() const { return sentTo_; }
  bool busy() const { return busy_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  int cooldown() const { return cooldown_; }

  static bool emailValid(const QString& text);
  static bool codeValid(const QString& text);

  // One second of the resend cooldown has passed.
  void cooldownTick();

 signals:
  // The dialog asks its host to close it (Cancel, or signed in).
  void finished();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void setMode(AuthMode mode);
  bool sendCondition() const;
  void send(const QString& email);
  void verify();
  void startCooldown();
  void onCodeEdited();
  void setCodeText(const QString& digits, int cursor);
  QCoro::Task<> run(std::function<QCoro::Task<>()> request, std::function<void()> onSuccess);

  std::shared_ptr<AuthService> service_;
  SignInDialogOptions options_;
  AuthMode mode_;
  std::optional<QString> sentTo_;
  bool busy_ = false;
  std::optional<QString> errorMessage_;
  bool offerSignUp_ = false;
  bool ageAccepted_ = false;
  int cooldown_ = 0;
  QTimer cooldownTimer_;
  bool filtering_ = false;
  // The digits the code field holds, as last accepted.
  QString code_;
  static constexpr int kCodeLength = 6;

  PaletteLabel* heading_ = nullptr;
  PaletteLabel* unavailable_ = nullptr;
  QWidget* emailStep_ = nullptr;
  PaletteLabel* emailIntro_ = nullptr;
  QLineEdit* emailField_ = nullptr;
  QWidget* ageRow_ = nullptr;
  QCheckBox* ageBox_ = nullptr;
  QLabel* ageText_ = nullptr;
  PaletteLabel* switchText_ = nullptr;
  PillButton* switchButton_ = nullptr;
  QWidget* codeStep_ = nullptr;
  QLabel* codeIntro_ = nullptr;
  QLineEdit* codeField_ = nullptr;
  PillButton* changeEmail_ = nullptr;
  PillButton* resend_ = nullptr;
  QLabel* error_ = nullptr;
  PillButton* createAccount_ = nullptr;
  PillButton* cancel_ = nullptr;
  PillButton* primary_ = nullptr;
};

// Opens the dialog over the context's window; completes when it closes. A click on the
// barrier does not close it; Escape does, as Cancel.
QCoro::Task<> showAuthDialog(QWidget* context, std::shared_ptr<AuthService> service, AuthMode mode,
                             SignInDialogOptions options = {});
QCoro::Task<> showAuthDialog(QWidget* context, ProviderScope& scope, AuthMode mode);
QCoro::Task<> showSignInDialog(QWidget* context, ProviderScope& scope);
QCoro::Task<> showSignUpDialog(QWidget* context, ProviderScope& scope);

}  // namespace tavisor
