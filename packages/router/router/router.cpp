/*
 * Keeps the current location and finds the route for its path. The constructor and go() both set
 * the location first and check it afterwards, so an unknown path is still taken. Only go() signals
 * a change.
 */
#include "router/router.h"

#include <async/failure.h>

#include <QSet>

namespace tavisor {

Q_LOGGING_CATEGORY(lcRouter, "tavisor.router")

Router::Router(QList<Route> routes, QList<ShellRoute> shells, QString initialLocation,
               QObject* parent)
    : QObject(parent),
      routes_(std::move(routes)),
      shells_(std::move(shells)),
      location_(std::move(initialLocation)) {
  // One set covers top-level and shell routes, since match() stops at the first equal path and
  // would never reach a second.
  QSet<QString> seen;
  auto add = [&seen](const Route& route) {
    if (seen.contains(route.path)) {
      throw ArgumentError(QStringLiteral("two routes for ") + route.path);
    }
    seen.insert(route.path);
  };
  for (const auto& route : routes_)
    add(route);
  for (const auto& shell : shells_) {
    for (const auto& route : shell.routes)
      add(route);
  }
  warnIfUnknown();
}

QString Router::pathOf(const QString& location) {
  // The earlier mark wins: "/a?b#c" and "/a#b?c" both give "/a".
  qsizetype end = location.size();
  for (const QChar mark : {QLatin1Char('?'), QLatin1Char('#')}) {
    const qsizetype at = location.indexOf(mark);
    if (at >= 0 && at < end)
      end = at;
  }
  return location.left(end);
}

// The pointers in the result lead into this router's own lists, so they are valid only while it
// lives.
std::optional<RouteMatch> Router::match(const QString& path) const {
  for (const auto& route : routes_) {
    if (route.path == path)
      return RouteMatch{&route, nullptr};
  }
  for (const auto& shell : shells_) {
    for (const auto& route : shell.routes) {
      if (route.path == path)
        return RouteMatch{&route, &shell};
    }
  }
  return std::nullopt;
}

// Whole locations are compared, so going from "/a?x=1" to "/a?x=2" still signals although the path
// is the same.
void Router::go(const QString& location) {
  if (location == location_)
    return;
  location_ = location;
  warnIfUnknown();
  emit locationChanged(location_);
}

void Router::warnIfUnknown() const {
  if (!match(path())) {
    qCWarning(lcRouter).noquote() << "no route for" << path();
  }
}

}  // namespace tavisor
