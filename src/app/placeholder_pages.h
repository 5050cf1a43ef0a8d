#pragma once

#include "features/dashboard/dashboard_page.h"

#include <qcoro/qcorotask.h>

#include <QLabel>

#include <QWidget>
#include <functional>
#include <optional>

namespace tavisor {

class Consumer;
class PaletteLabel;
class PillButton;
class ProviderScope;

// Stands in for a screen that is not built yet: its name, centred, and optionally a button
// that leads on.
class PlaceholderPage : public QWidget {
  Q_OBJECT

 public:
  struct Action {
    QString label;
    std::function<void()> onPress;
  };
  PlaceholderPage(const QString& pageName, std::optional<Action> action = {},
                  QWidget* parent = nullptr);
  const QString& pageName() const { return name_; }

 private:
  QString name_;
};

// Stands in for the settings dialog: the section's name, and on the account section the
// signed-in address or a way to sign in.
class PlaceholderSettings : public QWidget {
  Q_OBJECT

 public:
  PlaceholderSettings(ProviderScope& scope, SettingsSection section, QWidget* parent = nullptr);
  SettingsSection section() const { return section_; }

 signals:
  void finished();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  ProviderScope& scope_;
  SettingsSection section_;
  Consumer* consumer_ = nullptr;
  PaletteLabel* account_ = nullptr;
  PillButton* signIn_ = nullptr;
};

// Opens the stand-in over the context's window; completes when it closes. A click on the
// barrier closes it, as do Escape and its Close button.
QCoro::Task<> showPlaceholderSettings(QWidget* context, ProviderScope& scope,
                                      SettingsSection section);

}  // namespace tavisor
