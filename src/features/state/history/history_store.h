#pragma once

#include "features/state/history/history_entry.h"

#include <async/failure.h>
#include <state/provider.h>

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>

#include <memory>

namespace tavisor {

// A file of the history could not be written, moved or removed.
TAVISOR_EXCEPTION(FileSystemException, Exception);

// What the last load found wrong, for the History page to say.
struct HistoryLoadNote {
  int skipped = 0;          // entries that could not be read and were left out
  bool unreadable = false;  // the whole file could not be read (or was too large)
  QString keptAs;           // the name the file as it was is kept under, beside it

  bool operator==(const HistoryLoadNote&) const = default;
};

// Where the history is kept.
class HistoryStore {
 public:
  virtual ~HistoryStore();

  virtual QCoro::Task<QList<HistoryEntry>> load() = 0;
  virtual QCoro::Task<void> save(QList<HistoryEntry> entries) = 0;
  // Forgets everything that was kept.
  virtual QCoro::Task<void> clear() = 0;
  // Puts what is kept out of sight without deleting it, for a history whose owner cannot
  // be told; gives the name it is kept under (empty when there was nothing). A store with
  // nowhere to put it forgets it.
  virtual QCoro::Task<QString> setAside();
  virtual HistoryLoadNote lastLoadNote() const { return {}; }
};

// Start-up overrides it with the file in the application-support folder; reading it
// without fails with "historyStoreProvider must be overridden".
inline const Provider<std::shared_ptr<HistoryStore>> historyStoreProvider(
    QStringLiteral("historyStoreProvider"));

// The history in one JSON file, readable by its owner only since it holds dictated text.
//
// A file that cannot be read or decoded (or is larger than kMaxBytes) loads as an empty
// history with a warning and is moved aside (".unreadable", ".unreadable.1", ...), so
// nothing is overwritten unseen. Entries that cannot be read are left out and the file as
// it was is copied aside the same way. A save replaces the file atomically: a failed save
// (a full disk included) keeps the old file whole. Copies an interrupted save left beside
// the file are removed at the first load and by a clear.
class FileHistoryStore : public HistoryStore {
 public:
  static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;

  explicit FileHistoryStore(QString path);

  const QString& path() const { return path_; }

  QCoro::Task<QList<HistoryEntry>> load() override;
  // Creates the folder when missing.
  QCoro::Task<void> save(QList<HistoryEntry> entries) override;
  // Removes the file and the copies kept beside it.
  QCoro::Task<void> clear() override;
  // Renames the file to ".set-aside" (".set-aside.1", ...).
  QCoro::Task<QString> setAside() override;
  HistoryLoadNote lastLoadNote() const override { return note_; }

 private:
  void moveUnreadableAside();

  QString path_;
  bool unreadable_ = false;
  bool swept_ = false;
  HistoryLoadNote note_;
};

}  // namespace tavisor
