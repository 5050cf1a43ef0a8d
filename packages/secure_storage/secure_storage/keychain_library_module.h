#pragma once

// The contract between the keychain store and its keychain-library module,
// libtavisor_keychain_library.so, which alone links qtkeychain: the library is loaded where an
// operation is the library's to do (KDE's wallet, the Keychain of macOS), not at every start.
// Both sides are built from this header alone; everything in it is inline, and no exception
// crosses between them.

#include <QString>

#include <functional>

namespace tavisor::keychain_library {

enum class Operation { read, write, remove };

// The library's error codes (QKeychain::Error), which the module checks against the
// library's own when it is built.
enum class Error {
  noError = 0,
  entryNotFound,
  couldNotDeleteEntry,
  accessDeniedByUser,
  accessDenied,
  noBackendAvailable,
  notImplemented,
  otherError,
};

// What a job ended with: its error, the text it read (reads only) and its message.
struct Answer {
  Error error = Error::noError;
  QString text;
  QString message;
};

inline constexpr int kVersion = 1;

struct Module {
  int version;
  // Starts one job of the library's on the calling thread, which runs an event loop; the job
  // never falls back to a plain file. `answered` is called once, on that thread, when the
  // job ends.
  void (*start)(Operation operation, const QString& service, const QString& key,
                const QString& text, std::function<void(const Answer&)> answered);
};

// The module's one exported function.
inline constexpr char kEntryPoint[] = "tavisorKeychainLibrary";
using Entry = const Module* (*)();
inline constexpr char kFileName[] = "libtavisor_keychain_library.so";

}  // namespace tavisor::keychain_library
