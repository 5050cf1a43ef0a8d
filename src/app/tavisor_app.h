#pragma once

#include "app/theme.h"

#include <QWidget>

#include <memory>

namespace tavisor {

class Consumer;
class ProviderScope;
class Router;
class RouterView;

// The main engine's root: shows the router's pages in the light or dark theme. It starts
// the long-lived services of the root scope once, when it is created.
class TavisorApp : public QWidget {
  Q_OBJECT

 public:
  TavisorApp(ProviderScope& scope, const QString& firstRoute, QWidget* parent = nullptr);
  ~TavisorApp() override;

  Router& router() const { return *router_; }
  RouterView* routerView() const { return view_; }
  const AppTheme& theme() const { return theme_; }

  // Restyles the window for a brightness (the theme mode's choice).
  void applyTheme(Brightness brightness);

 private:
  void followThemeMode();

  ProviderScope& scope_;
  Consumer* themeConsumer_ = nullptr;
  std::unique_ptr<Router> router_;
  RouterView* view_ = nullptr;
  AppTheme theme_;
};

}  // namespace tavisor
