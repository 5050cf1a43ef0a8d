#pragma once

#include "core/dictation/shortcuts.h"
#include "core/preferences_provider.h"
#include "platform/app/app_platform.h"

#include <state/future_provider.h>
#include <state/notifier.h>
#include <state/provider.h>

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>

#include <optional>

namespace tavisor {

// The steps of the setup guide, in the order they are shown.
enum class SetupStep { account, microphone, accessibility, globeKey, tryIt, practice, autopilot };

QString setupStepName(SetupStep step);  // "account", "globeKey", ...
std::optional<SetupStep> setupStepFromName(const QString& name);
QString setupStepTitle(SetupStep step);  // "Your account", ...

// The steps a platform has: the Mac all of them; Windows has no Accessibility to grant and
// no system action on the fn key; elsewhere there is no Autopilot either.
QList<SetupStep> stepsFor(TargetPlatform platform);

// Whether the desktop names another key as the one that stands for fn ("Right Ctrl").
bool fnKeyStandsIn(const DesktopFacts& facts);

// The platform whose steps the guide shows on this desktop: a Mac's; a desktop where one key
// stands in for fn has the keyboard but not the Mac's permissions, as on Windows; one with no
// such key has neither.
TargetPlatform setupPlatformOf(const DesktopFacts& facts);

// What pressing the Globe key does besides ours, as the guide words it ("switch your input
// language").
QString globeKeyPhrase(GlobeKeyAction action);

inline const QString kOnboardingStepKey = QStringLiteral("onboarding.step");
inline const QString kOnboardingDoneKey = QStringLiteral("onboarding.done");
inline const QString kAutopilotIntroducedKey = QStringLiteral("onboarding.autopilotIntroduced");

// Whether the guide was finished or skipped; one-way.
class OnboardingDone : public Notifier<bool> {
 public:
  bool build(Ref ref) override;
  // True at once; completes when the store has written it.
  QCoro::Task<void> complete();
};

// A goal of the guide reached once and kept for good under one preference key.
class PassedOnce : public Notifier<bool> {
 public:
  explicit PassedOnce(QString key) : key_(std::move(key)) {}
  const QString& key() const { return key_; }
  bool build(Ref ref) override;
  // The first pass stores true; later ones do nothing.
  QCoro::Task<void> pass();

 private:
  QString key_;
};

inline const NotifierProvider<OnboardingDone> onboardingDoneProvider(
    QStringLiteral("onboardingDoneProvider"));
inline const NotifierProvider<PassedOnce> triedItProvider(QStringLiteral("triedItProvider"), [] {
  return std::make_unique<PassedOnce>(QStringLiteral("onboarding.triedIt"));
});
inline const NotifierProvider<PassedOnce> practisedProvider(
    QStringLiteral("practisedProvider"),
    [] { return std::make_unique<PassedOnce>(QStringLiteral("onboarding.practised")); });
inline const NotifierProvider<PassedOnce> autopilotTriedProvider(
    QStringLiteral("autopilotTriedProvider"),
    [] { return std::make_unique<PassedOnce>(QStringLiteral("onboarding.autopilot")); });

QCoro::Task<PlatformPermissions> loadPermissions(Ref ref);
QCoro::Task<GlobeKeyAction> loadGlobeKeyAction(Ref ref);

// The permissions and the Globe key's action as the host reports them; read again each
// time they are invalidated, the last value staying visible meanwhile.
inline const FutureProvider<PlatformPermissions> permissionsProvider(
    QStringLiteral("permissionsProvider"), loadPermissions);
inline const FutureProvider<GlobeKeyAction> globeKeyProvider(QStringLiteral("globeKeyProvider"),
                                                             loadGlobeKeyAction);

// The shown step as stored, or none when the key is missing or names no step.
std::optional<SetupStep> savedSetupStep(const Preferences& preferences);

}  // namespace tavisor
