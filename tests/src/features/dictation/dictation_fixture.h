/*
 * Builds a complete dictation setup for tests around one provider scope. The constructor makes the
 * fakes, gives those that answer through gates the same gate object, so a test holds or releases
 * answers in one place, and overrides the scope's providers with them. A test then drives the
 * controller with key presses, overlay actions, audio frames and the timeline, and reads the
 * results from the fakes' fields. The scope holds pointers into this struct, so it must go before
 * the rest.
 */
#pragma once

#include "dictation_fakes.h"

#include "core/backend/backend_provider.h"
#include "core/preferences_provider.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"
#include "features/state/device/timer_source.h"
#include "features/state/dictation/delivery.h"
#include "features/state/dictation/dictation_controller.h"
#include "platform/hotkey/hotkey_service.h"
#include "platform/tray/tray_status_provider.h"

#include <preferences/preferences.h>
#include <state/provider_scope.h>
#include <tavisor_paste/tavisor_paste.h>

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace tavisor::testing {

// What a scope's dictation runs against: fakes of the host, the backend and the speech
// service, a timeline of its own and a signed-in user.
struct DictationWorld {
  struct Options {
    bool signedIn = true;
    bool withBackend = true;
    QMap<QString, PreferenceValue> preferences;
    PillTiming timing;
  };

  // Delegates instead of using a default argument: the member initializers of a nested struct
  // can't be used in one until the enclosing class is complete.
  DictationWorld() : DictationWorld(Options()) {}
  explicit DictationWorld(Options options)
      : gates(std::make_shared<Gates>()),
        timeline(std::make_shared<FakeTimeline>()),
        platform(std::make_shared<DictationPlatform>(gates)),
        keys(std::make_shared<FakeHotkeyBackend>(gates)),
        hotkeys(std::make_shared<HotkeyService>(keys)),
        overlay(gates),
        speech(gates),
        backend(std::make_shared<FakeDictationBackend>(gates)),
        paste(std::make_shared<FakePastePlatform>()),
        preferences(Preferences::inMemory(options.preferences)) {
    // The paste plug-in is reached through a static instance, not through the scope, so two worlds
    // alive at once would replace each other's fake.
    TavisorPastePlatform::setInstance(paste);
    std::optional<AuthUser> user;
    if (options.signedIn)
      user = AuthUser{QStringLiteral("user-1"), QStringLiteral("sam@example.com")};
    std::vector<Override> overrides{
        preferencesProvider.overrideWithValue(preferences.get()),
        appPlatformProvider.overrideWithValue(platform),
        backendProvider.overrideWithValue(options.withBackend
                                              ? std::shared_ptr<TavisorBackend>(backend)
                                              : std::shared_ptr<TavisorBackend>()),
        currentUserProvider.overrideWithValue(user),
        hotkeyServiceProvider.overrideWithValue(hotkeys),
        overlayPresenterProvider.overrideWithValue(&overlay),
        trayStatusProvider.overrideWithValue([this](const QString& status) { tray << status; }),
        asrFactoryProvider.overrideWithValue(speech.factory()),
        timerSourceProvider.overrideWithValue(timeline),
        clockProvider.overrideWithValue([tl = timeline] { return tl->now(); }),
        clipboardWriterProvider.overrideWithValue(
            [this](const QString& text) { clipboard << text; }),
        pillTimingProvider.overrideWithValue(options.timing),
    };
    scope = std::make_unique<ProviderScope>(std::move(overrides));
  }

  ~DictationWorld() {
    // The scope goes while the fakes it points to still exist, and before the paste instance is
    // cleared.
    scope.reset();
    TavisorPastePlatform::setInstance(nullptr);
  }

  DictationController& controller() { return scope->notifier(dictationControllerProvider); }
  DictationStage stage() { return scope->read(dictationControllerProvider); }
  void press(const QString& id) { keys->press(id); }
  // True from the moment the registration is asked for: the fake records a binding before its
  // answer passes the gate.
  bool escapeBound() const { return keys->bound.contains(QStringLiteral("cancel")); }

  // The platform's calls, without the ones every start makes.
  QStringList cues() const {
    QStringList out;
    for (const QString& call : platform->calls) {
      if (call.startsWith(QLatin1String("playCue")))
        out << call;
    }
    return out;
  }

  std::shared_ptr<Gates> gates;
  // Serves as both timer source and clock, so the time read and the timers' due times move
  // together.
  std::shared_ptr<FakeTimeline> timeline;
  std::shared_ptr<DictationPlatform> platform;
  std::shared_ptr<FakeHotkeyBackend> keys;
  std::shared_ptr<HotkeyService> hotkeys;
  FakeOverlayPresenter overlay;
  FakeSpeech speech;
  std::shared_ptr<FakeDictationBackend> backend;
  std::shared_ptr<FakePastePlatform> paste;
  std::unique_ptr<Preferences> preferences;
  QStringList tray;
  QStringList clipboard;
  std::unique_ptr<ProviderScope> scope;
};

}  // namespace tavisor::testing
