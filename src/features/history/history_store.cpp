#include "features/history/history_store.h"

#include "core/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("history");

// ".unreadable", then ".unreadable.1", ".unreadable.2", ...
QString asideName(const QString& path, int index) {
  QString name = path + QStringLiteral(".unreadable");
  if (index > 0)
    name += QLatin1Char('.') + QString::number(index);
  return name;
}

}  // namespace

HistoryStore::~HistoryStore() = default;

FileHistoryStore::FileHistoryStore(QString path) : path_(std::move(path)) {}

QCoro::Task<QList<HistoryEntry>> FileHistoryStore::load() {
  QFile file(path_);
  if (!file.exists()) {
    unreadable_ = false;
    co_return QList<HistoryEntry>();
  }
  try {
    if (!file.open(QIODevice::ReadOnly))
      throw FileSystemException(QStringLiteral("cannot open the history"));
    QList<HistoryEntry> entries = decodeHistory(file.readAll());
    unreadable_ = false;
    co_return entries;
  } catch (const std::exception& error) {
    logWarn(kTag, QStringLiteral("could not read history: ") + typeNameOf(error));
  }
  unreadable_ = true;
  co_return QList<HistoryEntry>();
}

void FileHistoryStore::moveUnreadableAside() {
  if (!unreadable_ || !QFileInfo::exists(path_)) {
    unreadable_ = false;
    return;
  }
  int index = 0;
  while (QFileInfo::exists(asideName(path_, index)))
    ++index;
  const QString aside = asideName(path_, index);
  if (!QFile::rename(path_, aside))
    throw FileSystemException(QStringLiteral("cannot move the unreadable history aside"));
  logWarn(kTag, QStringLiteral("kept the unreadable history as ") + QFileInfo(aside).fileName());
  unreadable_ = false;
}

QCoro::Task<void> FileHistoryStore::save(QList<HistoryEntry> entries) {
  const QFileInfo info(path_);
  if (!QDir().mkpath(info.absolutePath()))
    throw FileSystemException(QStringLiteral("cannot create the history's folder"));
  moveUnreadableAside();
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly))
    throw FileSystemException(QStringLiteral("cannot write the history"));
  // Only the user may read what was dictated: the rights are set before any text is written.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QByteArray bytes = encodeHistory(entries);
  if (file.write(bytes) != bytes.size() || !file.commit())
    throw FileSystemException(QStringLiteral("cannot write the history"));
  co_return;
}

QCoro::Task<void> FileHistoryStore::clear() {
  unreadable_ = false;
  QStringList doomed{path_};
  for (int index = 0; QFileInfo::exists(asideName(path_, index)); ++index)
    doomed << asideName(path_, index);
  for (const QString& each : doomed) {
    if (QFileInfo::exists(each) && !QFile::remove(each))
      throw FileSystemException(QStringLiteral("cannot remove the history"));
  }
  co_return;
}

}  // namespace tavisor
