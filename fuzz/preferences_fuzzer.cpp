// The preferences file as it is found on disk.

#include "fuzz_support.h"

#include <preferences/preferences_file.h>

#include <cmath>

using namespace tavisor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto values = decodePreferencesFile(fuzz::bytesOf(data, size));
  if (!values)
    return 0;
  for (const PreferenceValue& value : *values) {
    if (const auto* number = std::get_if<double>(&value))
      FUZZ_CHECK(std::isfinite(*number));
  }
  // What was read is written back whole and reads the same, types included.
  const QByteArray file = encodePreferencesFile(*values);
  const auto again = decodePreferencesFile(file);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *values);
  return 0;
}
