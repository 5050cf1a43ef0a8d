#pragma once

#include "features/state/personalization/personalization_report.h"

#include <async/failure.h>
#include <state/notifier.h>

#include <qcoro/qcorotask.h>

#include <memory>

namespace tavisor {

// A personalization step the user asked for failed; `message()` is fit to show.
TAVISOR_EXCEPTION(PersonalizationException, Exception);

// The tones the user chose (from the account settings) and what the backend learned of the
// user's writing per category, fetched afresh on every build: at first use, on every change
// of the account settings, the user or the backend, and when the main window gains focus.
// Nothing is kept on this device.
class Personalization : public AsyncNotifier<PersonalizationData> {
 public:
  Personalization();
  ~Personalization() override;

  // What was learned cannot be loaded: one warning, and the tones alone.
  QCoro::Task<PersonalizationData> build(Ref ref) override;

  // Erases what the backend learned. Without a backend nothing happens; when the backend
  // cannot be reached the state stays as it was.
  QCoro::Task<void> resetLearned();

  // Keeps the tone in the account settings, which sync it; this notifier follows them.
  QCoro::Task<void> setTone(AppCategory category, Tone tone);

 private:
  std::shared_ptr<bool> alive_;
};

inline const AsyncNotifierProvider<Personalization> personalizationProvider(
    QStringLiteral("personalizationProvider"));

inline const QString kCouldNotResetMessage =
    QStringLiteral("Could not reset. Check your internet and try again.");
inline const QString kSignInToChooseToneMessage = QStringLiteral("Sign in to choose a tone.");

}  // namespace tavisor
