/*
 * Estimates a transcript's length in words and turns it into a capped time limit.
 */
#include "features/state/dictation/cleanup_deadline.h"

#include <algorithm>

namespace tavisor {

namespace {

bool isKanaOrIdeograph(char16_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF);
}

}  // namespace

int wordCount(const QString& text) {
  int spaced = 0;
  bool inWord = false;
  int east = 0;
  for (const QChar c : text) {
    if (c.isSpace()) {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++spaced;
    }
    // Five kana without a space are one spaced piece but count five here, so the result is 5.
    if (isKanaOrIdeograph(c.unicode()))
      ++east;
  }
  return std::max(spaced, east);
}

std::chrono::milliseconds cleanupDeadline(const QString& transcript, CleanupQuality quality) {
  using std::chrono::milliseconds;
  // For 100 words high quality gets 5000 + 2500 = 7500 ms, otherwise 3000 + 1200 = 4200 ms. The
  // caps are reached at 360 and 417 words.
  const qint64 n = wordCount(transcript);
  if (quality == CleanupQuality::high)
    return std::min(milliseconds(14000), milliseconds(5000 + 25 * n));
  return std::min(milliseconds(8000), milliseconds(3000 + 12 * n));
}

}  // namespace tavisor
