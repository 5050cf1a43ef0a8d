#include "desktop/x11/x11_desktop.h"

#include "desktop/x11/desktop_space.h"

#include <QGuiApplication>
#include <QScreen>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <cmath>

namespace tavisor {

namespace {

// The chord modifiers a tap reports, to the keys XTest presses for them. Command shortcuts
// are Control ones on this desktop.
QList<unsigned long> modifierKeysyms(std::uint64_t flags) {
  QList<unsigned long> keysyms;
  if (flags & (event_flags::command | event_flags::control))
    keysyms.append(XK_Control_L);
  if (flags & event_flags::shift)
    keysyms.append(XK_Shift_L);
  if (flags & event_flags::alternate)
    keysyms.append(XK_Alt_L);
  return keysyms;
}

}  // namespace

void X11Desktop::pressKey(std::uint32_t keyCode, bool down) const {
  XTestFakeKeyEvent(connection_->display(), keyCode, down ? True : False, CurrentTime);
}

unsigned long x11::keysymForCharacter(QChar character) {
  const char16_t c = character.unicode();
  // The keys a calculator is driven with, beside its characters.
  if (c == u'\n' || c == u'\r')
    return XK_Return;
  if (c == 0x1b)
    return XK_Escape;
  // Latin-1 keysyms are the characters themselves; the rest are Unicode keysyms.
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff))
    return c;
  return 0x01000000ul | c;
}

std::optional<X11Desktop::Stroke> X11Desktop::findStroke(unsigned long keysym,
                                                         bool anyGroup) const {
  auto* xkb = static_cast<XkbDescPtr>(keymap_);
  if (!xkb || !xkb->map)
    return std::nullopt;
  XkbStateRec state{};
  XkbGetState(connection_->display(), XkbUseCoreKbd, &state);
  connection_->afterRequests();
  std::optional<Stroke> best;
  auto consider = [&](const Stroke& stroke) {
    const auto cost = [](const Stroke& s) {
      return (s.otherGroup ? 64 : 0) + __builtin_popcount(s.modifiers);
    };
    if (!best || cost(stroke) < cost(*best))
      best = stroke;
  };
  for (int keyCode = xkb->min_key_code; keyCode <= xkb->max_key_code; ++keyCode) {
    const int groups = XkbKeyNumGroups(xkb, keyCode);
    if (groups == 0)
      continue;
    for (int g = 0; g < groups; ++g) {
      // The current group as the key has it (out-of-range groups wrap), then the others only
      // when asked: a program matches a shortcut's letter in any group, but a typed character
      // must come from the group in use.
      const int current = state.group % groups;
      const int group = g == 0 ? current : (g <= current ? g - 1 : g);
      if (group != current && !anyGroup)
        break;
      XkbKeyTypePtr type = XkbKeyKeyType(xkb, keyCode, group);
      for (int level = 0; level < type->num_levels; ++level) {
        if (XkbKeySymEntry(xkb, keyCode, level, group) != keysym)
          continue;
        if (level == 0) {
          consider({static_cast<std::uint32_t>(keyCode), 0, group != current});
          continue;
        }
        for (int i = 0; i < type->map_count; ++i) {
          const XkbKTMapEntryRec& entry = type->map[i];
          // Caps Lock's level would change with the lock's state.
          if (entry.active && entry.level == level && !(entry.mods.mask & LockMask))
            consider({static_cast<std::uint32_t>(keyCode), entry.mods.mask, group != current});
        }
      }
    }
  }
  return best;
}

QList<std::uint32_t> X11Desktop::modifierKeysFor(unsigned int modifiers) const {
  auto* xkb = static_cast<XkbDescPtr>(keymap_);
  QList<std::uint32_t> keys;
  if (!xkb || !xkb->map || !xkb->map->modmap)
    return keys;
  Display* display = connection_->display();
  for (unsigned int bit = 1; bit <= Mod5Mask; bit <<= 1) {
    if (!(modifiers & bit))
      continue;
    std::optional<std::uint32_t> chosen;
    for (int keyCode = xkb->min_key_code; keyCode <= xkb->max_key_code && !chosen; ++keyCode) {
      if (!(xkb->map->modmap[keyCode] & bit))
        continue;
      const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keyCode), 0, 0);
      // The key that stands for fn would start a dictation of our own.
      if (keysym == fnKeysym_ || keysym == XK_Caps_Lock || keysym == XK_Num_Lock ||
          keysym == XK_Shift_Lock)
        continue;
      chosen = static_cast<std::uint32_t>(keyCode);
    }
    if (!chosen)
      return {};
    keys.append(*chosen);
  }
  return keys;
}

void X11Desktop::pressStroke(const QList<std::uint32_t>& modifierKeys, std::uint32_t keyCode,
                             bool down) const {
  if (down) {
    for (std::uint32_t code : modifierKeys)
      pressKey(code, true);
    pressKey(keyCode, true);
  } else {
    pressKey(keyCode, false);
    for (auto it = modifierKeys.crbegin(); it != modifierKeys.crend(); ++it)
      pressKey(*it, false);
  }
  connection_->flush();
}

bool X11Desktop::canTypeCharacter(QChar character) const {
  const std::optional<Stroke> stroke = findStroke(x11::keysymForCharacter(character), false);
  return stroke && (stroke->modifiers == 0 || !modifierKeysFor(stroke->modifiers).isEmpty());
}

bool X11Desktop::typeCharacter(QChar character, std::uint16_t, std::uint64_t) {
  const std::optional<Stroke> stroke = findStroke(x11::keysymForCharacter(character), false);
  if (!stroke)
    return false;
  const QList<std::uint32_t> modifiers = modifierKeysFor(stroke->modifiers);
  if (stroke->modifiers && modifiers.isEmpty())
    return false;
  pressStroke(modifiers, stroke->keyCode, true);
  pressStroke(modifiers, stroke->keyCode, false);
  return true;
}

bool X11Desktop::postKeyboardEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) {
  Display* display = connection_->display();
  const std::optional<unsigned long> keysym = x11::keysymForVirtualKey(keyCode);
  if (!keysym)
    return false;
  const bool paste =
      keyCode == virtual_keys::v && (flags & event_flags::command) && !(flags & event_flags::shift);
  if (paste && !keyDown && pasteStroke_) {
    // The paste's release lets go of the keys its press went down with, wherever the focus
    // has gone since.
    const PasteStroke stroke = *std::exchange(pasteStroke_, std::nullopt);
    pressStroke(stroke.modifierKeys, stroke.keyCode, false);
    return true;
  }
  QList<unsigned long> modifiers = modifierKeysyms(flags);
  std::uint32_t key = 0;
  // Only its names decide how a window pastes.
  const std::optional<x11::ClientWindow> front =
      paste ? windows_.names(windows_.activeWindow()) : std::nullopt;
  const x11::PasteKeys pasteKeys = front ? x11::pasteKeysFor(*front) : x11::PasteKeys::controlV;
  bool withInsert = false;
  if (paste && keyDown) {
    // Who the paste goes to: only its reads of the clipboard are the paste.
    x11::WindowId target = front ? front->id : 0;
    if (!target) {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(display, &focus, &revert);
      target = focus == PointerRoot ? 0 : focus;
    }
    pasteTarget_ = target;
    // A Shift the user holds would make Ctrl+V another shortcut; with Shift+Insert it is part
    // of the paste keystroke itself.
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    const bool shiftHeld = state.base_mods & ShiftMask;
    withInsert = pasteKeys == x11::PasteKeys::shiftInsert || !layoutHasV() ||
                 (shiftHeld && pasteKeys == x11::PasteKeys::controlV);
  }
  if (withInsert) {
    // These terminals paste the primary selection, with a key every layout has; where the
    // layout has no V at all, GTK, Qt, Tk and the terminals paste with it too.
    shareClipboardAsPrimary();
    modifiers = {XK_Shift_L};
    key = XKeysymToKeycode(display, XK_Insert);
  } else {
    if (paste && pasteKeys == x11::PasteKeys::controlShiftV)
      modifiers.append(XK_Shift_L);
    // A shortcut's letter is found in any group of the layout, as programs match shortcuts:
    // Control with the key that has V elsewhere still pastes on a Russian layout.
    if (const std::optional<Stroke> stroke = findStroke(*keysym, true);
        stroke && !stroke->modifiers)
      key = stroke->keyCode;
  }
  if (!key)
    return false;
  QList<std::uint32_t> modifierKeys;
  for (unsigned long modifier : modifiers) {
    if (const KeyCode code = XKeysymToKeycode(display, modifier))
      modifierKeys.append(code);
  }
  if (paste && keyDown)
    pasteStroke_ = PasteStroke{modifierKeys, key};
  pressStroke(modifierKeys, key, keyDown);
  return true;
}

bool X11Desktop::layoutHasV() const {
  const std::optional<Stroke> stroke = findStroke(XK_v, true);
  return stroke && !stroke->modifiers;
}

bool X11Desktop::postScrollEvent(std::int64_t, const QPointF& location, std::int32_t lines) {
  if (lines == 0)
    return true;
  Display* display = connection_->display();
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  const bool known =
      XQueryPointer(display, connection_->root(), &root, &child, &rootX, &rootY, &x, &y, &mask);
  const double ratio = qGuiApp->primaryScreen() ? qGuiApp->primaryScreen()->devicePixelRatio() : 1;
  const QPointF target = space().xPointFromQuartz(location) * ratio;
  XTestFakeMotionEvent(display, -1, static_cast<int>(std::lround(target.x())),
                       static_cast<int>(std::lround(target.y())), CurrentTime);
  // One click of a wheel scrolls about three lines; positive lines scroll up.
  const unsigned int button = lines > 0 ? 4 : 5;
  const int clicks = std::max(1, static_cast<int>(std::lround(std::abs(lines) / 3.0)));
  for (int i = 0; i < clicks; ++i) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
  connection_->afterRequests();
  // The pointer goes back where the user left it.
  if (known)
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
  connection_->flush();
  return true;
}

}  // namespace tavisor
