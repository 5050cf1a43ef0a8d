#include "shell/plugin_registrant.h"

#include <tavisor_hotkey_native/tavisor_hotkey_plugin.h>
#include <tavisor_paste_native/tavisor_paste_plugin.h>

namespace tavisor {

void registerHostPlugins(BinaryMessenger* messenger, Desktop& desktop, QObject* owner) {
  new TavisorHotkeyPlugin(messenger, desktop, owner);
  new TavisorPastePlugin(messenger, desktop, owner);
}

}  // namespace tavisor
