#pragma once

#include <preferences/preferences.h>
#include <secure_storage/secure_store.h>
#include <supabase/session_storage.h>

#include <QPointer>

#include <memory>

namespace tavisor {

// The Keychain item that holds the backend session.
inline const QString kSessionKeychainService = QStringLiteral("io.pemro.tavisor");
inline const QString kSessionKeychainKey = QStringLiteral("tavisor.supabase.session");

// The system keychain's item for the session, with the store's default options.
std::unique_ptr<SecureStore> makeSessionKeychainStore();

// Where the backend client keeps its session (the session's JSON text): one secure item.
// Where no keychain answers at all (no Secret Service on this desktop), the session lives
// only in memory: that is said once per run, reads find nothing and writes and removals
// do nothing, so the program goes on signed in until it quits. Other failures (a locked
// or refusing keychain, one that does not answer in time) pass on to the client.
//
// A removal the keychain refuses leaves a fingerprint of the session (never the session
// itself) in the preferences store: from then on a read that finds that same session
// finds nothing (and tries the removal again), so a sign-out is never undone by the next
// start. A successful removal or a new session written clears the fingerprint.
//
// The preferences also keep, in the clear, the e-mail of the account whose session the
// keychain holds (never the session): the next start draws its pages signed in from it
// while the keychain is read. Written with each session written or read, cleared when the
// session is removed or the keychain has none.
class SecureSessionStorage : public SessionStorage {
 public:
  static inline const QString removedKey = QStringLiteral("auth.removedSession");
  static inline const QString keptAccountKey = QStringLiteral("auth.keptAccount");

  // `store` and `preferences` are not owned and must outlive this object; without
  // preferences a refused removal leaves nothing behind.
  explicit SecureSessionStorage(SecureStore* store, Preferences* preferences = nullptr);

  QCoro::Task<bool> contains() override;
  QCoro::Task<std::optional<QString>> read() override;
  QCoro::Task<void> write(QString value) override;
  QCoro::Task<void> remove() override;

  // False once no keychain answered: a session written from then on ends with the program.
  bool keepsSession() const { return !state_->toldNotKept; }

  // Whether a failure with this code means that no keychain is there to keep anything.
  static bool meansNoKeychain(const QString& code);

 private:
  struct State {
    SecureStore* store = nullptr;
    // Guarded: a keychain's answer may come after the preferences have gone at a quit.
    QPointer<Preferences> preferences;
    bool toldNotKept = false;
    // The session as last read or written: what a removal removes.
    std::optional<QString> held;
    // What contains() read, for the read that follows it (the client asks both in a row
    // at start): one trip to the keychain instead of two. Cleared by any other operation.
    std::optional<std::optional<QString>> justRead;
  };
  static QCoro::Task<void> removeFrom(std::shared_ptr<State> state);
  // Keeps (or, with none, forgets) the e-mail of the session's account in the preferences.
  static void keepAccountOf(State& state, const std::optional<QString>& session);

  // The coroutines hold the state, not this object, across their awaits.
  std::shared_ptr<State> state_;
};

}  // namespace tavisor
