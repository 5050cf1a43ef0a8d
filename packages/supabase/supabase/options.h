#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>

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
  // How long before its expiry a session is refreshed.
  std::chrono::milliseconds refreshMargin{60000};
  // The wait before trying again after a background refresh that could not reach the
  // service.
  std::chrono::milliseconds refreshRetryDelay{10000};
  // The current time (UTC); the system clock when empty.
  std::function<QDateTime()> clock;
};

}  // namespace tavisor
