#include "files/saved_file.h"

#include "files/bounded_read.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tavisor {

std::optional<QString> saveFile(const QString& path, const QByteArray& bytes,
                                QFileDevice::Permissions permissions) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return file.errorString();
  if (permissions && !file.setPermissions(permissions)) {
    const QString error = file.errorString();
    file.cancelWriting();
    return error;
  }
  // The write lands in a buffer and reports its full size even on a full disk: only the
  // flush tells, and the commit would rename what was flushed (maybe nothing) over the file.
  if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
    const QString error = file.errorString();
    file.cancelWriting();
    return error;
  }
  if (!file.commit())
    return file.errorString();
  return std::nullopt;
}

int removeLeftoverCopies(const QString& path, bool* failed) {
  const QFileInfo target(path);
  const QString prefix = target.fileName() + QLatin1Char('.');
  const QDir dir = target.absoluteDir();
  int removed = 0;
  // Matched by hand, not with a name filter: a filter is a wildcard pattern, which QDir
  // compiles to a regular expression (and PCRE's JIT, several hundred KiB that the program
  // then keeps mapped) for a test this simple, and it ignores case.
  const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
      continue;
    const QStringView suffix = QStringView(name).sliced(prefix.size());
    const bool copyName = std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
      return c.unicode() < 0x80 && (c.isLetterOrNumber());
    });
    const QFileInfo info(dir.filePath(name));
    if (!copyName || info.isSymLink() || !info.isFile())
      continue;
    if (QFile::remove(info.filePath()))
      ++removed;
    else if (failed)
      *failed = true;
  }
  return removed;
}

FileRead readFile(const QString& path, qint64 limit) {
  FileRead result;
  const QFileInfo info(path);
  if (!info.exists()) {
    result.status = FileRead::Status::missing;
    return result;
  }
  QFile file(path);
  if (!info.isFile()) {
    result.status = FileRead::Status::unreadable;
    result.error = QStringLiteral("not a regular file");
    return result;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    result.status = FileRead::Status::unreadable;
    result.error = file.errorString();
    return result;
  }
  if (file.size() > limit) {
    result.status = FileRead::Status::tooLarge;
    result.error = QStringLiteral("larger than %1 bytes").arg(limit);
    return result;
  }
  // The size can change between the look and the read: never take more than one byte past.
  QByteArray bytes = readAtMost(file, limit + 1);
  if (file.error() != QFileDevice::NoError) {
    result.status = FileRead::Status::unreadable;
    result.error = file.errorString();
    return result;
  }
  if (bytes.size() > limit) {
    result.status = FileRead::Status::tooLarge;
    result.error = QStringLiteral("larger than %1 bytes").arg(limit);
    return result;
  }
  result.status = FileRead::Status::ok;
  result.bytes = std::move(bytes);
  return result;
}

}  // namespace tavisor
