#pragma once

#include "features/history/history_entry.h"

#include <async/failure.h>
#include <state/provider.h>

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>

#include <memory>

namespace tavisor {

// A file of the history could not be written, moved or removed.
TAVISOR_EXCEPTION(FileSystemException, Exception);

// Where the history is kept.
class HistoryStore {
 public:
  virtual ~HistoryStore();

  virtual QCoro::Task<QList<HistoryEntry>> load() = 0;
  virtual QCoro::Task<void> save(QList<HistoryEntry> entries) = 0;
  // Forgets everything that was kept.
  virtual QCoro::Task<void> clear() = 0;
};

// Start-up overrides it with the file in the application-support folder; reading it
// without fails with "historyStoreProvider must be overridden".
inline const Provider<std::shared_ptr<HistoryStore>> historyStoreProvider(
    QStringLiteral("historyStoreProvider"));

// The history in one JSON file, readable by its owner only since it holds dictated text.
//
// A file that cannot be read or decoded loads as an empty history with a warning; it is
// moved aside (".unreadable", ".unreadable.1", ...) before the next save takes its place,
// so nothing is overwritten unseen. A save replaces the file atomically: a failed save
// keeps the old file whole.
class FileHistoryStore : public HistoryStore {
 public:
  explicit FileHistoryStore(QString path);

  const QString& path() const { return path_; }

  QCoro::Task<QList<HistoryEntry>> load() override;
  // Creates the folder when missing.
  QCoro::Task<void> save(QList<HistoryEntry> entries) override;
  // Removes the file and the unreadable copies kept beside it.
  QCoro::Task<void> clear() override;

 private:
  void moveUnreadableAside();

  QString path_;
  bool unreadable_ = false;
};

}  // namespace tavisor
