// A library for the preload test to load: it notes the thread its initialiser ran on.
#include <pthread.h>

namespace {

pthread_t loadedOn = pthread_self();

}  // namespace

extern "C" __attribute__((visibility("default"))) pthread_t tavisorPreloadFixtureThread() {
  return loadedOn;
}
