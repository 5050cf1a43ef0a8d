/*
 * Builds the backend client and the sign-in service over it, and hands both back in one value.
 * openBackend does the wiring without waiting for anything; connectBackend calls it and then waits
 * for the stored session to be restored. The client's deleter holds the session storage, while
 * keepsSession only watches it.
 */
#include "features/state/auth/backend_connection.h"

#include "features/state/auth/secure_session_storage.h"

#include <async/failure.h>

namespace tavisor {

BackendConnection openBackend(const AppConfig& config, SecureStore* store, SupabaseOptions tuning,
                              Preferences* preferences) {
  if (!config.hasBackend())
    return BackendConnection{};
  if (!store)
    throw ArgumentError(QStringLiteral("no secure store for the session"));

  auto storage = std::make_shared<SecureSessionStorage>(store, preferences);
  // Copied out before `tuning` is moved from below, so that the sign-in service runs on the same
  // clock as the client.
  const std::function<QDateTime()> clock = tuning.clock;
  SupabaseOptions options = std::move(tuning);
  options.flowType = AuthFlowType::pkce;
  options.storage = storage.get();
  auto made = std::make_unique<SupabaseClient>(QUrl(config.backendUrl()), config.publishableKey(),
                                               std::move(options));
  // The storage must outlive the client, whoever ends up holding it.
  std::shared_ptr<SupabaseClient> client(made.release(),
                                         [storage](SupabaseClient* c) { delete c; });

  BackendConnection connection;
  connection.authService = std::make_shared<SupabaseAuthService>(client->auth(), clock);
  connection.client = client;
  // Weak, so a kept copy of this function does not prolong the storage's life; once the storage
  // has gone, the answer is true.
  connection.keepsSession = [weak = std::weak_ptr(storage)] {
    const auto held = weak.lock();
    return !held || held->keepsSession();
  };
  return connection;
}

QCoro::Task<BackendConnection> connectBackend(AppConfig config, SecureStore* store,
                                              SupabaseOptions tuning, Preferences* preferences) {
  BackendConnection connection = openBackend(config, store, std::move(tuning), preferences);
  if (connection.client) {
    co_await connection.client->auth().initialize();
    connection.storedSessionRefused = connection.client->auth().storedSessionRefused();
  }
  co_return connection;
}

}  // namespace tavisor
