#pragma once

#include "peer_http.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavisor {

// What a route does instead of its normal answer.
enum class BackendFault {
  timeout,                // never answers; the connection stays open
  reset,                  // drops the connection without an answer
  unauthorized,           // 401
  rateLimited,            // 429
  serverError,            // 500
  malformedJson,          // 200 with a JSON content type and a body that does not parse
  answerLost,             // carries the request out, then drops the connection without an answer
  hugeAnswer,             // 200 with a body of 256 MiB, announced by its length, streamed
  hugeUnannouncedAnswer,  // the same without a length: it ends when the connection closes
};

// A peer of the hosted backend on 127.0.0.1, speaking its HTTP interfaces:
//   /auth/v1/otp, /verify, /token?grant_type=refresh_token|pkce, /logout, /user
//   /rest/v1/<table> (select, filters, order, limit, insert, update, upsert, delete)
//   /rest/v1/rpc/<procedure>
//   /functions/v1/<name>
// Codes "sent" by e-mail are kept for the test; the PKCE challenge is checked; refresh
// tokens rotate and an old one is refused; every table row belongs to a user and a request
// reaches only the rows of its token's subject. Routes take faults and delays; every
// request is kept, raw, in the journal.
class BackendPeer : public QObject {
  Q_OBJECT

 public:
  using FunctionHandler = std::function<PeerReply(const PeerRequest&, const QString& userId)>;

  static QString defaultPublishableKey();

  explicit BackendPeer(QObject* parent = nullptr);
  ~BackendPeer() override;

  // Port 0 picks a free one. False when the port is taken.
  bool listen(quint16 port = 0);
  quint16 port() const;
  QUrl url() const;

  QString publishableKey() const;
  void setPublishableKey(const QString& key);
  // The peer's notion of now (UTC): token expiry, code lifetime, timestamps of rows.
  void setClock(std::function<QDateTime()> clock);

  // Accounts and sign-in.
  QString lastCodeFor(const QString& email) const;      // empty when none was sent
  QString lastAuthCodeFor(const QString& email) const;  // the PKCE code of the sign-in link
  void setUserExists(const QString& email, bool exists);
  QString userIdFor(const QString& email) const;  // empty when there is no such user
  // A confirmed user; an empty e-mail gives an account without one. Gives the id.
  QString createUser(const QString& email);
  // A new session for the user, as a sign-in grants it (JSON of the session).
  nlohmann::ordered_json createSession(const QString& userId);
  void revokeSessions(const QString& userId);
  int sessionCount(const QString& userId) const;
  void setAccessTokenLifetime(std::chrono::seconds lifetime);  // default 3600 s
  void setCodeLifetime(std::chrono::seconds lifetime);         // default 3600 s
  // How long a spent refresh token of a session still gets the session's active one back
  // (the parent of the active token always does); default 10 s, as the hosted service.
  void setRefreshReuseInterval(std::chrono::seconds interval);
  // The least time between two codes for one address; 0 (the default) allows any.
  void setCodeResendInterval(std::chrono::seconds interval);
  // Whether a new account gets its "user_settings" row (default true).
  void setSettingsRowOnSignUp(bool create);
  // Whether the edge functions refuse (401) an access token whose session has ended, as the
  // hosted ones do when they look the caller up; default false: any valid token passes.
  void setFunctionsCheckSession(bool check);

  // Tables: "vocabulary", "user_settings", "style_profiles"; the procedures read
  // "keyword_utterances" and "dictation_usage".
  nlohmann::ordered_json rows(const QString& table) const;
  nlohmann::ordered_json rowsOf(const QString& table, const QString& userId) const;
  // Adds a row with defaults filled in, as the backend itself would; throws
  // std::invalid_argument for a row the table refuses. Gives the stored row.
  nlohmann::ordered_json insertRow(const QString& table, const nlohmann::ordered_json& row);
  void removeRows(const QString& table, const QString& userId);
  qint64 addKeywordUtterance(const QString& userId, const QDateTime& saidAt,
                             std::optional<QStringList> words, const QString& lang = {},
                             const QString& appCategory = {});
  void addUsage(const QString& userId, const QDateTime& at, double audioSeconds, qint64 words);

  // Edge functions "token", "process", "bug-report" and "autopilot" answer by default; a
  // scripted reply or handler replaces that until cleared.
  void setFunctionReply(const QString& name, int status, const QByteArray& body,
                        std::chrono::milliseconds delay = {});
  void setFunctionReply(const QString& name, int status, const nlohmann::ordered_json& body,
                        std::chrono::milliseconds delay = {});
  void setFunctionHandler(const QString& name, FunctionHandler handler);
  void clearFunctionReply(const QString& name);
  // Where the default "token" reply points ("ws_url").
  void setSpeechSocketUrl(const QUrl& url);

  // Faults and delays by path ("/auth/v1/token", "/rest/v1/vocabulary",
  // "/functions/v1/process"); `times` < 0 keeps the fault until cleared.
  void setFault(const QString& path, BackendFault fault, int times = -1);
  void clearFault(const QString& path);
  void clearFaults();
  void setDelay(const QString& path, std::chrono::milliseconds delay);

  const QList<PeerRequest>& journal() const;
  QList<PeerRequest> journalFor(const QString& path) const;
  void clearJournal();

 signals:
  void codeSent(const QString& email, const QString& code);
  void requestReceived(const tavisor::PeerRequest& request);

 private:
  struct Private;
  PeerOutcome handle(const PeerRequest& request);
  std::unique_ptr<Private> d_;
};

}  // namespace tavisor
