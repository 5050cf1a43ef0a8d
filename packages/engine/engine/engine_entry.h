#pragma once

// What the host hands the application library when it runs it on an entry point. The host
// loads the library with QLibrary and looks the entry points up by name; both sides are
// built from this header, so the struct is the whole contract between them.

class QWidget;

namespace tavisor {
class BinaryMessenger;
}

extern "C" {

struct TavisorEngineContext {
  // Bumped whenever the struct changes, so a stale library is refused instead of misread.
  int abiVersion;
  // The engine's name ("main", "tavisor-overlay").
  const char* engineName;
  // The application's end of this engine's channels; the host keeps the other end.
  tavisor::BinaryMessenger* messenger;
  // The widget the engine draws into; owned by the host.
  QWidget* view;
  // What a run under test changes about start-up, as a UTF-8 JSON object; null in the
  // program. Only the main engine reads it.
  const char* startupOverrides;
  // What the desktop says of itself (the desktop facts method's answer), CBOR-encoded, so
  // that the first page is drawn for this desktop without waiting on a channel round trip;
  // null with size 0 when the host gives none. Only the main engine reads it.
  const char* desktopFacts;
  int desktopFactsSize;
};

// An entry point: returns 0 once the engine is started (its work goes on in the event loop).
typedef int (*TavisorEntryPoint)(const TavisorEngineContext* context);
}

namespace tavisor {
inline constexpr int kEngineAbiVersion = 3;
inline constexpr const char* kMainEntryPoint = "main";
inline constexpr const char* kOverlayEntryPoint = "overlayMain";
}  // namespace tavisor
