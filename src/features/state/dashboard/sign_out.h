#pragma once

#include <async/subscription.h>
#include <state/provider_scope.h>

#include <qcoro/qcorotask.h>

namespace tavisor {

// Clears what this device kept of the signed-in account, in order: the dictation history,
// the word suggestions and the cached account settings with their pending changes. A step
// that fails does not keep the later ones from running; the first failure reaches the
// caller after them. The dictionary is left alone: it notices a change of owner itself.
QCoro::Task<void> forgetAccountHere(ProviderScope& scope);

// Clears this device first (forgetAccountHere), then ends the session here, at once and
// whatever the network does; the server is asked in the background, within a limit of its
// own, to revoke it, so a quit or a crash meanwhile leaves nothing of the user on disk. A
// failure to end the session here (an AuthFailure: the keychain kept the session) comes
// first; otherwise that of a clearing step.
QCoro::Task<void> signOut(ProviderScope& scope);

// While it lives, a session that ends without a sign-out here (the server refused to
// refresh it) clears this device as a sign-out does; with `endedAtStart` (the stored session
// was refused before anyone was signed in) it clears at once too.
Subscription forgetAccountWhenSessionEnds(ProviderScope& scope, bool endedAtStart = false);

}  // namespace tavisor
