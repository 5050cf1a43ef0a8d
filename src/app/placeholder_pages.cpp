/*
 * Builds two plain widgets from shared controls: a page with a centred name and optional button,
 * and a settings card whose account section follows the signed-in user. The card does not close
 * itself: its Close button emits finished(), which showPlaceholderSettings connects to the dialog
 * host that shows the card. The coroutine resumes once the host's exec is done.
 */
#include "app/placeholder_pages.h"

#include "features/auth/auth_providers.h"
#include "features/auth/sign_in_dialog.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/shared_controls.h"

#include <async/unawaited.h>
#include <state/consumer.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tavisor {

PlaceholderPage::PlaceholderPage(const QString& pageName, std::optional<Action> action,
                                 QWidget* parent)
    : QWidget(parent), name_(pageName) {
  setObjectName(pageName);
  auto* label = new QLabel(pageName, this);
  // QLabel guesses the format by default, so a name containing markup would be rendered instead of
  // shown literally.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  // This stretch and the equal one at the end share the spare height, which keeps the label and
  // button in the middle.
  layout->addStretch(1);
  layout->addWidget(label);
  if (action) {
    auto* button = new PillButton(action->label, std::move(action->onPress), std::nullopt, true);
    button->setObjectName(QStringLiteral("continue"));
    layout->addSpacing(16);
    layout->addWidget(button, 0, Qt::AlignHCenter);
  }
  layout->addStretch(1);
}

PlaceholderSettings::PlaceholderSettings(ProviderScope& scope, SettingsSection section,
                                         QWidget* parent)
    : QWidget(parent), scope_(scope), section_(section) {
  setObjectName(QStringLiteral("SettingsDialog"));
  setFixedWidth(420);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 24, 28, 24);
  column->setSpacing(16);
  auto* title = new PaletteLabel(settingsSectionLabel(section), &TavisorPalette::foreground,
                                 uiFont(28, 600), this);
  title->setObjectName(QStringLiteral("heading"));
  column->addWidget(title);
  // In other sections the account label, the button and the consumer stay null, so refresh() must
  // not be called there.
  if (section == SettingsSection::account) {
    account_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(14), this);
    account_->setObjectName(QStringLiteral("account"));
    account_->setWordWrap(true);
    column->addWidget(account_);
    signIn_ = new PillButton(QStringLiteral("Sign in"), [this] {
      unawaited(showSignInDialog(this, scope_), QStringLiteral("auth"));
    });
    signIn_->setObjectName(QStringLiteral("signIn"));
    column->addWidget(signIn_, 0, Qt::AlignLeft);
    // refresh() writes to the label and the button and reads through consumer_, so all three are
    // assigned before its first call.
    consumer_ = new Consumer(this, scope_, [this] { refresh(); });
    refresh();
  }
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* close = new PillButton(QStringLiteral("Close"), [this] { emit finished(); });
  close->setObjectName(QStringLiteral("close"));
  actions->addWidget(close);
  column->addLayout(actions);
}

void PlaceholderSettings::refresh() {
  const std::optional<AuthUser> user = signedInUser(consumer_->watch(currentUserProvider));
  account_->setText(user ? user->email : QStringLiteral("Not signed in."));
  signIn_->setVisible(!user);
}

// The palette is looked up on each paint, so a new card colour shows at the next repaint.
void PlaceholderSettings::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tavisorPalette(this).card);
  painter.drawRoundedRect(QRectF(rect()), 20, 20);
}

QCoro::Task<> showPlaceholderSettings(QWidget* context, ProviderScope& scope,
                                      SettingsSection section) {
  DialogHost* host = DialogHost::of(context);
  auto* dialog = new PlaceholderSettings(scope, section);
  // With the host as context object, Qt drops the connection if the host is destroyed, so the
  // captured host pointer is not used afterwards.
  QObject::connect(dialog, &PlaceholderSettings::finished, host,
                   [host, dialog] { host->close(dialog); });
  co_await host->exec(dialog, true);
}

}  // namespace tavisor
