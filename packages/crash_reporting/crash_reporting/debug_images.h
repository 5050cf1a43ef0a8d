#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tavisor {

// One loaded ELF object that frames of a stack point into, as the service needs it to find
// the object's symbols: where it is loaded, how large it is and its build id.
struct DebugImage {
  QString codeFile;  // the object's path, "~" for the user's home folder
  quint64 imageAddress = 0;
  quint64 imageSize = 0;
  QString debugId;  // the build id as the service's debug id; empty without a build id
  QString codeId;   // the build id in hexadecimal; empty without one

  bool operator==(const DebugImage&) const = default;
};

// The loaded objects that hold the given addresses, each once, in the order first named.
// Addresses outside every loaded object are passed over.
QList<DebugImage> debugImagesFor(const QList<quint64>& addresses);

// The debug id of an ELF build id: its first 16 bytes (padded with zeros) read as a GUID
// whose first three fields are little-endian, written as 8-4-4-4-12 lower-case digits.
QString debugIdFromBuildId(const QByteArray& buildId);

// `path` with the home folder `home` in front of it written "~"; other paths as they are.
QString shortenHomePath(const QString& path, const QString& home);
// The same with the user's own home folder.
QString shortenHomePath(const QString& path);

}  // namespace tavisor
