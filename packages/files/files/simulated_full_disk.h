#pragma once

#include <sys/resource.h>
#include <csignal>

namespace tavisor {

// For tests: while it lives, files this process writes cannot grow past `bytes`. A write
// past the cap fails with EFBIG (SIGXFSZ, which would end the process, is ignored), as a
// write to a full disk fails with ENOSPC: in particular a small buffered write succeeds
// and the flush at the end fails.
class SimulatedFullDisk {
 public:
  explicit SimulatedFullDisk(rlim_t bytes = 0) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit capped = previous_;
    capped.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~SimulatedFullDisk() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  SimulatedFullDisk(const SimulatedFullDisk&) = delete;
  SimulatedFullDisk& operator=(const SimulatedFullDisk&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = SIG_DFL;
};

}  // namespace tavisor
