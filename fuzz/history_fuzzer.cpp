// The history file as it is found on disk.

#include "fuzz_support.h"

#include "features/state/history/history_entry.h"

#include <async/failure.h>

#include <optional>

using namespace tavisor;

namespace {

// The decoder either reads or fails with FormatException; anything else escapes and is a
// finding.
std::optional<QList<HistoryEntry>> read(const QByteArray& file) {
  try {
    return decodeHistory(file);
  } catch (const FormatException&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto entries = read(fuzz::bytesOf(data, size));
  if (!entries)
    return 0;
  for (const HistoryEntry& entry : *entries)
    FUZZ_CHECK(entry.at().isValid());
  // A history that was read is saved whole: it reads back as the same entries, and saving
  // those gives the same bytes.
  const QByteArray file = encodeHistory(*entries);
  const auto again = read(file);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *entries);
  FUZZ_CHECK(encodeHistory(*again) == file);
  return 0;
}
