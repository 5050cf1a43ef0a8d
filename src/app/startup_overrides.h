#pragma once

#include <QByteArray>

namespace tavisor {

struct StartupEnvironment;

// What a run of the whole program under test changes about start-up, handed over with the
// entry point as a JSON object; the program itself never hands any over. Keys, each
// optional: "backendUrl" and "publishableKey" (the backend instead of the built-in one),
// "preferencesPath", "applicationSupportPath", "session" (the stored session's text, kept
// in memory instead of the Keychain) and "microphoneWav" (a 16 kHz mono 16-bit WAV file
// played as the microphone). Text that is not such an object changes nothing.
bool applyStartupOverrides(StartupEnvironment& environment, const QByteArray& json);

// Where a test that starts the program itself, as a user would, hands the same object in:
// read when the entry point hands none.
inline constexpr char kStartupOverridesVariable[] = "TAVISOR_STARTUP_OVERRIDES";

}  // namespace tavisor
