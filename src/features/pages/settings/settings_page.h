#pragma once

#include "core/account/account_settings.h"
#include "core/dictation/shortcuts.h"
#include "platform/ui/setting_controls.h"
#include "platform/ui/shared_controls.h"

#include <qcoro/qcorotask.h>
#include <QLineEdit>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QCompleter;
class QStandardItemModel;
class QVBoxLayout;

namespace tavisor {

class Consumer;
class FlowLayout;
class ProviderScope;

// ---------------------------------------------------------------------------------------
// Pieces the pages of the settings dialog share.

// Usable at full opacity, or at half opacity and deaf to all input.
void setUsable(QWidget* widget, bool usable);

// The title every page of the settings dialog starts with.
PaletteLabel* settingsHeading(const QString& title, QWidget* parent);

// Changes what a SettingRow says under its title.
void setRowSubtitle(SettingRow* row, const QString& subtitle);

// Runs a change the user asked for without awaiting it. A failure never escapes: a failure
// meant for the user (a LanguagesException, a PersonalizationException) shows its own
// message in the window's snack bar, any other is logged by its type and shows `fallback`;
// both only while `page` is still there. `onFailure` runs first either way.
void runChange(QWidget* page, QCoro::Task<void> task, QString fallback,
               std::function<void()> onFailure = {});

// ---------------------------------------------------------------------------------------

// The filtered field that adds a language: the catalog's languages not chosen yet, in
// catalog order, narrowed by what is typed. Picking one (with the pointer, or Down and
// Return) adds it and clears the field.
class LanguageSearch : public QLineEdit {
  Q_OBJECT

 public:
  LanguageSearch(std::function<void(const QString& code)> onAdd, QWidget* parent = nullptr);
  void setChosen(const QStringList& codes);
  // The labels offered for what is typed now, in order.
  QStringList entries() const;
  QCompleter* menu() const { return completer_; }

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void restyle();
  void pick(const QString& code);
  void openMenu();

  std::function<void(const QString&)> onAdd_;
  QStandardItemModel* model_;
  QCompleter* completer_;
  QStringList chosen_;
  std::optional<TavisorPalette> styledFor_;
};

struct SettingsPageOptions {
  // While the page is shown the input devices are listed again this often, so that a
  // microphone plugged in or out appears or goes.
  std::chrono::milliseconds deviceRecheck{2000};
};

// The Settings section of the settings dialog: the processing mode, the languages, the
// writing, the shortcuts, Autopilot, audio and the general settings. It keeps nothing: every
// control shows a provider and calls its notifier.
class SettingsPage : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsPage(ProviderScope& scope, QWidget* parent = nullptr,
                        SettingsPageOptions options = {});

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct FormalityRow {
    QString code;
    SettingRow* row;
    TavisorDropdown* dropdown;
  };
  QWidget* buildMode();
  QWidget* buildLanguages();
  QWidget* buildWriting();
  QWidget* buildShortcuts();
  QWidget* buildAutopilot();
  QWidget* buildAudio();
  QWidget* buildGeneral();
  // Sets a device setting from a switch; a failure shows in the snack bar.
  template <typename P>
  std::function<void(bool)> saving(const P& provider);
  void refresh();
  void showChips(const QStringList& codes, bool signedIn);
  void showFormality(const QStringList& codes, const AccountSettings::FormalityMap& chosen,
                     bool signedIn);

  Consumer* consumer_ = nullptr;
  QTimer deviceRecheck_;

  PaletteLabel* languageLine_ = nullptr;
  QWidget* chips_ = nullptr;
  FlowLayout* chipFlow_ = nullptr;
  std::optional<std::pair<QStringList, bool>> chipsShown_;
  LanguageSearch* search_ = nullptr;
  PaletteLabel* languagesFull_ = nullptr;

  QWidget* pending_ = nullptr;
  PaletteLabel* pendingText_ = nullptr;
  SettingRow* cleanupRow_ = nullptr;
  TavisorDropdown* cleanup_ = nullptr;
  SettingRow* qualityRow_ = nullptr;
  TavisorDropdown* quality_ = nullptr;
  SettingRow* targetRow_ = nullptr;
  TavisorDropdown* target_ = nullptr;
  QVBoxLayout* formalityRows_ = nullptr;
  QList<FormalityRow> formality_;

  TavisorDropdown* lead_ = nullptr;
  QList<ShortcutModifiers> leads_;
  QStringList leadLabels_;
  PaletteLabel* now_ = nullptr;

  ToggleSwitch* autopilot_ = nullptr;
  ToggleSwitch* complex_ = nullptr;
  QWidget* autopilotKeys_ = nullptr;
  PaletteLabel* autopilotPrivacy_ = nullptr;

  TavisorDropdown* microphone_ = nullptr;
  ToggleSwitch* sounds_ = nullptr;
  TavisorDropdown* appearance_ = nullptr;
  ToggleSwitch* launchAtLogin_ = nullptr;
  SettingRow* dockRow_ = nullptr;
  SettingRow* simpleTasksRow_ = nullptr;
  ToggleSwitch* dock_ = nullptr;
};

}  // namespace tavisor
