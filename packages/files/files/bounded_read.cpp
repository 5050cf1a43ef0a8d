#include "files/bounded_read.h"

#include <algorithm>

namespace tavisor {

namespace {

// What is asked of the device at a time when it tells of less (or of nothing, as a file
// still being written may).
constexpr qint64 kStep = 16 * 1024;

}  // namespace

QByteArray readAtMost(QIODevice& device, qint64 most) {
  QByteArray result;
  while (result.size() < most) {
    const qint64 had = result.size();
    const qint64 step = std::min(most - had, std::max(device.bytesAvailable(), kStep));
    // Room for the step only, the first time; after that by doubling, so that a file that
    // keeps growing is not copied once per step.
    if (result.capacity() - had < step)
      result.reserve(std::min(most, had + std::max(step, had)));
    result.resize(had + step);
    const qint64 got = device.read(result.data() + had, step);
    result.resize(had + std::max<qint64>(got, 0));
    if (got <= 0)
      break;
  }
  return result;
}

}  // namespace tavisor
