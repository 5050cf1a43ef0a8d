#include "shell/plugin_registrant.h"

#include "desktop/desktop.h"

#include <tavisor_hotkey_native/tavisor_hotkey_plugin.h>
#include <tavisor_paste_native/tavisor_paste_plugin.h>

namespace tavisor {

void registerHostPlugins(BinaryMessenger* messenger, Desktop& desktop, QObject* owner) {
  // Where no keyboard tap can ever run, the application finds no hotkey plug-in and calls its
  // shortcuts unsupported, rather than being refused over and over and asking again.
  if (desktop.hasKeyboardTap())
    new TavisorHotkeyPlugin(messenger, desktop, owner);
  new TavisorPastePlugin(messenger, desktop, owner);
}

}  // namespace tavisor
