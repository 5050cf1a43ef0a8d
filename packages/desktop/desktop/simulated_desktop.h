#pragma once

#include "desktop/desktop.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

namespace tavisor {

// A desktop of its own, deterministic and scriptable: screens, a pointer, running
// applications with their windows, a general pasteboard with items, types and a change
// count, the Accessibility trust flag, and the user's keyboard and mouse. Input from the
// "user" runs through the active taps in the order they were made and, unless a tap
// swallows it, reaches the front application; posted events do the same on the next turn
// of the event loop, as the window server delivers them. A front application that receives
// Command-V reads the pasteboard's text at that moment, or after the paste delay set for it.
class SimulatedDesktop : public Desktop {
  Q_OBJECT

 public:
  explicit SimulatedDesktop(QObject* parent = nullptr);
  ~SimulatedDesktop() override;

  // --- Desktop ---
  std::unique_ptr<EventTap> createEventTap(std::uint64_t eventMask,
                                           EventTapCallback callback) override;
  bool postKeyboardEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) override;
  bool postScrollEvent(std::int64_t pid, const QPointF& location, std::int32_t lines) override;
  bool isProcessTrusted() const override { return trusted_; }
  bool promptProcessTrust() override;
  std::optional<QString> focusedSelectedText(std::chrono::milliseconds limit) const override;
  MicrophoneAuthorization microphoneAuthorization() const override { return microphone_; }
  void requestMicrophoneAccess(std::function<void(bool granted)> done) override;
  bool screenCaptureAccess() const override { return screenCapture_; }
  bool requestScreenCaptureAccess() override;
  void determineAutomationPermission(const QString& bundleId,
                                     std::function<void(std::int32_t status)> done) override;
  QByteArray hardwareModel() const override { return hardwareModel_; }
  SystemInfo systemInfo() const override { return systemInfo_; }
  QString fnKeyLabel() const override { return fnKeyLabel_; }
  std::optional<QVariant> preferenceValue(const QString& domain, const QString& key) const override;
  void setPreferenceValue(const QString& domain, const QString& key,
                          const QVariant& value) override;
  bool synchronizePreferences(const QString& domain) override;
  std::optional<QString> bundleIdentifier(const QString& path) const override;
  std::unique_ptr<SystemSound> systemSound(const QString& name) override;
  LoginItemStatus loginItemStatus() const override { return loginItem_; }
  std::optional<QString> registerLoginItem() override;
  std::optional<QString> unregisterLoginItem() override;
  void captureWindowImage(
      std::uint32_t windowNumber, const QSize& pixels,
      std::function<void(const QImage& image, const QString& error)> done) override;
  QList<PasteboardItem> pasteboardItems() const override { return pasteboard_; }
  std::int64_t pasteboardChangeCount() const override { return changeCount_; }
  void clearPasteboard() override;
  bool writePasteboardString(const QString& text) override;
  bool writePasteboardItems(const QList<PasteboardItem>& items) override;
  std::optional<RunningApp> frontmostApplication() const override;
  QList<RunningApp> runningApplications() const override;
  QList<WindowInfo> onScreenWindows() const override { return windows_; }
  bool openUrl(const QUrl& url) override;
  QList<ScreenInfo> screens() const override { return screens_; }
  std::optional<ScreenInfo> mainScreen() const override;
  QPointF mouseLocation() const override { return mouse_; }
  ActivationPolicy activationPolicy() const override { return policy_; }
  void setActivationPolicy(ActivationPolicy policy) override;
  void activateIgnoringOtherApps() override { ++activations_; }
  bool isFullScreen(const QWidget* window) const override;
  void toggleFullScreen(QWidget* window) override;
  std::unique_ptr<FloatingPanel> createFloatingPanel(const QSizeF& contentSize) override;

  // --- Screens and pointer ---
  // Appends a screen; its id is its position + 1. The visible frame defaults to the frame.
  int addScreen(const QRectF& frame, std::optional<QRectF> visibleFrame = std::nullopt,
                double backingScaleFactor = 1.0);
  void clearScreens();
  // Which screen is NSScreen.mainScreen: an index into screens(), or -1 for none. The
  // first screen until set.
  void setMainScreen(int index) { mainScreen_ = index; }
  void setMouseLocation(const QPointF& location) { mouse_ = location; }

  // --- Applications and windows ---
  void addApp(const RunningApp& app);
  // Makes an application the front one (none: no front application) and tells the
  // workspace's observers.
  void activateApp(std::optional<std::int64_t> pid);
  // How long a Command-V takes to reach the application's paste (0: at once).
  void setPasteDelay(std::int64_t pid, int ms);
  // The texts an application pasted, in order.
  QStringList pastedText(std::int64_t pid) const;
  // What an application's Command-C copies (none: it copies nothing), as a calculator copies
  // its display.
  void setCopiedText(std::int64_t pid, std::optional<QString> text);
  // Every input event an application received.
  QList<InputEvent> receivedEvents(std::int64_t pid) const;
  // Appends a window at the back of the on-screen list.
  void addWindow(const WindowInfo& window) { windows_.append(window); }
  void clearWindows() { windows_.clear(); }
  void switchSpace() { emit activeSpaceChanged(); }

  // --- Trust and pasteboard ---
  void setTrusted(bool trusted) { trusted_ = trusted; }
  // The system refuses new taps even with trust.
  void setTapCreationFails(bool fails) { tapCreationFails_ = fails; }
  // The pasteboard refuses text (items can still be written).
  void setTextWritesFail(bool fail) { textWritesFail_ = fail; }
  // Another application copies: the pasteboard is cleared and written.
  void copyItems(const QList<PasteboardItem>& items);
  void copyText(const QString& text);
  // The text of the first item that has one; none when no item does.
  std::optional<QString> pasteboardString() const;

  // --- The user's keyboard and mouse (true when the event reached the front app) ---
  bool keyDown(std::uint16_t keyCode, std::uint64_t flags = 0, bool autorepeat = false);
  bool keyUp(std::uint16_t keyCode, std::uint64_t flags = 0);
  bool changeFlags(std::uint64_t flags);
  bool mouseDown(InputEventType type = InputEventType::leftMouseDown);
  // The system disables every tap, by time-out or by user input, and tells each.
  void disableTaps(InputEventType reason);
  int tapCount() const { return static_cast<int>(taps_.size()); }
  int enabledTapCount() const;

  // --- Accessibility of other applications ---
  // What the application's focused element has selected (none: no text selection), and how
  // long it takes to answer an Accessibility request.
  void setSelectedText(std::int64_t pid, std::optional<QString> text, int answerMs = 0);
  int trustPrompts() const { return trustPrompts_; }
  // The time-outs of the selected-text requests, in order.
  QList<std::chrono::milliseconds> selectionLimits() const { return selectionLimits_; }

  // --- Privacy ---
  void setMicrophoneAuthorization(MicrophoneAuthorization status) { microphone_ = status; }
  // What the user answers the next microphone requests (when still undetermined).
  void setMicrophoneAnswer(bool grant) { microphoneAnswer_ = grant; }
  int microphoneRequests() const { return microphoneRequests_; }
  void setScreenCaptureAccess(bool allowed) { screenCapture_ = allowed; }
  // What the user answers the next screen-capture requests.
  void setScreenCaptureAnswer(bool grant) { screenCaptureAnswer_ = grant; }
  int screenCaptureRequests() const { return screenCaptureRequests_; }
  // The automation answer for an application; -600 (not running) until set.
  void setAutomationStatus(const QString& bundleId, std::int32_t status) {
    automation_[bundleId] = status;
  }
  int automationQueries() const { return automationQueries_; }

  // --- System ---
  void setHardwareModel(const QByteArray& model) { hardwareModel_ = model; }
  void setSystemInfo(const SystemInfo& info) { systemInfo_ = info; }
  void setFnKeyLabel(const QString& label) { fnKeyLabel_ = label; }
  // Writes take effect on the next synchronisation; a failing one keeps the old value.
  void setPreferencesSyncFails(bool fails) { preferencesSyncFails_ = fails; }
  void setBundle(const QString& path, std::optional<QString> bundleId) {
    bundles_[path] = bundleId;
  }
  // The names of the sounds playing now, oldest first, and of every sound started.
  QStringList playingSounds() const { return playing_; }
  QStringList playedSounds() const { return played_; }

  // --- Login item ---
  void setLoginItemStatus(LoginItemStatus status) { loginItem_ = status; }
  // The user has to approve a registered login item in the settings.
  void setLoginItemNeedsApproval(bool needs) { loginItemNeedsApproval_ = needs; }
  // The error description a (un)registration fails with; none: it succeeds.
  void setLoginItemError(std::optional<QString> error) { loginItemError_ = std::move(error); }

  // --- Window images ---
  // The colour of a window's image, by its number (grey until set); a failure makes every
  // capture fail with that description.
  void setWindowColor(std::uint32_t number, const QColor& color) { windowColors_[number] = color; }
  void setCaptureError(std::optional<QString> error) { captureError_ = std::move(error); }
  struct Capture {
    std::uint32_t windowNumber = 0;
    QSize pixels;
    friend bool operator==(const Capture&, const Capture&) = default;
  };
  QList<Capture> captures() const { return captures_; }

  // --- What the host did ---
  QList<InputEvent> postedEvents() const { return posted_; }
  QList<QUrl> openedUrls() const { return openedUrls_; }
  int activations() const { return activations_; }
  // Every policy the host set, in order (a set to the same value counts too).
  QList<ActivationPolicy> policyChanges() const { return policyChanges_; }
  // Puts a window into full screen, or takes it out at once (without telling anyone).
  void setFullScreen(QWidget* window, bool fullScreen);
  int fullScreenToggles() const { return toggles_; }
  // A window that was asked to leave full screen has left it: tells the observers.
  void finishLeavingFullScreen(QWidget* window);

  struct Tap;

 private:
  struct App {
    RunningApp info;
    int pasteDelayMs = 0;
    std::optional<QString> copiedText;
    std::optional<QString> selectedText;
    int selectionAnswerMs = 0;
    QStringList pasted;
    QList<InputEvent> received;
  };

  bool deliver(const InputEvent& event);
  void receive(std::int64_t pid, const InputEvent& event);
  void removeTap(Tap* tap) { taps_.removeAll(tap); }
  QRect toWidgetGeometry(const QRectF& cocoaFrame) const;

  QList<ScreenInfo> screens_;
  int mainScreen_ = 0;
  QPointF mouse_;
  QList<std::int64_t> appOrder_;
  QHash<std::int64_t, App> apps_;
  std::optional<std::int64_t> front_;
  QList<WindowInfo> windows_;
  bool trusted_ = true;
  bool tapCreationFails_ = false;
  QList<PasteboardItem> pasteboard_;
  std::int64_t changeCount_ = 0;
  bool textWritesFail_ = false;
  QList<Tap*> taps_;
  QList<InputEvent> posted_;
  QList<QUrl> openedUrls_;
  ActivationPolicy policy_ = ActivationPolicy::regular;
  QList<ActivationPolicy> policyChanges_;
  int activations_ = 0;
  QSet<const QWidget*> fullScreen_;
  int toggles_ = 0;
  int trustPrompts_ = 0;
  mutable QList<std::chrono::milliseconds> selectionLimits_;
  MicrophoneAuthorization microphone_ = MicrophoneAuthorization::notDetermined;
  bool microphoneAnswer_ = false;
  int microphoneRequests_ = 0;
  bool screenCapture_ = false;
  bool screenCaptureAnswer_ = false;
  int screenCaptureRequests_ = 0;
  QHash<QString, std::int32_t> automation_;
  int automationQueries_ = 0;
  QByteArray hardwareModel_;
  SystemInfo systemInfo_{QStringLiteral("macOS"), QStringLiteral("14.5"), true};
  QString fnKeyLabel_ = QStringLiteral("fn");
  QHash<QString, QVariant> preferences_;
  QHash<QString, std::optional<QVariant>> unsynced_;
  bool preferencesSyncFails_ = false;
  QHash<QString, std::optional<QString>> bundles_;
  QStringList playing_;
  QStringList played_;
  LoginItemStatus loginItem_ = LoginItemStatus::notRegistered;
  bool loginItemNeedsApproval_ = false;
  std::optional<QString> loginItemError_;
  QHash<std::uint32_t, QColor> windowColors_;
  std::optional<QString> captureError_;
  QList<Capture> captures_;

  friend class SimulatedSound;
};

}  // namespace tavisor
