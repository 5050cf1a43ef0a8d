#pragma once

#include <state/provider_scope.h>

#include <qcoro/qcorotask.h>

namespace tavisor {

// Signs the user out on this device first, at once and whatever the network does (the
// server is then asked to revoke the session; a failure there is only a warning), and then
// clears what this device kept of the account, in order: the dictation history, the word
// suggestions and the cached account settings with their pending changes. A clearing step
// that fails does not keep the later ones from running; the first failure reaches the
// caller after them. The dictionary is left alone: it notices the change of owner itself.
QCoro::Task<void> signOut(ProviderScope& scope);

}  // namespace tavisor
