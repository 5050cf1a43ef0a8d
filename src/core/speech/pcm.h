#pragma once

#include <QByteArray>
#include <QtEndian>

#include <span>
#include <vector>

namespace tavisor {

// Calls `use` with the samples of little-endian 16-bit bytes: a view of the bytes when
// they can be read in place, else of an aligned copy. An odd trailing byte is dropped.
template <typename Use>
void withPcmSamples(const QByteArray& pcm, Use&& use) {
  const qsizetype count = pcm.size() / 2;
  const char* bytes = pcm.constData();
  const bool inPlace =
      Q_BYTE_ORDER == Q_LITTLE_ENDIAN && reinterpret_cast<quintptr>(bytes) % alignof(qint16) == 0;
  if (inPlace) {
    use(std::span<const qint16>(reinterpret_cast<const qint16*>(bytes),
                                static_cast<std::size_t>(count)));
    return;
  }
  std::vector<qint16> copy(static_cast<std::size_t>(count));
  qFromLittleEndian<qint16>(bytes, count, copy.data());
  use(std::span<const qint16>(copy));
}

}  // namespace tavisor
