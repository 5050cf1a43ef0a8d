/*
 * Turns the configured DSN text into its parts and builds from them the upload URL, the
 * authentication header and the DSN text. parse fills the parts and gives up at the first check
 * that fails, so the builders put them together without checking again.
 */
#include "crash_reporting/dsn.h"

#include <QHostAddress>

namespace tavisor {

namespace {

bool isHexDigits(const QString& text, qsizetype count) {
  if (text.size() != count)
    return false;
  return std::all_of(text.begin(), text.end(), [](QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
  });
}

// Compares with ASCII digits because QChar::isDigit would also accept digits of other scripts.
bool isDigits(const QString& text) {
  return !text.isEmpty() &&
         std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool isLoopback(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

}  // namespace

std::optional<Dsn> Dsn::parse(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty())
    return std::nullopt;
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid() || url.hasQuery() || url.hasFragment())
    return std::nullopt;

  Dsn dsn;
  dsn.scheme_ = url.scheme().toLower();
  dsn.host_ = url.host();
  dsn.port_ = url.port();
  if (dsn.host_.isEmpty())
    return std::nullopt;
  // Reports carry the user's id and the program's failures: never in the clear over a network.
  if (dsn.scheme_ != QLatin1String("https") &&
      !(dsn.scheme_ == QLatin1String("http") && isLoopback(dsn.host_)))
    return std::nullopt;

  // The key is public; a secret part would be an older, private form we never send.
  dsn.publicKey_ = url.userName();
  if (!isHexDigits(dsn.publicKey_, 32) || !url.password().isNull())
    return std::nullopt;

  const QString path = url.path(QUrl::FullyEncoded);
  // The path "/a/b/42" gives the prefix "/a/b" and the project "42"; "/42" gives an empty prefix.
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0)
    return std::nullopt;
  dsn.projectId_ = path.mid(slash + 1);
  dsn.pathPrefix_ = path.left(slash);
  // A path that ends in a slash leaves an empty project id and is refused by the digit check.
  if (!isDigits(dsn.projectId_) || dsn.pathPrefix_.endsWith(u'/') ||
      dsn.pathPrefix_.contains(QLatin1String("//")))
    return std::nullopt;
  return dsn;
}

QUrl Dsn::envelopeUrl() const {
  QUrl url;
  url.setScheme(scheme_);
  url.setHost(host_);
  url.setPort(port_);
  // The prefix is already percent-encoded. StrictMode takes it as it stands, where the default
  // mode would turn "%20" into "%2520".
  url.setPath(pathPrefix_ + QStringLiteral("/api/") + projectId_ + QStringLiteral("/envelope/"),
              QUrl::StrictMode);
  return url;
}

QByteArray Dsn::authHeader(const QString& clientName) const {
  return QStringLiteral("Sentry sentry_version=7, sentry_key=%1, sentry_client=%2")
      .arg(publicKey_, clientName)
      .toUtf8();
}

QString Dsn::toString() const {
  QUrl url;
  url.setScheme(scheme_);
  url.setUserName(publicKey_);
  url.setHost(host_);
  url.setPort(port_);
  url.setPath(pathPrefix_ + u'/' + projectId_, QUrl::StrictMode);
  return url.toString(QUrl::FullyEncoded);
}

}  // namespace tavisor
