// The crash client's DSN, as configured at build time or given in the environment.

#include "fuzz_support.h"

#include <crash_reporting/dsn.h>

using namespace tavisor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto dsn = Dsn::parse(QString::fromUtf8(fuzz::bytesOf(data, size)));
  if (!dsn)
    return 0;
  FUZZ_CHECK(dsn->scheme() == QLatin1String("https") || dsn->scheme() == QLatin1String("http"));
  FUZZ_CHECK(dsn->publicKey().size() == 32);
  // The DSN named in an envelope reads back as the same DSN.
  FUZZ_CHECK(Dsn::parse(dsn->toString()) == dsn);
  const QUrl url = dsn->envelopeUrl();
  FUZZ_CHECK(url.isValid());
  FUZZ_CHECK(url.host() == dsn->host());
  (void)dsn->authHeader(QStringLiteral("tavisor"));
  return 0;
}
