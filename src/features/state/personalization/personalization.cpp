#include "features/state/personalization/personalization.h"

#include "core/backend/backend_provider.h"
#include "core/logging.h"
#include "features/state/account/settings_store.h"
#include "features/state/auth/auth_providers.h"

namespace tavisor {

Personalization::Personalization() : alive_(std::make_shared<bool>(true)) {}

Personalization::~Personalization() {
  *alive_ = false;
}

QCoro::Task<PersonalizationData> Personalization::build(Ref ref) {
  PersonalizationData data;
  data.tones = ref.watch(settingsProvider).appTones();
  const std::optional<AuthUser> user = signedInUser(ref.watch(currentUserProvider));
  const std::shared_ptr<TavisorBackend> backend = ref.watch(backendProvider);
  if (!user || !backend)
    co_return data;
  try {
    data.profiles = co_await backend->fetchStyleProfiles();
  } catch (const std::exception& error) {
    logWarn(QStringLiteral("personalization"),
            QStringLiteral("could not load what was learned: ") + typeNameOf(error));
  }
  co_return data;
}

QCoro::Task<void> Personalization::resetLearned() {
  const Ref handle = ref();
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<TavisorBackend> backend = handle.read(backendProvider);
  if (!backend)
    co_return;
  bool reset = true;
  try {
    co_await backend->resetLearnedStyle();
  } catch (const std::exception&) {
    reset = false;
  }
  if (!reset)
    throw PersonalizationException(kCouldNotResetMessage);
  if (!*alive)
    co_return;
  PersonalizationData data;
  data.tones = ref().read(settingsProvider).appTones();
  setState(AsyncValue<PersonalizationData>::data(std::move(data)));
}

QCoro::Task<void> Personalization::setTone(AppCategory category, Tone tone) {
  const Ref handle = ref();
  if (!signedInUser(handle.read(currentUserProvider)))
    throw PersonalizationException(kSignInToChooseToneMessage);
  co_await handle.notifier(accountSettingsProvider).setTone(category, tone);
}

}  // namespace tavisor
