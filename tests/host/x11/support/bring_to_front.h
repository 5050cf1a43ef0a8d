#pragma once

// Included after x_user.h, as the tests include it: Xlib's macros stay out of Qt's headers.

#include <desktop/desktop.h>

#include <QtTest>

// The application a window stands for, as the workspace has it.
inline qint64 ownerOf(const tavisor::Desktop& desktop, Window window) {
  for (const tavisor::WindowInfo& info : desktop.onScreenWindows()) {
    if (info.number == window)
      return info.ownerPid;
  }
  return 0;
}

// The user clicks a window until it is in front. Call it once the program has painted its
// first frame: the program raises its window only as it shows it, before that frame, so a
// window brought forward after it stays there.
inline bool bringToFront(const tavisor::Desktop& desktop, XUser& user, Window window) {
  const qint64 pid = ownerOf(desktop, window);
  auto inFront = [&] {
    return desktop.frontmostApplication() && desktop.frontmostApplication()->pid == pid;
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    user.activate(window);
    if (QTest::qWaitFor(inFront, tavisor::testing::waitLimitMs(5000)))
      return true;
  }
  return false;
}
