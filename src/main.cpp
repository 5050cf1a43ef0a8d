// The two entry points the host looks up by name. Everything else of the library is
// internal to it.
#include "app/main_engine.h"
#include "app/overlay_engine.h"
#include "app/tavisor_app.h"
#include "core/logging.h"

#include <engine/engine_entry.h>

#define TAVISOR_ENTRY extern "C" __attribute__((visibility("default")))

TAVISOR_ENTRY int tavisorMainEntry(const TavisorEngineContext* context) __asm__("main");
TAVISOR_ENTRY int tavisorOverlayEntry(const TavisorEngineContext* context) __asm__("overlayMain");

namespace {

// Either entry may come first; Qt's messages of the whole process take the one line format
// from then on.
bool usable(const TavisorEngineContext* context) {
  if (!context || context->abiVersion != tavisor::kEngineAbiVersion)
    return false;
  tavisor::installQtMessageHandler();
  return true;
}

}  // namespace

int tavisorMainEntry(const TavisorEngineContext* context) {
  return usable(context) ? tavisor::runMainEngine(*context) : 3;
}

int tavisorOverlayEntry(const TavisorEngineContext* context) {
  return usable(context) ? tavisor::runOverlayEngine(*context) : 3;
}
