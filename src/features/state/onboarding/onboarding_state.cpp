/*
 * Decides which setup steps a desktop gets, words them for storage and display, and keeps the
 * guide's progress flags in the preferences. One table serves the lookups by step and by name, and
 * savedSetupStep goes through it to turn stored text back into a step. The notifiers read their
 * flag when built; on completion they change their state first and write afterwards, so watchers
 * need not wait for the store.
 */
#include "features/state/onboarding/onboarding_state.h"

#include "features/state/device/app_providers.h"

#include <preferences/preferences.h>

#include <array>
#include <utility>

namespace tavisor {

namespace {

struct StepInfo {
  SetupStep step;
  const char* name;
  const char16_t* title;
};

// The names are what stored text is compared with: after renaming one, a step saved under the old
// name loads as none. The titles are for display and can change freely.
constexpr std::array<StepInfo, 7> kSteps{{
    {SetupStep::account, "account", u"Your account"},
    {SetupStep::microphone, "microphone", u"Microphone"},
    {SetupStep::accessibility, "accessibility", u"Accessibility"},
    {SetupStep::globeKey, "globeKey", u"The \U0001F310 key"},
    {SetupStep::tryIt, "tryIt", u"Try it"},
    {SetupStep::practice, "practice", u"Practice"},
    {SetupStep::autopilot, "autopilot", u"Autopilot"},
}};

}  // namespace

QString setupStepName(SetupStep step) {
  for (const StepInfo& info : kSteps) {
    if (info.step == step)
      return QString::fromLatin1(info.name);
  }
  return {};
}

std::optional<SetupStep> setupStepFromName(const QString& name) {
  for (const StepInfo& info : kSteps) {
    if (name == QLatin1String(info.name))
      return info.step;
  }
  return std::nullopt;
}

QString setupStepTitle(SetupStep step) {
  for (const StepInfo& info : kSteps) {
    if (info.step == step)
      return QString::fromUtf16(info.title);
  }
  return {};
}

QList<SetupStep> stepsFor(TargetPlatform platform) {
  using S = SetupStep;
  switch (platform) {
    case TargetPlatform::macOS:
      return {S::account, S::microphone, S::accessibility, S::globeKey,
              S::tryIt,   S::practice,   S::autopilot};
    case TargetPlatform::windows:
      return {S::account, S::microphone, S::tryIt, S::practice, S::autopilot};
    case TargetPlatform::other:
      break;
  }
  // Shared by the platform "other" and by a value outside the enum.
  return {S::account, S::microphone, S::tryIt, S::practice};
}

bool fnKeyStandsIn(const DesktopFacts& facts) {
  const QString label = facts.fnKeyLabel.trimmed();
  return !label.isEmpty() && label.compare(QLatin1String("fn"), Qt::CaseInsensitive) != 0;
}

TargetPlatform setupPlatformOf(const DesktopFacts& facts) {
  // Tested before the label, so a Mac keeps its own steps even when its label names another key.
  if (facts.isMac)
    return TargetPlatform::macOS;
  return fnKeyStandsIn(facts) ? TargetPlatform::windows : TargetPlatform::other;
}

QString globeKeyPhrase(GlobeKeyAction action) {
  switch (action) {
    case GlobeKeyAction::changeInputSource:
      return QStringLiteral("switch your input language");
    case GlobeKeyAction::showEmoji:
      return QStringLiteral("open emoji & symbols");
    case GlobeKeyAction::startDictation:
      return QStringLiteral("start Apple Dictation");
    case GlobeKeyAction::systemDefault:
      return QStringLiteral("do the Mac\u2019s default action");
    // Both cases leave the switch for the shared ending, so the guide says "nothing" for them.
    case GlobeKeyAction::doNothing:
    case GlobeKeyAction::notApplicable:
      break;
  }
  return QStringLiteral("nothing");
}

bool OnboardingDone::build(Ref ref) {
  return ref.watch(preferencesProvider)->getBool(kOnboardingDoneKey).value_or(false);
}

QCoro::Task<void> OnboardingDone::complete() {
  // Taken before the write: the scope may be gone when it ends.
  Preferences* preferences = ref().read(preferencesProvider);
  setState(true);
  co_await preferences->setBool(kOnboardingDoneKey, true);
}

bool PassedOnce::build(Ref ref) {
  return ref.watch(preferencesProvider)->getBool(key_).value_or(false);
}

QCoro::Task<void> PassedOnce::pass() {
  // The state turns true before the write is awaited, so a second call made while the first is
  // still writing also ends here.
  if (state())
    co_return;
  Preferences* preferences = ref().read(preferencesProvider);
  // Copied into the coroutine, like the pointer above, so that nothing of this object is needed
  // once the write is awaited.
  const QString key = key_;
  setState(true);
  co_await preferences->setBool(key, true);
}

QCoro::Task<PlatformPermissions> loadPermissions(Ref ref) {
  // Held by value: the scope may end while the host answers.
  const std::shared_ptr<AppPlatform> platform = ref.watch(appPlatformProvider);
  co_return co_await platform->permissions();
}

QCoro::Task<GlobeKeyAction> loadGlobeKeyAction(Ref ref) {
  const std::shared_ptr<AppPlatform> platform = ref.watch(appPlatformProvider);
  co_return co_await platform->globeKeyAction();
}

std::optional<SetupStep> savedSetupStep(const Preferences& preferences) {
  const std::optional<QString> name = preferences.getString(kOnboardingStepKey);
  // A missing key and an unknown name both end as none, so a caller cannot tell them apart.
  return name ? setupStepFromName(*name) : std::nullopt;
}

}  // namespace tavisor
