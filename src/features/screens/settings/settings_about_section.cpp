/*
 * Keeps a Version row, built from the watched app version and update service, above a fixed
 * Privacy row. The constructor lays out Privacy first and then calls refresh, which is also the
 * Consumer's callback. refresh composes the row's text with aboutVersionText and replaces the row
 * when the text or the presence of its button differs from what is shown.
 */
#include "features/screens/settings/settings_about_section.h"

#include "core/logging.h"
#include "features/state/device/app_providers.h"
#include "platform/updates/update_service.h"

#include <async/unawaited.h>
#include <state/consumer.h>
#include <state/provider_scope.h>

#include <QApplication>
#include <QVBoxLayout>

namespace tavisor {

QString aboutVersionText(const std::optional<QString>& version, bool canCheck,
                         const QString& websiteHost) {
  // An unknown version still gives a full sentence: "…. Tavisor checks for a new one once a day."
  // A known "1.2" takes the ellipsis's place.
  const QString start = version.value_or(QStringLiteral("\u2026"));
  if (canCheck)
    return start + QStringLiteral(". Tavisor checks for a new one once a day.");
  return start + QStringLiteral(". To update, install the new version from ") + websiteHost +
         QStringLiteral(" over this one; your settings are kept.");
}

SettingsAboutSection::SettingsAboutSection(const SettingsPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("AboutSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* privacy = new SettingRow(
      QStringLiteral("Privacy"),
      QStringLiteral("Your audio is never saved. Your text is never saved on our servers. "
                     "History, if you turn it on, stays on this device."),
      nullptr, this);
  privacy->setObjectName(QStringLiteral("privacy"));
  column->addWidget(privacy);
  consumer_ = new Consumer(this, context_.scope, [this] { refresh(); });
  refresh();
}

void SettingsAboutSection::refresh() {
  const AsyncValue<QString> version = consumer_->watch(appVersionProvider);
  const std::shared_ptr<UpdateService> updates = consumer_->watch(updateServiceProvider);
  const bool canCheck = updates && updates->canCheck();
  const QString text =
      aboutVersionText(version.hasValue() ? std::optional<QString>(version.value()) : std::nullopt,
                       canCheck, context_.options.websiteHost);
  // versionRow_ is null until the first build, so the first call gets past this test whatever the
  // remembered values are.
  if (versionRow_ && text == shownVersion_ && canCheck == shownCanCheck_)
    return;
  shownVersion_ = text;
  shownCanCheck_ = canCheck;
  // Asked before the old row is deleted, because its button takes the focus away with it.
  const bool hadFocus = versionRow_ && versionRow_->isAncestorOf(QApplication::focusWidget());
  PillButton* check = nullptr;
  if (canCheck) {
    // The button holds a pointer to the scope itself, so a press does not go through this section.
    ProviderScope* scope = &context_.scope;
    check = new PillButton(QStringLiteral("Check for updates"), [scope] {
      // The service as it is when pressed.
      if (const std::shared_ptr<UpdateService> service = scope->read(updateServiceProvider))
        unawaited(service->checkNow(), QStringLiteral("updates"));
    });
    check->setObjectName(QStringLiteral("checkForUpdates"));
  }
  auto* row = new SettingRow(QStringLiteral("Version"), text, check, this);
  row->setObjectName(QStringLiteral("version"));
  auto* column = static_cast<QVBoxLayout*>(layout());
  if (versionRow_)
    delete versionRow_;
  // Index 0 puts the new row back above Privacy, which the constructor added to the same column.
  column->insertWidget(0, row);
  versionRow_ = row;
  // Without a button in the new row there is nothing here to hand the focus to.
  if (hadFocus && check)
    check->setFocus(Qt::OtherFocusReason);
}

}  // namespace tavisor
