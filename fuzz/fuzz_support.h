#pragma once

// Shared by the fuzz targets: the input as Qt bytes, and checks whose failure is a finding.
// fuzz_support.cpp, linked into every target, keeps Qt's own warnings out of the run.

#include "core/logging.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tavisor::fuzz {

// A copy, so that reading past the input is caught and the bytes end as Qt's always do.
inline QByteArray bytesOf(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  const QString text = QStringLiteral("%1 does not hold (%2:%3)")
                           .arg(QLatin1String(what), QLatin1String(file))
                           .arg(line);
  std::fprintf(stderr, "%s\n",
               formatLogLine(LogLevel::error, QStringLiteral("fuzz"), text).toUtf8().constData());
  std::abort();
}

}  // namespace tavisor::fuzz

// A property of every input: a failure aborts, and the fuzzer keeps the input.
#define FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::tavisor::fuzz::fail(#condition, __FILE__, __LINE__))
