#pragma once

#include "desktop/desktop_types.h"

#include <QCborMap>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace tavisor {

// The frame, in Cocoa coordinates, of the front application's largest on-screen window:
// normal windows (layer 0) of its process whose bounds can be read and are more than one
// point wide and high; the earliest wins a tie. None without a front application, without
// screens or without such a window.
std::optional<QRectF> frontmostWindowFrame(const std::optional<RunningApp>& front,
                                           const QList<ScreenInfo>& screens,
                                           const QList<WindowInfo>& windows);

// The screen the user is looking at: the first screen (in the system's order) that the
// front application's largest window touches, else the first under the pointer, else the
// main screen.
struct ScreenChoice {
  std::optional<ScreenInfo> screen;
  int index = -1;  // in the system's list; -1 when none was chosen or it is not listed
  bool followedApp = false;

  friend bool operator==(const ScreenChoice&, const ScreenChoice&) = default;
};

ScreenChoice chooseScreen(const QList<ScreenInfo>& screens,
                          const std::optional<ScreenInfo>& mainScreen, const QPointF& pointer,
                          const std::optional<QRectF>& frontWindow);

// The panel's frame on a screen: horizontally centred in the visible area, `bottomMargin`
// points above its bottom, at `size`; the origin snapped to the screen's device pixels.
QRectF panelFrame(const ScreenInfo& screen, const QSizeF& size, double bottomMargin);

// The reply to "show": "screen", "screens", "followed_app", "x" and "y" (the frame's
// origin, truncated toward zero) and "visible".
QCborMap placementMap(const ScreenChoice& choice, int screenCount, const QRectF& frame,
                      bool visible);

}  // namespace tavisor
