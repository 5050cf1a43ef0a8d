// Linked into every fuzz target.

#include <QtGlobal>

#include <cstdlib>

// Qt's own warnings about malformed input would flood the run; the fuzzer reports what
// matters.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtFatalMsg)
      std::abort();
  });
  return 0;
}
