#pragma once

// Helpers shared by the sign-in tests: running a task to its end, a clock shared by the
// backend peer and the client, a connection to the peer, and the users published by
// currentUserProvider.

#include "features/state/auth/auth_providers.h"
#include "features/state/auth/backend_connection.h"

#include <async/failure.h>
#include <async/wait.h>
#include <peers/backend/backend_peer.h>
#include <secure_storage/secure_store.h>
#include <state/state.h>

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>
#include <QtTest/QTest>

#include "test_time.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace tavisor::testing {

// The in-memory secure store, reading without losing its item: InMemorySecureStore::read
// moves its value out (QCoro 0.8's `co_return member;`), so the client's contains-then-read
// would find an empty item.
class SessionTestStore : public InMemorySecureStore {
 public:
  using InMemorySecureStore::InMemorySecureStore;

  QCoro::Task<std::optional<QString>> read() override {
    const std::optional<QString> kept = value();
    co_await InMemorySecureStore::read();  // fails as the store is told to
    if (kept)
      co_await InMemorySecureStore::write(*kept);
    co_return kept;
  }
};

// How a task ended: its failure, or none.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task, std::chrono::milliseconds limit =
                                                      scaled(std::chrono::milliseconds(5000))) {
  try {
    tavisor::waitFor(std::move(task), limit);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

inline QString describeFailure(const std::exception_ptr& error) {
  if (!error)
    return QStringLiteral("no failure");
  return typeNameOf(error) + QStringLiteral(": ") + messageOf(error);
}

// A frozen clock moved on by hand; the peer and the client read the same one.
struct ManualClock {
  QDateTime now = QDateTime(QDate(2030, 3, 17), QTime(17, 46, 40), QTimeZone::utc());
  std::function<QDateTime()> function() {
    return [this] { return now; };
  }
};

inline AppConfig configFor(const BackendPeer& peer) {
  return AppConfig(peer.url().toString(), peer.publishableKey(), QString(), QStringLiteral("test"));
}

inline SupabaseOptions tuningFor(ManualClock& clock) {
  SupabaseOptions options;
  // Room for an answer the test holds back (a second), on a busy machine too.
  options.requestTimeout = scaled(std::chrono::milliseconds(3000));
  options.refreshRetryDelay = std::chrono::milliseconds(60000);
  options.clock = clock.function();
  return options;
}

inline BackendConnection connectTo(
    const BackendPeer& peer, SecureStore& store, ManualClock& clock,
    Preferences* preferences = nullptr,
    std::chrono::milliseconds revokeTimeout = SupabaseOptions().revokeTimeout) {
  SupabaseOptions tuning = tuningFor(clock);
  tuning.revokeTimeout = revokeTimeout;
  return tavisor::waitFor(connectBackend(configFor(peer), &store, tuning, preferences),
                          scaled(std::chrono::milliseconds(5000)));
}

// Every user value currentUserProvider publishes in a scope, in order.
struct PublishedUsers {
  PublishedUsers(ProviderScope& scope) {
    subscription = scope.listen(
        currentUserProvider,
        [this](const AsyncValue<std::optional<AuthUser>>& next) {
          if (next.kind() == AsyncValue<std::optional<AuthUser>>::Kind::data)
            values.append(next.value());
        },
        true);
  }
  QList<std::optional<AuthUser>> values;
  Subscription subscription;
};

inline QString userText(const std::optional<AuthUser>& user) {
  return user ? user->id + QLatin1Char('/') + user->email : QStringLiteral("none");
}

inline QStringList userTexts(const QList<std::optional<AuthUser>>& users) {
  QStringList out;
  for (const auto& user : users)
    out << userText(user);
  return out;
}

}  // namespace tavisor::testing
