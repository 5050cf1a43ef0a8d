// The update feed as the server sends it, and the versions it names.

#include "fuzz_support.h"

#include "platform/updates/appcast.h"

#include <async/failure.h>

using namespace tavisor;

namespace {

int sign(int v) {
  return (v > 0) - (v < 0);
}

// The order of versions is an order: each equals itself, and swapping turns it round.
void checkOrder(const QString& a, const QString& b) {
  FUZZ_CHECK(compareVersions(a, a) == 0);
  FUZZ_CHECK(sign(compareVersions(a, b)) == -sign(compareVersions(b, a)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray document = fuzz::bytesOf(data, size);
  QList<AppcastItem> items;
  try {
    items = parseAppcast(document);
  } catch (const FormatException&) {
  }
  const QString current = QStringLiteral("1.2.0");
  for (const AppcastItem& item : items) {
    FUZZ_CHECK(!item.versionString.isEmpty());
    checkOrder(item.versionString, current);
    if (!items.isEmpty())
      checkOrder(item.versionString, items.front().versionString);
  }
  if (const auto newest = newestUpdate(items, current)) {
    FUZZ_CHECK(compareVersions(newest->versionString, current) > 0);
    for (const AppcastItem& item : items)
      FUZZ_CHECK(compareVersions(item.versionString, newest->versionString) <= 0);
  }

  // The bytes as two versions, split at the first newline.
  const QString text = QString::fromUtf8(document);
  const qsizetype split = text.indexOf(u'\n');
  if (split >= 0)
    checkOrder(text.left(split), text.mid(split + 1));
  return 0;
}
