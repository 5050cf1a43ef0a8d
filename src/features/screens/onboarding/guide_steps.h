#pragma once

#include "features/screens/onboarding/guide_controls.h"
#include "features/state/dictation/spectrum_analyzer.h"
#include "features/state/onboarding/guide_keys.h"
#include "platform/app/app_platform.h"

#include <async/subscription.h>

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QVBoxLayout;

namespace tavisor {

class Consumer;
class KeyCap;
class LinkButton;
class PaletteLabel;
class PillButton;
class ProviderScope;
class SpectrumBars;

// What a step needs of the page around it.
struct GuideContext {
  ProviderScope& scope;
  std::function<bool(const QUrl&)> openUrl;
};

// A step's view: made when its step is shown and destroyed when another one is.
class GuideStep : public QWidget {
  Q_OBJECT

 public:
  GuideStep(GuideContext context, QWidget* parent);

 protected:
  virtual void refresh() = 0;
  // Starts watching; the subclass calls it once its widgets are made.
  void follow();
  // A failed request to the host: said on the step, logged, never passed on.
  void showFailure(const QString& message, std::exception_ptr error);
  void clearFailure();
  // Asks the host while the step shows itself busy; a failure is said on the step and never
  // passed on. `then` runs afterwards while the step is still shown.
  using HostCall = std::function<QCoro::Task<void>(std::shared_ptr<AppPlatform>)>;
  static QCoro::Task<void> ask(QPointer<GuideStep> self, HostCall call, QString failureText,
                               std::function<void(ProviderScope&)> then);

  // Hears taps of the binding through the host's "setup-test" binding until the next call
  // or the step's end; a refused binding is said as `keyError_`.
  void listenForTaps(const ShortcutBinding& binding, std::function<void()> onTap);

  GuideContext context_;
  bool busy_ = false;
  std::optional<ShortcutBinding> listened_;
  std::optional<QString> keyError_;
  Subscription taps_;
  Consumer* consumer_ = nullptr;
  QVBoxLayout* column_;
  PaletteLabel* failure_ = nullptr;
};

class AccountStepView : public GuideStep {
  Q_OBJECT

 public:
  AccountStepView(GuideContext context, QWidget* parent = nullptr);

 private:
  void refresh() override;
  QWidget* buttons_;
  StatusLine* done_;
};

class MicrophoneStepView : public GuideStep {
  Q_OBJECT

 public:
  MicrophoneStepView(GuideContext context, QWidget* parent = nullptr);

 private:
  void refresh() override;
  StatusLine* done_;
  PaletteLabel* off_;
  PaletteLabel* none_;
  PillButton* settings_;
  PillButton* allow_;
  PillButton* recheck_;
};

class AccessibilityStepView : public GuideStep {
  Q_OBJECT

 public:
  AccessibilityStepView(GuideContext context, QWidget* parent = nullptr);
  bool opened() const { return opened_; }

 private:
  void refresh() override;
  StatusLine* done_;
  PillButton* allow_;
  PaletteLabel* hint_;
  StatusLine* waiting_;
  bool opened_ = false;
};

class GlobeKeyStepView : public GuideStep {
  Q_OBJECT

 public:
  GlobeKeyStepView(GuideContext context, QWidget* parent = nullptr);

 private:
  void refresh() override;
  StatusLine* status_;
  PaletteLabel* now_;
  PillButton* set_;
  PaletteLabel* logOut_;
};

// Holds dictation suspended while its view is on screen and its window in front, so that
// the test taps start nothing; lets go as soon as either ends, and when the view goes.
class SuspendWhileShown : public QObject {
  Q_OBJECT

 public:
  SuspendWhileShown(QWidget* view, ProviderScope& scope);
  bool holding() const { return hold_.isActive(); }
  void sync();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* view_;
  ProviderScope& scope_;
  QPointer<QWidget> window_;
  Subscription hold_;
};

// The voice-and-key check: live bars of the microphone and a tap of the dictation shortcut.
class TryItStepView : public GuideStep {
  Q_OBJECT

 public:
  // A band above this level has heard the voice.
  static constexpr double kHeardAbove = 0.35;

  TryItStepView(GuideContext context, QWidget* parent = nullptr);
  bool heard() const { return heard_; }
  bool tapped() const { return tapped_; }
  const QList<double>& levels() const { return levels_; }
  bool suspending() const { return suspend_->holding(); }
  // What a frame of the microphone does; public for the table of level edges.
  void takeLevels(const QList<double>& levels);

 private:
  void refresh() override;
  void checkPassed();

  QList<double> levels_;
  SpectrumAnalyzer analyser_;
  bool heard_ = false;
  bool tapped_ = false;
  std::optional<QString> micError_;
  Subscription microphone_;
  SuspendWhileShown* suspend_;
  SpectrumBars* bars_;
  StatusLine* voice_;
  PaletteLabel* keyHeading_;
  StatusLine* key_;
  PaletteLabel* allSet_;
};

// The practice: four prepared lines dictated into four boxes, each checked as it changes.
class PracticeStepView : public GuideStep {
  Q_OBJECT

 public:
  PracticeStepView(GuideContext context, QWidget* parent = nullptr);
  QList<QPlainTextEdit*> boxes() const;
  // How many boxes pass their line's check.
  int passes() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Card {
    QPlainTextEdit* box;
    StatusLine* success;
    QWidget* retryRow;
    PaletteLabel* retry;
    LinkButton* clear;
  };
  void refresh() override;
  void changed(int index);

  PaletteLabel* intro_;
  PaletteLabel* signIn_;
  PaletteLabel* footer_;
  QList<Card> cards_;
  bool focused_ = false;
};

// The Autopilot introduction: its shortcut as key caps, heard once through "setup-test".
class AutopilotStepView : public GuideStep {
  Q_OBJECT

 public:
  AutopilotStepView(GuideContext context, QWidget* parent = nullptr);
  bool tapped() const { return tapped_; }

 private:
  void refresh() override;

  bool tapped_ = false;
  PaletteLabel* intro_;
  QWidget* caps_;
  StatusLine* key_;
  PaletteLabel* privacy_;
};

}  // namespace tavisor
