#include "async/unawaited.h"

#include "async/failure.h"

#include <cstdio>

namespace tavisor {

namespace {

UnawaitedFailureHandler& handlerSlot() {
  static UnawaitedFailureHandler handler;
  return handler;
}

}  // namespace

void setUnawaitedFailureHandler(UnawaitedFailureHandler handler) {
  handlerSlot() = std::move(handler);
}

void reportUnawaitedFailure(const QString& tag, std::exception_ptr error) {
  if (const auto& handler = handlerSlot()) {
    try {
      handler(tag, error);
      return;
    } catch (...) {
      // A failing handler must not take the failure with it: fall through to stderr.
    }
  }
  std::fprintf(stderr, "WARN  [%s] unawaited task failed: %s\n", qUtf8Printable(tag),
               qUtf8Printable(typeNameOf(error)));
}

}  // namespace tavisor
