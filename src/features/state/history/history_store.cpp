/*
 * Keeps the history in one file and avoids losing content it cannot read. load() returns the
 * entries or, on failure, an empty list, and records in `note_` what was skipped or moved.
 * `unreadable_` links load() to save(): while it is set, the file must be moved aside before
 * anything is written in its place. clear() deletes the file along with the copies kept beside it,
 * while setAside() renames the file and leaves its content alone.
 */
#include "features/state/history/history_store.h"

#include "core/logging.h"

#include <files/saved_file.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("history");

// "<kind>", then "<kind>.1", "<kind>.2", ... beside the file: the first name not taken.
QString freeName(const QString& path, const QString& kind) {
  const QString base = path + QLatin1Char('.') + kind;
  QString name = base;
  // exists() follows links and is false for one whose target is gone, so links are checked
  // separately. With ".unreadable" and ".unreadable.1" taken, the result ends in ".unreadable.2".
  for (int index = 1; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++index)
    name = base + QLatin1Char('.') + QString::number(index);
  return name;
}

// The copies kept beside the file: ".unreadable*" and ".set-aside*".
QStringList keptCopies(const QString& path) {
  const QFileInfo info(path);
  const QString name = info.fileName();
  QStringList copies;
  // Hidden and System are included so that a hidden file name or a broken link is found too;
  // clear() would otherwise leave such copies behind.
  const QStringList found = info.absoluteDir().entryList(
      {name + QStringLiteral(".unreadable*"), name + QStringLiteral(".set-aside*")},
      QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
  for (const QString& each : found)
    copies << info.absoluteDir().filePath(each);
  return copies;
}

}  // namespace

HistoryStore::~HistoryStore() = default;

// The default for a store that keeps no copy: the history is deleted, and the empty name tells
// claimFor that nothing was set aside.
QCoro::Task<QString> HistoryStore::setAside() {
  co_await clear();
  co_return QString();
}

FileHistoryStore::FileHistoryStore(QString path) : path_(std::move(path)) {}

QCoro::Task<QList<HistoryEntry>> FileHistoryStore::load() {
  // The exchange sets the flag as it reads it, so leftovers are swept on the first load of this
  // store only.
  if (!std::exchange(swept_, true))
    removeLeftoverCopies(path_);
  note_ = {};
  const FileRead read = readFile(path_, kMaxBytes);
  if (read.status == FileRead::Status::missing) {
    unreadable_ = false;
    co_return QList<HistoryEntry>();
  }
  // The throws below land in the same handler as decoding errors, so a file that is too large,
  // cannot be opened or does not decode takes one path: marked unreadable, then moved aside.
  try {
    if (read.status == FileRead::Status::tooLarge)
      throw FileSystemException(QStringLiteral("the history is too large"));
    if (read.status != FileRead::Status::ok)
      throw FileSystemException(QStringLiteral("cannot open the history"));
    int skipped = 0;
    QList<HistoryEntry> entries = decodeHistory(read.bytes, &skipped);
    unreadable_ = false;
    if (skipped > 0) {
      // The file as it was stays beside the good entries, which are saved at once so that
      // the next start does not find the same bad ones again.
      const QString copy = freeName(path_, QStringLiteral("unreadable"));
      logWarn(kTag,
              QStringLiteral("left out history entries that could not be read: %1").arg(skipped));
      // The file is rewritten only once the copy exists. If copying fails, the original stays
      // untouched with its bad entries, and the good ones are still returned.
      if (QFile::copy(path_, copy)) {
        note_.keptAs = QFileInfo(copy).fileName();
        if (saveFile(path_, encodeHistory(entries),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
          logWarn(kTag, QStringLiteral("could not save the history without them"));
      }
      note_.skipped = skipped;
    }
    co_return entries;
  } catch (const std::exception& error) {
    logWarn(kTag, QStringLiteral("could not read history: ") + typeNameOf(error));
  }
  // Set before the move is tried: if the move throws, the flag stays set and the next save() has
  // to move the file first.
  unreadable_ = true;
  note_.unreadable = true;
  try {
    moveUnreadableAside();
  } catch (const FileSystemException&) {
    // Kept where it is; the next save tries again and fails rather than overwrite it.
  }
  co_return QList<HistoryEntry>();
}

void FileHistoryStore::moveUnreadableAside() {
  // With nothing at the path there is nothing to protect, so the flag is dropped and a save can go
  // ahead.
  if (!unreadable_ || !(QFileInfo::exists(path_) || QFileInfo(path_).isSymLink())) {
    unreadable_ = false;
    return;
  }
  const QString aside = freeName(path_, QStringLiteral("unreadable"));
  if (!QFile::rename(path_, aside))
    throw FileSystemException(QStringLiteral("cannot move the unreadable history aside"));
  logWarn(kTag, QStringLiteral("kept the unreadable history as ") + QFileInfo(aside).fileName());
  note_.keptAs = QFileInfo(aside).fileName();
  unreadable_ = false;
}

QCoro::Task<void> FileHistoryStore::save(QList<HistoryEntry> entries) {
  const QFileInfo info(path_);
  if (!QDir().mkpath(info.absolutePath()))
    throw FileSystemException(QStringLiteral("cannot create the history's folder"));
  // Must come before the write. When the file cannot be moved, this throws and the save ends with
  // the old content still in place.
  moveUnreadableAside();
  // Only the user may read what was dictated: the rights are set before any text is written.
  if (const auto error =
          saveFile(path_, encodeHistory(entries), QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    throw FileSystemException(*error);
  co_return;
}

QCoro::Task<void> FileHistoryStore::clear() {
  unreadable_ = false;
  QStringList doomed{path_};
  doomed << keptCopies(path_);
  QString failure;
  // A file that cannot be removed does not stop the loop, so as much as possible is deleted. The
  // last error is thrown after the temporary copies have been swept as well.
  for (const QString& each : doomed) {
    QFile file(each);
    if ((file.exists() || QFileInfo(each).isSymLink()) && !file.remove())
      failure = file.errorString();
  }
  bool leftover = false;
  removeLeftoverCopies(path_, &leftover);
  if (!failure.isEmpty())
    throw FileSystemException(failure);
  if (leftover)
    throw FileSystemException(QStringLiteral("a temporary copy could not be removed"));
  // Reached only when everything was removed; after a failure the note still names the copies that
  // may remain.
  note_ = {};
  co_return;
}

QCoro::Task<QString> FileHistoryStore::setAside() {
  unreadable_ = false;
  if (!QFileInfo::exists(path_))
    co_return QString();
  const QString aside = freeName(path_, QStringLiteral("set-aside"));
  if (!QFile::rename(path_, aside))
    throw FileSystemException(QStringLiteral("cannot set the history aside"));
  co_return QFileInfo(aside).fileName();
}

}  // namespace tavisor
