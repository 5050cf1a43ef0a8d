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
    // Each step reserves only what it asks for; the result grows as any array does.
    const QByteArray chunk =
        device.read(std::min(most - result.size(), std::max(device.bytesAvailable(), kStep)));
    if (chunk.isEmpty())
      break;
    result += chunk;
  }
  return result;
}

}  // namespace tavisor
