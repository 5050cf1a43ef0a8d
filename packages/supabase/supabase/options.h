#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <optional>

namespace tavisor {

class SessionStorage;

enum class AuthFlowType { implicit, pkce };

struct SupabaseOptions {
  AuthFlowType flowType = AuthFlowType::pkce;
  // Where the session is kept; not owned, must outlive the client. None: kept in memory.
  SessionStorage* storage = nullptr;
  // Refresh the session before it expires, on a timer and before any request.
  bool autoRefreshToken = true;
  // The limit of every request, from sending it to the last byte of the answer.
  std::chrono::milliseconds requestTimeout{15000};
  // The largest answer read, headers aside; a larger one fails with AnswerTooLargeException
  // once the limit is passed, without being read further.
  qint64 maxAnswerBytes = 16 * 1024 * 1024;
  // The limit of asking the service to revoke a session that has ended here already.
  std::chrono::milliseconds revokeTimeout{5000};
  // How long before its expiry a session is refreshed.
  std::chrono::milliseconds refreshMargin{60000};
  // The wait between rounds when the service grants a session that is already inside the
  // refresh margin.
  std::chrono::milliseconds refreshRetryDelay{10000};
  // A background refresh that could not reach the service is tried again after the first
  // wait, then after twice the wait before, up to the longest; a refresh that succeeds or a
  // change of the network starts again from the first.
  std::chrono::milliseconds refreshBackoffFirst{1000};
  std::chrono::milliseconds refreshBackoffLongest{300000};
  // The current time (UTC); the system clock when empty.
  std::function<QDateTime()> clock;
};

// The wait before the next try of a refresh that could not reach the service, given the
// wait before the try that just failed (none for the first failure).
std::chrono::milliseconds nextRefreshBackoff(std::optional<std::chrono::milliseconds> previous,
                                             const SupabaseOptions& options);

}  // namespace tavisor
