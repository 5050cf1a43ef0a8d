/*
 * Stands in for the host in the settings tests. Each of the fuller calls adds a line to one shared
 * log and runs its hook if it has one, then suspends for a turn of the event loop, and only then
 * throws or answers. Flags and answers are read after that suspension, so a test can still change
 * them while a call waits. The remaining overrides log nothing and finish at once with fixed
 * values.
 */
#pragma once

#include "platform/app/app_platform.h"

#include <async/failure.h>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace tavisor::testing {

// Thrown where a fail flag is set. The caller meets it when it awaits the task, not at the call
// itself.
TAVISOR_EXCEPTION(HostRefused, Exception);

// A host that answers on a later turn of the loop, as the real one does, and records every
// call it gets. Hooks run at the moment a call arrives, to look at what the caller has done
// by then.
class FakeAppPlatform : public AppPlatform {
 public:
  // In order of arrival, written before any failure, so refused calls are listed too. A bool goes
  // through arg() as a number: setShowInDock(true) is logged as "setShowInDock 1".
  QStringList calls;

  bool failShowInDock = false;
  std::function<void(bool)> onShowInDock;

  std::function<void(SoundCue)> onPlayCue;

  QList<MicrophoneEntry> devices;

  // What the host reports; setLaunchAtLogin stores into it unless `ignoreSwitch`.
  bool launchAtLogin = false;
  bool ignoreSwitch = false;
  bool failSwitch = false;
  bool failStatus = false;

  QCoro::Task<void> setShowInDock(bool show) override {
    calls << QStringLiteral("setShowInDock %1").arg(show);
    if (onShowInDock)
      onShowInDock(show);
    co_await later();
    if (failShowInDock)
      throw HostRefused(QStringLiteral("dock refused"));
  }

  QCoro::Task<void> playCue(SoundCue cue) override {
    calls << QStringLiteral("playCue ") + soundCueName(cue);
    if (onPlayCue)
      onPlayCue(cue);
    co_await later();
  }

  QCoro::Task<QList<MicrophoneEntry>> microphones() override {
    calls << QStringLiteral("microphones");
    co_await later();
    co_return devices;
  }

  QCoro::Task<bool> launchAtLoginEnabled() override {
    calls << QStringLiteral("launchAtLoginEnabled");
    co_await later();
    if (failStatus)
      throw HostRefused(QStringLiteral("status refused"));
    co_return launchAtLogin;
  }

  QCoro::Task<void> setLaunchAtLogin(bool on) override {
    calls << QStringLiteral("setLaunchAtLogin %1").arg(on);
    co_await later();
    if (failSwitch)
      throw HostRefused(QStringLiteral("login item refused"));
    // With ignoreSwitch the call succeeds, yet the next launchAtLoginEnabled() still reports the
    // old value.
    if (!ignoreSwitch)
      launchAtLogin = on;
  }

  std::optional<QString> model;
  QCoro::Task<std::optional<QString>> deviceModel() override {
    calls << QStringLiteral("deviceModel");
    co_await later();
    co_return model;
  }

  // Not used by the settings.
  QCoro::Task<PlatformPermissions> permissions() override { co_return PlatformPermissions{}; }
  QCoro::Task<bool> requestMicrophone() override { co_return false; }
  QCoro::Task<void> promptAccessibility() override { co_return; }
  QCoro::Task<GlobeKeyAction> globeKeyAction() override { co_return GlobeKeyAction::systemDefault; }
  QCoro::Task<GlobeKeyAction> setGlobeKeyDoNothing() override {
    co_return GlobeKeyAction::systemDefault;
  }
  QCoro::Task<std::optional<QString>> frontmostAppId() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> frontmostAppName() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> selectedText() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> photographWindow(std::optional<QString>) override {
    co_return std::nullopt;
  }
  QCoro::Task<bool> canSeeScreen() override { co_return false; }
  QCoro::Task<bool> askToSeeScreen() override { co_return false; }
  Stream<AudioFrame> microphoneFrames(std::optional<QString>) override { return {}; }
  Stream<ShortcutTap> shortcutTaps(QList<TapModifier>) override { return {}; }
  QCoro::Task<bool> ownWindowFocused() override { co_return false; }

 private:
  // A zero timer fires only once control is back in the event loop, so the caller runs on to its
  // own next suspension first. The timer is a local of the coroutine and so lives until the wait
  // is over.
  static QCoro::Task<void> later() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(0));
    co_await timer;
  }
};

}  // namespace tavisor::testing
