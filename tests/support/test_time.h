#pragma once

// How long a test waits for something to happen, as one factor for the whole suite: a
// machine that is also building, or a sanitized build, runs everything several times slower,
// and a test that gives up early fails for no fault of the code. Every QTRY_* wait of every
// test goes through waitLimitMs() (the precompiled header of the tests includes this file),
// and the project's own waits and the limits a test hands to the code take scaled().
// A wait on a condition ends as soon as the condition holds, so a longer limit costs nothing
// when the code is right.
//
// The factor is larger in a build under AddressSanitizer and is multiplied by the
// environment's TAVISOR_TEST_TIME_SCALE (a positive number, such as 2 or 0.5).

#include <QtTest/qtestcase.h>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <algorithm>
#include <chrono>
#include <cmath>

#if defined(__SANITIZE_ADDRESS__)
#define TAVISOR_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVISOR_TEST_SANITIZED 1
#endif
#endif

namespace tavisor::testing {

// A sanitized build runs two to five times slower, more where it is busy too.
#ifdef TAVISOR_TEST_SANITIZED
inline constexpr double kBuildSlowdown = 4.0;
#else
inline constexpr double kBuildSlowdown = 1.0;
#endif

// No wait on a condition gives up sooner than this, however short the test asked for.
inline constexpr int kShortestWaitMs = 10000;

inline double timeScale() {
  static const double scale = [] {
    bool ok = false;
    const double asked = qEnvironmentVariable("TAVISOR_TEST_TIME_SCALE").toDouble(&ok);
    return kBuildSlowdown * (ok && asked > 0 && std::isfinite(asked) ? asked : 1.0);
  }();
  return scale;
}

// `ms` times the suite's factor.
inline int scaledMs(qint64 ms) {
  return int(std::min<double>(std::ceil(double(ms) * timeScale()), 24.0 * 3600 * 1000));
}

template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
  return std::chrono::milliseconds(
      scaledMs(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
}

// The limit of a wait on a condition: at least kShortestWaitMs, times the factor.
inline int waitLimitMs(qint64 asked) {
  return scaledMs(std::max<qint64>(asked, kShortestWaitMs));
}

}  // namespace tavisor::testing

// Every QTRY_* macro waits through QTRY_IMPL: this one waits the scaled limit.
#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout)                                                           \
  const int qt_test_timeoutValue = ::tavisor::testing::waitLimitMs(timeout);               \
  const int qt_test_step = qt_test_timeoutValue < 350 ? qt_test_timeoutValue / 7 + 1 : 50; \
  {QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step)} QTRY_TIMEOUT_DEBUG_IMPL(      \
      expr, qt_test_timeoutValue, qt_test_step)
