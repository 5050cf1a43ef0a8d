#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tavisor {

Q_DECLARE_LOGGING_CATEGORY(lcRouter)

class Router;

// How a page comes on screen: at once, or with the router's default (a short fade).
enum class Transition { None, Default };

// Makes the page of a route; the view owns what it returns.
using PageFactory = std::function<QWidget*(Router& router)>;

struct Route {
  QString path;
  PageFactory page;
  Transition transition = Transition::Default;
};

// Makes the frame around the pages of a shell route. `child` is the place where the routed
// page is shown; the returned widget must hold it. `location` is the routed page's path.
using ShellBuilder = std::function<QWidget*(const QString& location, QWidget* child)>;

struct ShellRoute {
  ShellBuilder builder;
  QList<Route> routes;
};

// Where a path leads: its route, and the shell it is shown in (none for a top-level route).
struct RouteMatch {
  const Route* route = nullptr;
  const ShellRoute* shell = nullptr;
};

// The application's current location and the table of its routes. Paths are matched
// exactly (case and trailing "/" count); a query or fragment of the location is kept in
// `location()` but plays no part in matching. Going to a path that no route has is
// allowed: the view shows a not-found page, and a warning is logged.
class Router : public QObject {
  Q_OBJECT

 public:
  // Throws ArgumentError when two routes share a path.
  Router(QList<Route> routes, QList<ShellRoute> shells, QString initialLocation,
         QObject* parent = nullptr);
  Router(QList<Route> routes, QString initialLocation, QObject* parent = nullptr)
      : Router(std::move(routes), {}, std::move(initialLocation), parent) {}

  const QString& location() const { return location_; }
  QString path() const { return pathOf(location_); }

  // Moves to `location`; going where the router already is changes nothing. Usable before
  // any view exists.
  void go(const QString& location);

  std::optional<RouteMatch> match(const QString& path) const;

  // The location without its query and fragment.
  static QString pathOf(const QString& location);

 signals:
  void locationChanged(const QString& location);

 private:
  void warnIfUnknown() const;

  QList<Route> routes_;
  QList<ShellRoute> shells_;
  QString location_;
};

}  // namespace tavisor
