/*
 * Shows one of two forms, depending on whether the dashboard data holds an account: a way to sign
 * in or up, or the address with the kept keywords and sign-out. refresh watches the account and
 * whether the session is kept, and rebuilds the whole column when either changes. confirmSignOut
 * starts the coroutine runSignOut, which asks, signs out and reports a failure in the window's
 * snack bar. runSignOut does not touch the rows itself; the page changes form when the watched
 * account does.
 */
#include "features/screens/settings/settings_account_section.h"

#include "core/logging.h"
#include "features/pages/auth/sign_in_dialog.h"
#include "features/pages/support/keyword_history_dialog.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/auth/auth_service.h"
#include "features/state/dashboard/dashboard_data.h"
#include "features/state/dashboard/sign_out.h"
#include "features/state/history/history_retention.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/shared_controls.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/support_controls.h"

#include <async/failure.h>
#include <async/unawaited.h>
#include <state/consumer.h>
#include <state/provider_scope.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("account");

// Empties a layout but leaves the layout itself in place to be filled again. takeAt hands each
// item over to the caller, so it must be deleted here along with its widget. A nested layout is
// emptied first and then deleted as the item it is; a spacer has neither widget nor layout and
// goes as a plain item.
void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget())
      delete widget;
    else if (QLayout* inner = item->layout())
      clear(inner);
    delete item;
  }
}

}  // namespace

QString signOutQuestion(bool historyKept) {
  return historyKept ? QStringLiteral(
                           "This also deletes your history, your word suggestions "
                           "and your cached settings on this device.")
                     : QStringLiteral(
                           "This also deletes your word suggestions and your cached "
                           "settings on this device. You can sign back in anytime.");
}

SettingsAccountSection::SettingsAccountSection(const SettingsPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("AccountSection"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  consumer_ = new Consumer(this, context_.scope, [this] { refresh(); });
  refresh();
}

// Both values are watched before the early return, so a change of either can be noticed whichever
// form is shown.
void SettingsAccountSection::refresh() {
  const DashboardData data = consumer_->watch(dashboardDataProvider);
  const std::optional<QString> email =
      data.account ? std::optional<QString>(data.account->email) : std::nullopt;
  const bool kept = consumer_->watch(sessionKeptProvider);
  // The two levels of optional keep "nothing built yet" apart from "built, signed out". On a first
  // call without an account the outer level is empty, so the page is built; on the next such call
  // the outer level holds an empty address, equal to email, and nothing is rebuilt.
  if (shownEmail_ && *shownEmail_ == email && shownKept_ == kept)
    return;
  shownKept_ = kept;
  // Signing in or out turns the page into its other form while the dialog stays open.
  const bool hadFocus = isAncestorOf(QApplication::focusWidget());
  shownEmail_ = email;
  // Deletes the widgets at once, so hadFocus has to be worked out before this point.
  clear(column_);

  QWidget* trailing = nullptr;
  PillButton* signIn = nullptr;
  // The two buttons sit in one widget because the row takes a single trailing widget. Signed in,
  // trailing stays null and the row shows the address alone.
  if (!email) {
    trailing = new QWidget;
    auto* pair = new QHBoxLayout(trailing);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(8);
    signIn = new PillButton(QStringLiteral("Sign in"),
                            [this] { unawaited(showSignInDialog(this, context_.scope), kTag); });
    signIn->setObjectName(QStringLiteral("signIn"));
    auto* signUp = new PillButton(
        QStringLiteral("Sign up"),
        [this] { unawaited(showSignUpDialog(this, context_.scope), kTag); }, std::nullopt, true);
    signUp->setObjectName(QStringLiteral("signUp"));
    pair->addWidget(signIn);
    pair->addWidget(signUp);
  }
  auto* row = new SettingRow(QStringLiteral("Email"),
                             email.value_or(QStringLiteral("Not signed in")), trailing, this);
  row->setObjectName(QStringLiteral("email"));
  // An address has no break points: cut in the middle, never widening the page.
  if (email)
    row->elideSubtitle();
  column_->addWidget(row);
  // Without a keychain the sign-in lives only as long as the program: said where it shows.
  if (!kept) {
    auto* notKept = new PaletteLabel(
        email ? QStringLiteral("This desktop has no keychain, so you will be signed out when "
                               "Tavisor quits.")
              : QStringLiteral("This desktop has no keychain, so a sign-in lasts until Tavisor "
                               "quits."),
        &TavisorPalette::muted, uiFont(13), this);
    notKept->setObjectName(QStringLiteral("sessionNotKept"));
    notKept->setWordWrap(true);
    column_->addWidget(notKept);
  }
  // The signed-out form ends here, as the rest needs an account. signIn is set whenever email is
  // empty, so it can be used without a null test.
  if (!email) {
    if (hadFocus)
      signIn->setFocus(Qt::OtherFocusReason);
    return;
  }

  column_->addWidget(
      new SupportSectionHeading(SupportGlyph::lock, QStringLiteral("Your data"), this));
  column_->addSpacing(8);
  auto* keywords = new SupportButton(
      SupportGlyph::magnifier, QStringLiteral("What we keep from your dictation"),
      SupportButton::Style::outlined,
      [this] { unawaited(showKeywordHistoryDialog(this, context_.scope), kTag); }, this);
  keywords->setObjectName(QStringLiteral("keywords"));
  keywords->setToolTip(
      QStringLiteral("The subject words we keep from each dictation, and a way to delete any of "
                     "them. Never the audio, which is never recorded, and never the text."));
  column_->addWidget(keywords, 0, Qt::AlignLeft);
  column_->addSpacing(40);
  auto* signOut = new PillButton(QStringLiteral("Sign out"), [this] { confirmSignOut(); });
  signOut->setObjectName(QStringLiteral("signOut"));
  column_->addWidget(signOut, 0, Qt::AlignRight);
  // The control that had the focus went with the old form, so the focus moves to the first button
  // of this one.
  if (hadFocus)
    keywords->setFocus(Qt::OtherFocusReason);
}

// A QCoro task runs at once up to its first wait, so runSignOut has set signingOut_ before this
// method returns. A second call while the question is open or the sign-out is running therefore
// does nothing.
void SettingsAccountSection::confirmSignOut() {
  if (signingOut_)
    return;
  unawaited(runSignOut(), kTag);
}

// The page may be deleted during either wait. self is tested after each of them before a member is
// touched, and what is needed in between is held in locals.
QCoro::Task<> SettingsAccountSection::runSignOut() {
  QPointer<SettingsAccountSection> self(this);
  // Taken out of context_ now, because context_ goes with the page while signOut and the catch
  // block still need the scope.
  ProviderScope& scope = context_.scope;
  signingOut_ = true;
  // Any retention setting other than never counts as kept, so the question then names the history
  // too.
  const bool historyKept = scope.read(historyRetentionProvider) != HistoryRetention::never;
  const bool yes =
      co_await askToConfirm(this, QStringLiteral("Sign out?"), signOutQuestion(historyKept),
                            QStringLiteral("Cancel"), QStringLiteral("Sign out"));
  if (!self)
    co_return;
  // Cancelling also clears the flag and emits signOutSettled, so a waiter is released and sign-out
  // can be asked for again.
  if (!yes) {
    signingOut_ = false;
    emit signOutSettled();
    co_return;
  }
  // The window outlives the page: a failure is shown there even if the page has gone.
  QPointer<QWidget> window(this->window());
  std::optional<QString> failure;
  try {
    co_await signOut(scope);
  } catch (const AuthFailure& error) {
    // An AuthFailure brings its own message for the user. Any other exception is logged by type
    // and gets one of two fixed texts below.
    failure = error.message();
  } catch (...) {
    logWarn(kTag, QStringLiteral("sign-out failed: ") + typeNameOf(std::current_exception()));
    // Whether the account is still signed in here tells the user what is left to do.
    const bool stillIn = signedInUser(scope.read(currentUserProvider)).has_value();
    failure = stillIn ? QStringLiteral("Could not sign out. Try again.")
                      : QStringLiteral(
                            "Signed out, but not everything this device kept of the "
                            "account could be deleted.");
  }
  if (failure && window)
    SnackBarHost::of(window)->show(*failure);
  if (!self)
    co_return;
  // Cleared before the signal, so a listener that calls confirmSignOut again is not turned away.
  // On success failure is empty and no message has been shown.
  signingOut_ = false;
  emit signOutSettled();
}

}  // namespace tavisor
