#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>

class QWidget;

namespace tavisor {

// How the main window is laid out when it is first shown.
struct WindowOptions {
  QSize size{1080, 720};
  QSize minimumSize{880, 600};
  // Centred on the screen under the mouse pointer, else on the primary screen.
  bool center = true;
  QString title = QStringLiteral("Tavisor");
  // A hidden title bar only exists where the window buttons can stay visible without it;
  // elsewhere the system frame is kept so that the window can still be moved and closed.
  bool titleBarHidden = true;
};

// What the window facility reports. Every handler is optional.
class WindowListener {
 public:
  virtual ~WindowListener() = default;
  // A close request while closing is intercepted: the window stays as it is.
  virtual void onWindowClose() {}
  virtual void onWindowFocus() {}
  virtual void onWindowBlur() {}
};

// The desktop window facility over the main window's top-level widget: show, hide, focus,
// size limits, close interception and focus events. The widget may belong to the host; the
// facility only filters its events and never owns it.
class WindowFacility : public QObject {
  Q_OBJECT

 public:
  // Ends the program once the window is gone (QCoreApplication::quit when empty).
  using Terminate = std::function<void()>;

  explicit WindowFacility(QWidget* window, Terminate terminate = {}, QObject* parent = nullptr);
  ~WindowFacility() override;

  // Throws StateError when there is no window to control.
  void ensureInitialized() const;

  void addListener(WindowListener* listener);
  void removeListener(WindowListener* listener);

  // Applies the options; the window is ready to be shown once this returns.
  void waitUntilReadyToShow(const WindowOptions& options);

  // While on, a close request is reported to the listeners instead of closing the window.
  void setPreventClose(bool prevent);
  bool isPreventClose() const { return preventClose_; }

  void show();
  void hide();
  void minimize();
  void focus();
  // Closes the window for good, past the host's hide-on-close, and ends the program.
  void destroy();

  bool isVisible() const;
  bool isFocused() const;
  QWidget* window() const { return window_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  template <typename F>
  void notify(F f);

  QPointer<QWidget> window_;
  Terminate terminate_;
  QList<WindowListener*> listeners_;
  bool preventClose_ = false;
  bool destroying_ = false;
};

}  // namespace tavisor
