#pragma once

#include "app/theme.h"

#include <QVariantAnimation>
#include <QWidget>

#include <memory>

namespace tavisor {

class AppearancePortal;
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

  // Restyles the window for a brightness (the theme mode's choice), blending from the
  // colours shown now over the theme's change time; the first theme applies at once.
  void applyTheme(Brightness brightness);
  // The colours shown at this moment (between two themes while a change runs).
  const TavisorPalette& shownColors() const { return shown_; }

 private:
  void followThemeMode();
  void showColors(const TavisorPalette& colors);

  ProviderScope& scope_;
  Consumer* themeConsumer_ = nullptr;
  std::unique_ptr<Router> router_;
  RouterView* view_ = nullptr;
  AppTheme theme_;
  AppearancePortal* portal_ = nullptr;
  QVariantAnimation themeChange_;
  TavisorPalette shown_;
  TavisorPalette from_;
  bool themed_ = false;
};

}  // namespace tavisor
