#pragma once

#include "features/state/history/history_entry.h"
#include "features/state/history/history_retention.h"
#include "features/state/history/history_store.h"

#include <async/serial_queue.h>
#include <state/notifier.h>

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include <memory>

namespace tavisor {

// What the History page says about the history beside its entries: saves and deletes that
// failed (with the reason), entries or files that could not be read and where they are
// kept, and a keep-history setting that could not be read.
struct HistoryNotice {
  std::optional<QString> saveFailure;   // the newest dictations are kept in memory only
  std::optional<QString> clearFailure;  // "Delete all" could not remove everything
  HistoryLoadNote load;
  QString setAsideAs;              // a history whose owner could not be told, kept unshown
  bool settingUnreadable = false;  // history is off, but not by the user's choice: kept

  bool operator==(const HistoryNotice&) const = default;
};

class HistoryNoticeNotifier : public Notifier<HistoryNotice> {
 public:
  HistoryNotice build(Ref) override { return {}; }
  void update(const std::function<void(HistoryNotice&)>& change) {
    HistoryNotice next = state();
    change(next);
    setState(std::move(next));
  }
};

inline const NotifierProvider<HistoryNoticeNotifier> historyNoticeProvider(
    QStringLiteral("historyNoticeProvider"));

// The dictations kept on this device, newest first. Built again whenever the retention
// setting, the store or the signed-in user changes: with "Never" the store is cleared,
// otherwise it is loaded and trimmed to what the retention allows.
//
// The dictations belong to the user whose id is stored with them: when another user is
// signed in, they are cleared before anything is shown or added, however the previous
// user left (signed out, switched, or ended by the server).
//
// Every step that touches the store (a build, an add, a clear) waits for the one before it
// to end, so a second add never saves a list without the first one's entry, and a clear is
// never undone by a save that was already under way.
class HistoryNotifier : public AsyncNotifier<QList<HistoryEntry>> {
 public:
  static inline const QString ownerKey = QStringLiteral("history.owner");

  HistoryNotifier();
  ~HistoryNotifier() override;

  QCoro::Task<QList<HistoryEntry>> build(Ref ref) override;

  // Keeps a finished dictation unless history is off or the text is blank; its text is
  // kept exactly as given. Fails when the list could not be loaded. A save that fails keeps
  // the dictation in memory (saved again with the next save), says why through
  // historyNoticeProvider and logs one warning until a save succeeds again.
  QCoro::Task<void> add(QString text);

  // Forgets every dictation: the store first, then the state. When the store cannot be
  // cleared, the failure is said, the list shows what the disk still holds, and it fails.
  QCoro::Task<void> clearAll();

 private:
  QCoro::Task<void> saveOrKeep(HistoryStore& store, QList<HistoryEntry> entries, Ref ref);

  SerialQueue storeQueue_;
  // The list a failed save could not write: merged into what the next build loads.
  std::optional<QList<HistoryEntry>> unsaved_;
  // False once this notifier is gone: its coroutines check it after every await.
  std::shared_ptr<bool> alive_;
};

inline const AsyncNotifierProvider<HistoryNotifier> historyProvider(
    QStringLiteral("historyProvider"));

}  // namespace tavisor
