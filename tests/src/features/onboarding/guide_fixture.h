#pragma once

// The setup guide in a window of its own over a scope with a host that answers on a later
// turn: its permissions, Globe key, microphone and "setup-test" taps are the test's to set.

#include "app/theme.h"
#include "features/screens/onboarding/onboarding_page.h"
#include "features/settings/fake_app_platform.h"
#include "features/state/dictation/dictation_controller.h"
#include "support/dashboard_scope.h"

#include <async/completer.h>
#include <async/stream.h>
#include <async/wait.h>

#include <QHBoxLayout>
#include <QTest>

#include <memory>

namespace tavisor::testing {

inline DesktopFacts x11Facts() {
  return {QStringLiteral("Right Ctrl"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"),
          false};
}

// Differs from x11Facts in the first value only.
inline DesktopFacts nullFacts() {
  return {QStringLiteral("fn"), QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"), false};
}

// Apart from desktopFacts, which answers at once, the task methods wait before they answer. They
// read the fail flags and the answers after that wait, so a test can still change the outcome
// while a call is under way.
class GuidePlatform : public FakeAppPlatform {
 public:
  GuidePlatform() {
    // A machine with a microphone unless the test takes it away.
    devices = {MicrophoneEntry{QStringLiteral("builtin"), QStringLiteral("Built-in Microphone")}};
    // Each listen adds one, while a cancel sets the count to 0 instead of taking one off. The
    // counts show whether the guide is listening at the moment.
    taps_.setOnListen([this] { ++tapListeners; });
    taps_.setOnCancel([this] { tapListeners = 0; });
    frames_.setOnListen([this] { ++frameListeners; });
    frames_.setOnCancel([this] { frameListeners = 0; });
  }

  DesktopFacts facts = DesktopFacts::mac();
  PlatformPermissions record{false, MicrophoneAccess::undetermined};
  bool failPermissions = false;
  int permissionReads = 0;
  // While set, a permissions read waits until the test lets it through.
  bool holdPermissions = false;
  // Holds a value only while a read is waiting for releasePermissions.
  std::optional<Completer<void>> heldPermissions;

  GlobeKeyAction globe = GlobeKeyAction::changeInputSource;
  bool failGlobe = false;
  // What the person answers to the microphone question. Without a value the record stays as it
  // was, as if no answer came.
  std::optional<MicrophoneAccess> grantAnswer = MicrophoneAccess::granted;
  bool failRequests = false;
  int prompts = 0;

  // One entry for each call of shortcutTaps, in order, including calls that are then refused.
  QList<QList<TapModifier>> tapBindings;
  int tapListeners = 0;
  int frameListeners = 0;
  bool refuseTaps = false;

  QCoro::Task<DesktopFacts> desktopFacts() override { co_return facts; }

  QCoro::Task<PlatformPermissions> permissions() override {
    // Counted before the wait, so a test can see that a read has begun while it is still held.
    ++permissionReads;
    if (holdPermissions) {
      heldPermissions.emplace();
      co_await heldPermissions->future();
    } else {
      co_await nextTurn();
    }
    if (failPermissions)
      throw HostRefused(QStringLiteral("permissions refused"));
    co_return record;
  }
  // The hold is lifted and the slot emptied before the completer fires, because completing may
  // resume the waiting read and lead straight to another one. That one must not be held or find
  // the old completer. With no read waiting, only the hold is lifted.
  void releasePermissions() {
    holdPermissions = false;
    if (heldPermissions) {
      auto completer = *heldPermissions;
      heldPermissions.reset();
      completer.complete();
    }
  }
  QCoro::Task<bool> requestMicrophone() override {
    calls << QStringLiteral("requestMicrophone");
    co_await nextTurn();
    if (failRequests)
      throw HostRefused(QStringLiteral("request refused"));
    if (grantAnswer)
      record.microphone = *grantAnswer;
    // Answers from the record, not from grantAnswer: if access was granted earlier and no answer
    // is set, the result is still true.
    co_return record.microphone == MicrophoneAccess::granted;
  }
  QCoro::Task<void> promptAccessibility() override {
    // Counts the prompt even when it is then refused. The accessibility permission in the record
    // does not change here; a test that wants it granted sets it itself.
    ++prompts;
    co_await nextTurn();
    if (failRequests)
      throw HostRefused(QStringLiteral("prompt refused"));
  }
  QCoro::Task<GlobeKeyAction> globeKeyAction() override {
    co_await nextTurn();
    if (failGlobe)
      throw HostRefused(QStringLiteral("preference unreadable"));
    co_return globe;
  }
  QCoro::Task<GlobeKeyAction> setGlobeKeyDoNothing() override {
    calls << QStringLiteral("setGlobeKeyDoNothing");
    co_await nextTurn();
    if (failRequests)
      throw HostRefused(QStringLiteral("preference refused"));
    // Changed only when the request succeeds, so a later globeKeyAction sees the new value, and
    // after a refusal the old one.
    globe = GlobeKeyAction::doNothing;
    co_return globe;
  }
  Stream<AudioFrame> microphoneFrames(std::optional<QString>) override { return frames_.stream(); }
  Stream<ShortcutTap> shortcutTaps(QList<TapModifier> modifiers) override {
    tapBindings << modifiers;
    // context_ ties the timer to this object: if the platform is destroyed before the next turn,
    // the lambda that uses this does not run.
    if (refuseTaps) {
      // Refused as the host does: after the listener came.
      QTimer::singleShot(0, &context_, [this] {
        taps_.addError(std::make_exception_ptr(StateError(QStringLiteral("shortcut unavailable"))));
      });
    }
    return taps_.stream();
  }

  void tap() { taps_.add(ShortcutTap{}); }
  void sendFrame(const AudioFrame& frame) { frames_.add(frame); }
  void failMicrophone() {
    frames_.addError(std::make_exception_ptr(HostRefused(QStringLiteral("device gone"))));
  }

 private:
  // A timer of 0 ms fires only when the event loop runs again, so the caller is really suspended,
  // as with a host that answers late. The timer lives in the coroutine and lasts until it has
  // fired.
  static QCoro::Task<void> nextTurn() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(0));
    co_await timer;
  }
  StreamController<ShortcutTap> taps_;
  StreamController<AudioFrame> frames_;
  // Declared last and so destroyed first, which drops pending timers before the streams they use.
  QObject context_;
};

struct GuideOptions {
  std::optional<AuthUser> user;
  DesktopFacts facts = DesktopFacts::mac();
  std::optional<QString> savedStep;
  std::chrono::milliseconds refresh{40};
};

// The guide as the router builds it, in a window of the default size.
struct Guide {
  // The platform is declared before the fixture, so it exists when scopeOptions passes it on. The
  // saved step is written before the page is built, so the page finds it when it starts.
  explicit Guide(GuideOptions options = {})
      : platform(makePlatform(options)), fixture(scopeOptions(options, platform)) {
    if (options.savedStep)
      tavisor::waitFor(fixture.preferences->setString(kOnboardingStepKey, *options.savedStep),
                       std::chrono::seconds(5));
    window = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    OnboardingOptions guideOptions;
    guideOptions.refresh = options.refresh;
    // Records the address and reports success, so no browser opens during a test.
    guideOptions.openUrl = [this](const QUrl& url) {
      opened << url;
      return true;
    };
    page = new OnboardingPage(
        fixture.scope, [this] { ++dashboards; }, guideOptions);
    layout->addWidget(page);
    useTheme(TavisorPalette::light());
    window->resize(1080, 720);
  }
  ~Guide() {
    window.reset();
    // Host calls still under way wait for a turn of the loop: let them end while the
    // platform and the scope are here, rather than be left suspended when the tests end.
    QTest::qWait(20);
  }

  // Static, since it runs while Guide's members are still being set up. The same facts go to the
  // platform here and to the scope in scopeOptions, so the two agree.
  static std::shared_ptr<GuidePlatform> makePlatform(const GuideOptions& options) {
    auto made = std::make_shared<GuidePlatform>();
    made->facts = options.facts;
    return made;
  }
  static DashboardScopeOptions scopeOptions(const GuideOptions& options,
                                            std::shared_ptr<GuidePlatform> platform) {
    DashboardScopeOptions o;
    o.user = options.user;
    o.desktop = options.facts;
    o.extra.push_back(appPlatformProvider.overrideWithValue(std::move(platform)));
    return o;
  }
  void useTheme(const TavisorPalette& colors) {
    installTavisorPalette(window.get(), colors);
    window->setPalette(widgetPalette(colors));
  }
  // Shows the window and waits until it is in front and the guide knows its steps.
  bool show() {
    window->show();
    // Keyboard focus needs an active window, not just a visible one. False means that either wait
    // ran out, so tests should check the result.
    if (!QTest::qWaitForWindowActive(window.get()))
      return false;
    return QTest::qWaitFor([this] { return page->shownStep().has_value(); });
  }
  // Finds a widget by object name and type; null if the window has none that matches both.
  template <typename W = QWidget>
  W* named(const char* name) const {
    return window->findChild<W*>(QString::fromLatin1(name));
  }
  bool suspended() const { return fixture.scope.read(dictationSuspendedProvider); }
  // Without a value when nothing is stored under the key, which differs from a stored false.
  std::optional<bool> stored(const QString& key) const { return fixture.preferences->getBool(key); }

  std::shared_ptr<GuidePlatform> platform;
  DashboardScope fixture;
  std::unique_ptr<QWidget> window;
  OnboardingPage* page = nullptr;
  QList<QUrl> opened;
  int dashboards = 0;
};

}  // namespace tavisor::testing
