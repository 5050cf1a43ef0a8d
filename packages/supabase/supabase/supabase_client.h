#pragma once

#include "supabase/errors.h"
#include "supabase/functions_client.h"
#include "supabase/gotrue_client.h"
#include "supabase/options.h"
#include "supabase/postgrest.h"
#include "supabase/session.h"
#include "supabase/session_storage.h"

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <memory>

namespace tavisor {

// Client of the hosted backend: authentication, tables, remote procedures and edge
// functions. Every request carries the publishable key and, when signed in, the session's
// bearer token, and has a time limit. Requests still under way when the client is
// destroyed finish on their own and touch neither the storage nor the listeners.
class SupabaseClient : public QObject {
  Q_OBJECT

 public:
  // Fails with ArgumentError for a URL that is not http(s) with a host, or an empty key.
  SupabaseClient(QUrl url, QString publishableKey, SupabaseOptions options = {},
                 QObject* parent = nullptr);
  ~SupabaseClient() override;

  QUrl url() const;

  GoTrueClient& auth() { return auth_; }
  const GoTrueClient& auth() const { return auth_; }
  FunctionsClient& functions() { return functions_; }

  PostgrestBuilder from(const QString& table) const;

  // Calls a remote procedure with named arguments and gives what it returns (any JSON;
  // null for no body). Failures as for tables.
  QCoro::Task<nlohmann::ordered_json> rpc(
      const QString& function,
      nlohmann::ordered_json params = nlohmann::ordered_json::object()) const;

 private:
  std::shared_ptr<detail::SupabaseCore> core_;
  GoTrueClient auth_;
  FunctionsClient functions_;
};

}  // namespace tavisor
