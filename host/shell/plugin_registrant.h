#pragma once

class QObject;

namespace tavisor {

class BinaryMessenger;
class Desktop;

// Registers the host's native plug-ins on an engine's messenger; they live as long as
// `owner`. Only the main engine gets them. A desktop without any keyboard tap gets no hotkey
// plug-in.
void registerHostPlugins(BinaryMessenger* messenger, Desktop& desktop, QObject* owner);

}  // namespace tavisor
