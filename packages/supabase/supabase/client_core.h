#pragma once

// Shared state of one backend client. Every request and authentication step is a
// coroutine that holds the core by a shared pointer, so a request in flight keeps the
// network manager alive after its client has gone; `disposed` then tells it to leave the
// session storage and the listeners alone.

#include "supabase/options.h"
#include "supabase/session.h"
#include "supabase/session_storage.h"

#include <async/completer.h>
#include <async/stream.h>

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPair>
#include <QTimer>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcSupabase)

namespace tavisor {
class PostgrestException;
}

namespace tavisor::detail {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpResponse {
  int status = 0;
  QByteArray body;
  HttpHeaders headers;

  bool ok() const { return status >= 200 && status < 300; }
  QByteArray header(const QByteArray& name) const;
};

struct AuthChannel {
  StreamController<AuthState> controller;
  bool replayPending = false;
  AuthState replay;
};

struct SupabaseCore {
  SupabaseCore(QUrl url, QString key, SupabaseOptions options);
  ~SupabaseCore();
  SupabaseCore(const SupabaseCore&) = delete;
  SupabaseCore& operator=(const SupabaseCore&) = delete;

  QDateTime now() const;
  // The service's address for `path` ("/rest/v1/vocabulary") and an encoded query.
  QUrl endpoint(const QByteArray& path, const QByteArray& encodedQuery = {}) const;
  // apikey and client headers, and the bearer token when one is given.
  HttpHeaders headers(const QString& accessToken) const;

  QUrl url;
  QByteArray base;  // encoded, without a trailing slash
  QString key;
  SupabaseOptions options;

  QObject* anchor = nullptr;  // parent of the network manager and the timers
  QNetworkAccessManager* network = nullptr;
  QTimer* refreshTimer = nullptr;

  MemorySessionStorage memoryStorage;
  SessionStorage* storage = nullptr;
  bool disposed = false;

  std::optional<Session> session;
  quint64 generation = 0;  // changes with every session installed or removed
  std::optional<Future<void>> initialized;
  bool initializing = false;
  // The session found in storage at start was refused by the service and has ended.
  bool storedSessionRefused = false;
  std::optional<AuthState> latest;
  std::vector<std::shared_ptr<AuthChannel>> channels;
  std::optional<Future<Session>> refreshing;
  // The wait of the retry the refresh timer runs for; none while it runs for the expiry.
  std::optional<std::chrono::milliseconds> refreshBackoff;
  std::optional<QString> codeVerifier;
};

using CorePtr = std::shared_ptr<SupabaseCore>;

// Sends one request; answers any HTTP status. Fails with TimeoutException past the time
// limit, SocketException when no answer could be had and AnswerTooLargeException when the
// answer passes `maxAnswerBytes` (the client's limit when none), which is then not read on.
QCoro::Task<HttpResponse> send(CorePtr core, QByteArray method, QUrl url, HttpHeaders headers,
                               std::optional<QByteArray> body, std::chrono::milliseconds timeout,
                               std::optional<qint64> maxAnswerBytes = std::nullopt);

// The access token to send: refreshed first when the session is about to expire; empty
// when nobody is signed in.
QCoro::Task<QString> accessToken(CorePtr core);

// The failure that the table service's error answer describes.
PostgrestException postgrestErrorOf(const HttpResponse& response);

// Percent-encodes a query value completely, "+" included.
QByteArray encodeQueryValue(const QString& value);
QByteArray encodeQueryValue(const QString& value, const QByteArray& keep);

QByteArray toBody(const nlohmann::ordered_json& json);
// Fails with FormatException when the bytes are not JSON.
nlohmann::ordered_json parseJson(const QByteArray& body);

}  // namespace tavisor::detail
