#pragma once

#include "features/state/auth/auth_service.h"

#include <preferences/preferences.h>
#include <secure_storage/secure_store.h>
#include <supabase/supabase_client.h>
#include "core/app_config.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tavisor {

// What start-up gets from connecting to the backend: both empty when the backend settings
// are incomplete.
struct BackendConnection {
  // The client; it owns the session storage it was given, which ends after it.
  std::shared_ptr<SupabaseClient> client;
  // Sign-in over the client's authentication client.
  std::shared_ptr<AuthService> authService;
  // The stored session was refused by the server at start: it ended before anyone saw it.
  bool storedSessionRefused = false;
  // Whether a sign-in outlives the program: false once no keychain answered.
  std::function<bool()> keepsSession;

  bool connected() const { return client != nullptr; }
};

// Makes the backend client (PKCE sign-in, the session kept in `store`, refreshed by the
// client) without reading the stored session: signed out until `auth().initialize()` of
// the client has restored it. Incomplete settings give an empty connection. A client that
// cannot start throws the client's exception (an ArgumentError for a bad address or key).
// `store` must outlive the client; `tuning` sets the client's other options (time limits,
// clock), its flow and storage are replaced. `preferences` (not owned, outliving the client)
// keeps what a sign-out could not delete from the keychain from being taken up again.
BackendConnection openBackend(const AppConfig& config, SecureStore* store,
                              SupabaseOptions tuning = {}, Preferences* preferences = nullptr);

// Makes the backend client as openBackend does and restores the stored session, telling
// whether the server refused it.
QCoro::Task<BackendConnection> connectBackend(AppConfig config, SecureStore* store,
                                              SupabaseOptions tuning = {},
                                              Preferences* preferences = nullptr);

}  // namespace tavisor
