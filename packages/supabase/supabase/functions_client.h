#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace tavisor {

namespace detail {
struct SupabaseCore;
}

enum class HttpMethod { get, post, put, patch, del };

// The answer of an edge function: its status, its body as it came and, by its content
// type, the body read as JSON (application/json), as a JSON string (text/...) or null.
struct FunctionResponse {
  int status = 0;
  QByteArray body;
  QByteArray contentType;
  nlohmann::ordered_json data;
};

struct FunctionInvokeOptions {
  HttpMethod method = HttpMethod::post;
  std::optional<nlohmann::ordered_json> body;        // sent as JSON; no body when empty
  std::optional<std::chrono::milliseconds> timeout;  // the client's limit when empty
  std::optional<qint64> maxAnswerBytes;              // the client's limit when empty
  QList<QPair<QByteArray, QByteArray>> headers;
};

// Calls edge functions. A status outside 2xx fails with FunctionException (status and
// body); a JSON answer that does not parse with FormatException; an answer past the size
// limit with AnswerTooLargeException; no answer with TimeoutException or SocketException.
class FunctionsClient {
 public:
  explicit FunctionsClient(std::shared_ptr<detail::SupabaseCore> core);

  QCoro::Task<FunctionResponse> invoke(QString name, FunctionInvokeOptions options) const;
  QCoro::Task<FunctionResponse> invoke(
      QString name, HttpMethod method = HttpMethod::post,
      std::optional<nlohmann::ordered_json> body = std::nullopt) const;

 private:
  std::shared_ptr<detail::SupabaseCore> core_;
};

}  // namespace tavisor
