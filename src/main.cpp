// The two entry points the host looks up by name. Everything else of the library is
// internal to it.
#include "app/main_engine.h"
#include "app/overlay_engine.h"
#include "app/tavisor_app.h"

#include <engine/engine_entry.h>

#define TAVISOR_ENTRY extern "C" __attribute__((visibility("default")))

TAVISOR_ENTRY int tavisorMainEntry(const TavisorEngineContext* context) __asm__("main");
TAVISOR_ENTRY int tavisorOverlayEntry(const TavisorEngineContext* context) __asm__("overlayMain");

namespace {

bool usable(const TavisorEngineContext* context) {
  return context && context->abiVersion == tavisor::kEngineAbiVersion;
}

}  // namespace

int tavisorMainEntry(const TavisorEngineContext* context) {
  return usable(context) ? tavisor::runMainEngine(*context) : 3;
}

int tavisorOverlayEntry(const TavisorEngineContext* context) {
  return usable(context) ? tavisor::runOverlayEngine(*context) : 3;
}
