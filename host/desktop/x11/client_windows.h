#pragma once

#include "desktop/x11/x11_connection.h"

#include <QList>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>

namespace tavisor::x11 {

// What the window manager and the window's program say about one top-level window (EWMH and
// ICCCM properties).
struct ClientWindow {
  WindowId id = 0;
  // _NET_WM_PID; none when the program does not say.
  std::optional<std::int64_t> pid;
  QString wmInstance;     // WM_CLASS, first part
  QString wmClass;        // WM_CLASS, second part
  QString desktopFileId;  // _GTK_APPLICATION_ID or _KDE_NET_WM_DESKTOP_FILE, without ".desktop"
  QRect geometry;         // the client area in root coordinates, device pixels
  bool viewable = false;
  bool hidden = false;          // minimised or on another workspace
  bool desktopElement = false;  // the desktop itself or a dock
  int layer = 0;                // 0 for normal windows, higher for those kept above

  friend bool operator==(const ClientWindow&, const ClientWindow&) = default;
};

// The application a window belongs to, as the workspace names it: the desktop-file id when
// the window has one, else the WM_CLASS class, else its instance.
QString applicationId(const ClientWindow& window);
// The name shown for the application: the WM_CLASS class, else the instance.
QString applicationName(const ClientWindow& window);
// A terminal emulator, which pastes with Ctrl+Shift+V.
bool isTerminal(const ClientWindow& window);

// The keys a window pastes with: Ctrl+V, a terminal's Ctrl+Shift+V, or Shift+Insert of the
// terminals whose default keys paste only the primary selection (xterm, rxvt).
enum class PasteKeys { controlV, controlShiftV, shiftInsert };
PasteKeys pasteKeysFor(const ClientWindow& window);

// Reads the window manager's lists and the windows' properties.
class ClientWindows {
 public:
  explicit ClientWindows(const Connection& connection) : connection_(connection) {}

  // _NET_ACTIVE_WINDOW; 0 when none.
  WindowId activeWindow() const;
  // _NET_CLIENT_LIST_STACKING from the top down (else _NET_CLIENT_LIST as it stands).
  QList<WindowId> frontToBack() const;
  // _NET_CLIENT_LIST in the order windows were managed.
  QList<WindowId> managed() const;
  // None when the window is gone.
  std::optional<ClientWindow> describe(WindowId window) const;
  // Only the window's id and names (WM_CLASS and the desktop-file id), which decide how it
  // pastes: a few requests where describe() makes a dozen. None when the window is gone.
  std::optional<ClientWindow> names(WindowId window) const;

 private:
  void readNames(ClientWindow& window) const;

  const Connection& connection_;
};

}  // namespace tavisor::x11
