#pragma once

#include "features/state/dashboard/dashboard_page.h"
#include "platform/ui/shared_controls.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QSize>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <functional>

namespace tavisor {

class SupportIconButton;
class ProviderScope;
class ScrollPage;

inline const QList<SettingsSection> kSettingsSections{
    SettingsSection::account, SettingsSection::settings, SettingsSection::personalization,
    SettingsSection::about, SettingsSection::help};

struct SettingsDialogOptions {
  // The product's web site, named where the About page says how to update by hand.
  QString websiteHost = QStringLiteral("tavisor.app");
  // How often the Help page reads the state of the permissions again.
  std::chrono::milliseconds statusInterval{1000};
  // Opens a system settings page; false when it could not.
  std::function<bool(const QUrl&)> openUrl;
};

// What a section's page may use: the root scope, the dialog's options, and ways to close
// the dialog and to move the main window to another route.
struct SettingsPageContext {
  ProviderScope& scope;
  SettingsDialogOptions options;
  std::function<void()> closeDialog;
  std::function<void(const QString&)> navigate;
};

// The dialog's size for a main window: 64 less than it each way, within 560..980 by 420..660.
QSize settingsDialogSize(QSize window);

// The title every page starts with.
class SettingsHeading : public PaletteLabel {
  Q_OBJECT

 public:
  explicit SettingsHeading(const QString& title, QWidget* parent = nullptr);
};

// One row of the section column: icon and label on a background that shows the section
// shown.
class SettingsNavRow : public TavisorButton {
  Q_OBJECT

 public:
  SettingsNavRow(SettingsSection section, QWidget* parent = nullptr);
  SettingsSection section() const { return section_; }
  bool selected() const { return selected_; }
  // Animated over 200 ms unless told otherwise.
  void setSelected(bool selected, bool animate = true);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The selected row's fill: the palette's selected colour where it stands out from the
  // column, else a shade of the column toward the text (the dark palette's selected is the
  // column's own colour).
  static QColor selectedFill(const TavisorPalette& palette);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SettingsSection section_;
  bool selected_ = false;
  double shade_ = 0;  // 0 transparent .. 1 the selected colour
  QVariantAnimation animation_;
};

// All settings and account matters in one dialog: the sections in a column on the left,
// the chosen section's page on the right.
class SettingsDialog : public QWidget {
  Q_OBJECT

 public:
  SettingsDialog(ProviderScope& scope, SettingsSection section, SettingsDialogOptions options = {},
                 std::function<void(const QString&)> navigate = {}, QWidget* parent = nullptr);

  SettingsSection section() const { return section_; }
  void showSection(SettingsSection section);
  QList<SettingsNavRow*> rows() const { return rows_; }
  ScrollPage* pageArea() const { return scroll_; }
  // The page shown: the heading and the section's content under it.
  QWidget* page() const { return page_; }
  QAbstractButton* closeButton() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void finished();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* contentFor(SettingsSection section);

  SettingsPageContext context_;
  SettingsSection section_;
  QList<SettingsNavRow*> rows_;
  ScrollPage* scroll_ = nullptr;
  QWidget* page_ = nullptr;
  SupportIconButton* close_ = nullptr;
};

// Opens the dialog over the context's window on the section; completes when it closes. A
// click on the barrier, Escape and its close button close it.
QCoro::Task<> showSettingsDialog(QWidget* context, ProviderScope& scope, SettingsSection section,
                                 std::function<void(const QString&)> navigate = {},
                                 SettingsDialogOptions options = {});

}  // namespace tavisor
