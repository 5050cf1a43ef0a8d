#pragma once

// A device signed in to the backend peer, for the tests of what syncs with an account: the
// peer with its users, the client and the sign-in service start-up would make, a backend
// over them, a preferences store that outlives restarts, and the providers of one scope
// over all of it. A restart makes a new scope (new notifiers) over the same store and
// session.

#include "core/backend/backend_provider.h"
#include "core/backend/supabase_backend.h"
#include "core/preferences_provider.h"
#include "features/auth/auth_fixture.h"
#include "held_backend.h"

#include <async/wait.h>
#include <peers/backend/backend_peer.h>
#include <preferences/preferences.h>
#include <state/state.h>

#include <QtTest/QTest>

#include "test_time.h"

#include <chrono>
#include <memory>
#include <optional>

namespace tavisor::testing {

template <typename T>
QCoro::Task<T> awaited(Future<T> future) {
  co_return co_await future;
}

// Runs a task to its end: its failure, or none.
inline std::exception_ptr runTask(
    QCoro::Task<void> task, std::chrono::milliseconds limit = scaled(std::chrono::seconds(10))) {
  return failureOf(std::move(task), limit);
}

struct AccountHarness {
  explicit AccountHarness(std::chrono::milliseconds requestTimeout = std::chrono::seconds(2))
      : preferences(Preferences::inMemory()), timeout(requestTimeout) {
    peer.setClock(clock.function());
    QVERIFY(peer.listen());
    connect();
  }

  // The client, sign-in service and backend, as start-up makes them, over the same session.
  void connect() {
    users.reset();
    scope.reset();
    held.reset();
    backend.reset();
    SupabaseOptions options = tuningFor(clock);
    options.requestTimeout = scaled(timeout);
    connection = tavisor::waitFor(connectBackend(configFor(peer), &session, options),
                                  scaled(std::chrono::seconds(5)));
    BackendEnvironment environment;
    environment.appVersion = [] { return std::optional<QString>(QStringLiteral("1.0.0")); };
    environment.osVersion = [] { return QStringLiteral("14.0"); };
    environment.clock = clock.function();
    backend = std::make_shared<SupabaseBackend>(connection.client.get(), environment);
    held = std::make_shared<HeldBackend>(backend);
    makeScope();
  }

  // New notifiers over the same store, session and backend.
  void restart() { connect(); }

  void makeScope() {
    users.reset();
    scope.reset();
    std::vector<Override> overrides{
        preferencesProvider.overrideWithValue(preferences.get()),
        authServiceProvider.overrideWithValue(connection.authService),
        backendProvider.overrideWithValue(std::static_pointer_cast<TavisorBackend>(held)),
    };
    for (const Override& each : extra)
      overrides.push_back(each);
    scope = std::make_unique<ProviderScope>(std::move(overrides));
    users = std::make_unique<PublishedUsers>(*scope);
  }

  // Signs in (creating the account when new) and waits until the scope knows.
  QString signIn(const QString& email) {
    QString id = peer.userIdFor(email);
    if (id.isEmpty())
      id = peer.createUser(email);
    AuthService& auth = *connection.authService;
    const auto sent = failureOf(auth.sendCode(email));
    if (sent)
      qFatal("sign-in failed: %s", qPrintable(describeFailure(sent)));
    const auto verified = failureOf(auth.verifyCode(peer.lastCodeFor(email), email));
    if (verified)
      qFatal("sign-in failed: %s", qPrintable(describeFailure(verified)));
    waitForUser(id);
    return id;
  }

  void signOut() {
    const auto failure = failureOf(connection.authService->signOut());
    if (failure)
      qFatal("sign-out failed: %s", qPrintable(describeFailure(failure)));
    waitForUser(QString());
  }

  void waitForUser(const QString& id) {
    const auto seen = [&] {
      const auto value = scope->read(currentUserProvider);
      const auto user = signedInUser(value);
      return id.isEmpty() ? !user && value.hasValue() : user && user->id == id;
    };
    QTRY_VERIFY_WITH_TIMEOUT(seen(), 5000);
  }

  ManualClock clock;
  BackendPeer peer;
  SessionTestStore session;
  std::unique_ptr<Preferences> preferences;
  std::chrono::milliseconds timeout;
  BackendConnection connection;
  std::shared_ptr<SupabaseBackend> backend;
  std::shared_ptr<HeldBackend> held;
  // More overrides for the scope, such as a history store.
  std::vector<Override> extra;
  std::unique_ptr<ProviderScope> scope;
  std::unique_ptr<PublishedUsers> users;
};

}  // namespace tavisor::testing
