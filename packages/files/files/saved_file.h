#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace tavisor {

// Replaces the file at `path` with `bytes`, atomically: the new text is written to a
// temporary copy beside it, flushed and checked, and only then renamed over the old file.
// `permissions`, when given, are set on the copy before anything is written to it.
// Gives none when the file was saved, else why not; on failure the old file is untouched
// and the temporary copy is removed.
std::optional<QString> saveFile(const QString& path, const QByteArray& bytes,
                                QFileDevice::Permissions permissions = {});

// Removes the temporary copies that a save interrupted half-way (a kill, a power cut) left
// beside `path`: files named like it followed by a dot and six letters or digits. Gives
// how many were removed; `failed`, when given, is set when one could not be.
int removeLeftoverCopies(const QString& path, bool* failed = nullptr);

struct FileRead {
  enum class Status { ok, missing, unreadable, tooLarge };
  Status status = Status::missing;
  QByteArray bytes;  // the whole file when ok
  QString error;     // why not, otherwise
};

// Reads the regular file at `path` whole when it holds at most `limit` bytes. Never reads
// more than `limit` + 1 bytes, so a file past the limit costs no more memory than the
// limit; a path that is not a regular file (a folder, a device) is unreadable.
FileRead readFile(const QString& path, qint64 limit);

}  // namespace tavisor
