#pragma once

#include <peers/backend/backend_peer.h>
#include <supabase/supabase_client.h>

#include <async/failure.h>
#include <async/wait.h>

#include <QStringList>
#include <QtTest/QTest>

#include "test_time.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace tavisor::testing {

template <typename T>
struct Outcome {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<Value> value;
  std::exception_ptr error;
};

namespace detail {
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out->value.emplace();
    } else {
      out->value = co_await std::move(task);
    }
  } catch (...) {
    out->error = std::current_exception();
  }
}
}  // namespace detail

// The failure of a task that had not ended when the test stopped waiting.
TAVISOR_EXCEPTION(TaskNeverEnded, Exception);

// Runs the task to its end and keeps its value or its failure. A task that has not ended
// within `limit` gives TaskNeverEnded rather than hanging the test.
template <typename T>
Outcome<T> settle(QCoro::Task<T> task,
                  std::chrono::milliseconds limit = scaled(std::chrono::milliseconds(5000))) {
  auto out = std::make_shared<Outcome<T>>();
  try {
    tavisor::waitFor(detail::capture<T>(std::move(task), out), limit);
  } catch (const TimeoutException&) {
    Outcome<T> never;
    never.error = std::make_exception_ptr(TaskNeverEnded(QStringLiteral("still running")));
    return never;
  }
  return *out;
}

QString describe(const std::exception_ptr& error);

// The status a failure of the backend client carries (0 for none).
int statusOf(const std::exception_ptr& error);
// The service's error code a failure carries (empty for none).
QString codeOf(const std::exception_ptr& error);

// Captures every message logged while it lives, every level and category.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  QStringList lines() const;
  bool contains(const QString& part) const;
};

// A storage that fails every write and remove, as a locked Keychain would.
class FailingStorage : public SessionStorage {
 public:
  QCoro::Task<std::optional<QString>> read() override;
  QCoro::Task<void> write(QString value) override;
  QCoro::Task<void> remove() override;
};

// Options for a client under test: short time limits, the given storage and clock.
SupabaseOptions testOptions(SessionStorage* storage = nullptr);

std::unique_ptr<SupabaseClient> clientFor(const BackendPeer& peer,
                                          SupabaseOptions options = testOptions());

// Signs in by e-mail code through the peer; none when any step failed.
std::optional<Session> signIn(SupabaseClient& client, BackendPeer& peer, const QString& email);

nlohmann::ordered_json parse(const QByteArray& bytes);
// The JSON text of a value, for comparing.
QString dump(const nlohmann::ordered_json& json);
// The text of a JSON string; empty for anything else.
QString text(const nlohmann::ordered_json& json);

}  // namespace tavisor::testing

// Runs `task`, failing the test with the failure's description when it fails; the value
// is then in `var.value`.
#define AWAIT_OK(var, task)                    \
  auto var = ::tavisor::testing::settle(task); \
  QVERIFY2(!var.error, qPrintable(::tavisor::testing::describe(var.error)))
