/*
 * Finds which ELF objects loaded in the running process hold the given code addresses and
 * describes each for symbol lookup. debugImagesFor has dl_iterate_phdr call collect for the loaded
 * objects, which gathers address span, path and build id into a local vector, and then looks the
 * addresses up there. The build id feeds both identifiers of an image, and its path goes through
 * shortenHomePath. Nothing is kept between calls, so each call sees the objects loaded at that
 * time.
 */
#include "crash_reporting/debug_images.h"

#include <QDir>
#include <QFile>

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tavisor {

namespace {

struct LoadedObject {
  QString path;
  quint64 start = 0;
  // Exclusive: the first address past the object's highest segment.
  quint64 end = 0;
  QByteArray buildId;
};

QByteArray buildIdOf(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE)
      continue;
    const auto* cursor = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
    const char* const end = cursor + header.p_memsz;
    while (cursor + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      std::memcpy(&note, cursor, sizeof note);
      const char* name = cursor + sizeof note;
      // Name and descriptor are each padded to a multiple of 4: a size of 5 takes 8 bytes, a size
      // of 20 takes 20.
      const char* descriptor = name + ((note.n_namesz + 3) & ~3u);
      const char* next = descriptor + ((note.n_descsz + 3) & ~3u);
      // A note whose sizes run past its segment ends the walk of that segment; later PT_NOTE
      // segments are still tried.
      if (next > end)
        break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
        return QByteArray(descriptor, int(note.n_descsz));
      cursor = next;
    }
  }
  return {};
}

int collect(dl_phdr_info* info, size_t, void* data) {
  auto* objects = static_cast<std::vector<LoadedObject>*>(data);
  LoadedObject object;
  bool any = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD)
      continue;
    const quint64 start = info->dlpi_addr + header.p_vaddr;
    const quint64 end = start + header.p_memsz;
    // The span covers all PT_LOAD segments, gaps included. The flag is needed because a start of 0
    // would win every min.
    object.start = any ? std::min(object.start, start) : start;
    object.end = any ? std::max(object.end, end) : end;
    any = true;
  }
  if (!any)
    return 0;
  object.path = info->dlpi_name ? QFile::decodeName(info->dlpi_name) : QString();
  // The program itself has no name here.
  if (object.path.isEmpty() && objects->empty())
    object.path = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  object.buildId = buildIdOf(info);
  objects->push_back(std::move(object));
  // Zero keeps dl_iterate_phdr going; another value would end the walk.
  return 0;
}

}  // namespace

QList<DebugImage> debugImagesFor(const QList<quint64>& addresses) {
  std::vector<LoadedObject> objects;
  dl_iterate_phdr(collect, &objects);
  QList<DebugImage> images;
  std::vector<const LoadedObject*> named;
  for (const quint64 address : addresses) {
    const auto found = std::find_if(objects.begin(), objects.end(), [&](const LoadedObject& o) {
      return address >= o.start && address < o.end;
    });
    // Pointers into the vector can stand for the objects because it no longer grows once the walk
    // is over.
    if (found == objects.end() || std::find(named.begin(), named.end(), &*found) != named.end())
      continue;
    named.push_back(&*found);
    DebugImage image;
    image.codeFile = shortenHomePath(found->path);
    image.imageAddress = found->start;
    image.imageSize = found->end - found->start;
    if (!found->buildId.isEmpty()) {
      image.debugId = debugIdFromBuildId(found->buildId);
      image.codeId = QString::fromLatin1(found->buildId.toHex());
    }
    images.append(std::move(image));
  }
  return images;
}

QString debugIdFromBuildId(const QByteArray& buildId) {
  QByteArray bytes = buildId.left(16);
  bytes.append(QByteArray(16 - bytes.size(), '\0'));
  // The first three GUID fields are turned round, so bytes 01 02 03 04 are written 04030201; the
  // last eight bytes keep their order.
  std::reverse(bytes.begin(), bytes.begin() + 4);
  std::reverse(bytes.begin() + 4, bytes.begin() + 6);
  std::reverse(bytes.begin() + 6, bytes.begin() + 8);
  const QString hex = QString::fromLatin1(bytes.toHex());
  return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) +
         u'-' + hex.mid(20, 12);
}

QString shortenHomePath(const QString& path, const QString& home) {
  QString folder = home;
  while (folder.size() > 1 && folder.endsWith(u'/'))
    folder.chop(1);
  if (folder.isEmpty() || folder == QLatin1String("/"))
    return path;
  if (path == folder)
    return QStringLiteral("~");
  // The added slash keeps /home/anna from counting as inside /home/ann.
  if (path.startsWith(folder + u'/'))
    return u'~' + path.mid(folder.size());
  return path;
}

QString shortenHomePath(const QString& path) {
  return shortenHomePath(path, QDir::homePath());
}

}  // namespace tavisor
