#include "desktop/x11/x11_sound.h"

#include "log/host_log.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibrary>
#include <QThread>
#include <QtEndian>

#include <canberra.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include <dlfcn.h>

namespace tavisor::x11 {

namespace {

const QString kTag = QStringLiteral("desktop");

// libcanberra's calls wait for the sound server, or without one for ALSA to find no card:
// they run on a thread of their own, made at the first sound and ended at quit, in the order
// they were asked for, so the loop never waits for a sound.
class SoundThread {
 public:
  static void post(std::function<void()> work) {
    static SoundThread* const sounds = new SoundThread;  // kept for the life of the process
    QMetaObject::invokeMethod(&sounds->worker_, std::move(work), Qt::QueuedConnection);
  }

 private:
  SoundThread() {
    thread_.setObjectName(QStringLiteral("sounds"));
    worker_.moveToThread(&thread_);
    thread_.start();
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] {
        thread_.quit();
        thread_.wait(std::chrono::milliseconds(500));
      });
    }
  }

  QThread thread_;
  QObject worker_;
};

void alsaComplaint(const char*, int, const char* function, int, const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  hostLog(HostLogLevel::debug, kTag,
          QStringLiteral("ALSA %1: %2")
              .arg(QString::fromUtf8(function ? function : ""), QString::fromUtf8(text)));
}

// ALSA writes its complaints (no card, no such device) to stderr unless told otherwise: they
// become the host's debug lines. Set before libcanberra's ALSA driver first opens a device.
void quietAlsa() {
  using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(ErrorHandler);
  // Kept loaded: the handler is ALSA's for the life of the process.
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!alsa)
    return;
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
    set(&alsaComplaint);
}

// libcanberra, loaded when a sound is first played and kept for the life of the process, so
// that it and the sound server's libraries stay out of a program that plays none.
struct Canberra {
  decltype(&ca_context_create) create = nullptr;
  decltype(&ca_context_play) play = nullptr;
  decltype(&ca_context_cancel) cancel = nullptr;
  decltype(&ca_context_change_props) changeProps = nullptr;
  decltype(&ca_strerror) describe = nullptr;
  ca_context* context = nullptr;
  // Held here so that it is kept, not lost, for the life of the process.
  QLibrary* library = nullptr;
};

// Called on the sound thread only.
const Canberra* canberra() {
  static const Canberra* const loaded = []() -> const Canberra* {
    quietAlsa();
    auto* library = new QLibrary(QStringLiteral("canberra"), 0);
    auto* found = new Canberra;
    found->library = library;
    found->create =
        reinterpret_cast<decltype(&ca_context_create)>(library->resolve("ca_context_create"));
    found->play = reinterpret_cast<decltype(&ca_context_play)>(library->resolve("ca_context_play"));
    found->cancel =
        reinterpret_cast<decltype(&ca_context_cancel)>(library->resolve("ca_context_cancel"));
    found->changeProps = reinterpret_cast<decltype(&ca_context_change_props)>(
        library->resolve("ca_context_change_props"));
    found->describe = reinterpret_cast<decltype(&ca_strerror)>(library->resolve("ca_strerror"));
    if (!found->create || !found->play || !found->cancel || !found->changeProps ||
        found->create(&found->context) != CA_SUCCESS) {
      hostWarn(kTag,
               QStringLiteral("no sounds: libcanberra cannot be used: ") + library->errorString());
      delete found;
      delete library;
      return nullptr;
    }
    found->changeProps(found->context, CA_PROP_APPLICATION_NAME, "Tavisor", CA_PROP_APPLICATION_ID,
                       "io.pemro.tavisor", nullptr);
    return found;
  }();
  return loaded;
}

class ThemeSound : public SystemSound {
 public:
  ThemeSound(QByteArray eventId, bool audible) : eventId_(std::move(eventId)), audible_(audible) {
    static std::uint32_t lastId = 0;
    id_ = ++lastId;
  }
  ~ThemeSound() override { stop(); }

  void play() override {
    if (!audible_)
      return;
    SoundThread::post([eventId = eventId_, id = id_] {
      const Canberra* library = canberra();
      if (!library)
        return;
      const int result = library->play(library->context, id, CA_PROP_EVENT_ID, eventId.constData(),
                                       CA_PROP_CANBERRA_CACHE_CONTROL, "permanent", nullptr);
      // Said once: without a sound server or a card every sound fails alike.
      static std::atomic<bool> told{false};
      if (result != CA_SUCCESS && !told.exchange(true))
        hostWarn(kTag, QStringLiteral("a sound was not played: ") +
                           (library->describe ? QString::fromUtf8(library->describe(result))
                                              : QString::number(result)));
    });
    playing_ = true;
  }
  void stop() override {
    if (!std::exchange(playing_, false))
      return;
    SoundThread::post([id = id_] {
      if (const Canberra* library = canberra())
        library->cancel(library->context, id);
    });
  }

 private:
  QByteArray eventId_;
  bool audible_;
  std::uint32_t id_ = 0;
  bool playing_ = false;
};

}  // namespace

QString themeEventId(const QString& name) {
  static const QHash<QString, QString> kEvents{
      {QStringLiteral("Tink"), QStringLiteral("message")},
      {QStringLiteral("Pop"), QStringLiteral("complete")},
      {QStringLiteral("Glass"), QStringLiteral("bell")},
      {QStringLiteral("Ping"), QStringLiteral("message-new-instant")},
      {QStringLiteral("Basso"), QStringLiteral("dialog-warning")},
      {QStringLiteral("Funk"), QStringLiteral("dialog-error")},
  };
  return kEvents.value(name);
}

std::unique_ptr<SystemSound> themeSound(const QString& name, bool eventSounds) {
  const QString event = themeEventId(name);
  if (event.isEmpty())
    return nullptr;
  return std::make_unique<ThemeSound>(event.toLatin1(), eventSounds);
}

std::optional<bool> eventSoundsSetting(const QByteArray& settings) {
  // The XSETTINGS format: byte order, 3 bytes, serial, count; then per setting its type, a
  // byte, the name's length, the name padded to 4, the serial of its last change and the
  // value (an integer of 4 bytes, a string with its length, or a colour of 8 bytes).
  if (settings.size() < 12)
    return std::nullopt;
  const bool big = settings.at(0) == 1;  // MSBFirst
  auto number = [&](qsizetype at, int size) -> std::optional<quint32> {
    if (at + size > settings.size())
      return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(settings.constData() + at);
    if (size == 2)
      return big ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
    return big ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
  };
  auto padded = [](quint32 length) { return static_cast<qsizetype>((length + 3) & ~3u); };
  const std::optional<quint32> count = number(8, 4);
  qsizetype at = 12;
  for (quint32 i = 0; count && i < *count; ++i) {
    if (at + 4 > settings.size())
      return std::nullopt;
    const int type = static_cast<uchar>(settings.at(at));
    const std::optional<quint32> nameLength = number(at + 2, 2);
    if (!nameLength)
      return std::nullopt;
    const QByteArray name = settings.mid(at + 4, *nameLength);
    at += 4 + padded(*nameLength) + 4;
    if (type == 0) {
      const std::optional<quint32> value = number(at, 4);
      if (!value)
        return std::nullopt;
      if (name == "Net/EnableEventSounds")
        return *value != 0;
      at += 4;
    } else if (type == 1) {
      const std::optional<quint32> length = number(at, 4);
      if (!length)
        return std::nullopt;
      at += 4 + padded(*length);
    } else if (type == 2) {
      at += 8;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace tavisor::x11
