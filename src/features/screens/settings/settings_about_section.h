#pragma once

#include "features/screens/settings/settings_dialog.h"

#include <QWidget>

namespace tavisor {

class Consumer;

// The Version row's text: the version ("…" while unknown), then how updates arrive.
QString aboutVersionText(const std::optional<QString>& version, bool canCheck,
                         const QString& websiteHost);

// The About page: the version with the way to update, and what is kept where.
class SettingsAboutSection : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsAboutSection(const SettingsPageContext& context, QWidget* parent = nullptr);

 private:
  void refresh();

  SettingsPageContext context_;
  Consumer* consumer_ = nullptr;
  QWidget* versionRow_ = nullptr;
  QString shownVersion_;
  bool shownCanCheck_ = false;
};

}  // namespace tavisor
