#include "desktop/x11/x11_desktop.h"

#include "desktop/os_release.h"
#include "desktop/x11/x11_sound.h"

#include <files/saved_file.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <X11/Xlib.h>

namespace tavisor {

namespace {

// One argument of Exec as desktop-file readers take it apart: quoted, with '"', '`',
// '$' and '\' escaped inside the quotes and '%' doubled; then, as every string value, each
// backslash written twice, since the value's own escapes are undone before the quoting's.
QString quotedExecArgument(const QString& argument) {
  QString quoted;
  for (QChar c : argument) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
      quoted += u'\\';
    if (c == u'%')
      quoted += u'%';
    quoted += c;
  }
  QString value;
  for (QChar c : u'"' + quoted + u'"') {
    if (c == u'\\')
      value += QStringLiteral("\\\\");
    else if (c == u'\n')
      value += QStringLiteral("\\n");
    else
      value += c;
  }
  return value;
}

}  // namespace

// --- Permissions: nothing guards them on this desktop ---

void X11Desktop::requestMicrophoneAccess(std::function<void(bool)> done) {
  QTimer::singleShot(0, this, [done = std::move(done)] { done(true); });
}

void X11Desktop::determineAutomationPermission(const QString&,
                                               std::function<void(std::int32_t)> done) {
  QTimer::singleShot(0, this, [done = std::move(done)] { done(automation_status::granted); });
}

// --- System ---

SystemInfo X11Desktop::systemInfo() const {
  return osReleaseSystemInfo();
}

QString X11Desktop::fnKeyLabel() const {
  return x11::keyCaptionForKeysym(fnKeysym_);
}

QByteArray X11Desktop::hardwareModel() const {
  QFile file(QStringLiteral("/sys/class/dmi/id/product_name"));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return file.readAll().trimmed();
}

std::unique_ptr<SystemSound> X11Desktop::systemSound(const QString& name) {
  return x11::themeSound(name, eventSoundsEnabled());
}

bool X11Desktop::eventSoundsEnabled() const {
  Display* display = connection_->display();
  const QByteArray selection = "_XSETTINGS_S" + QByteArray::number(DefaultScreen(display));
  const Window owner = XGetSelectionOwner(display, connection_->atom(selection.constData()));
  connection_->afterRequests();
  // Without a settings daemon the desktop says nothing against them.
  if (owner == None)
    return true;
  return x11::eventSoundsSetting(
             connection_->bytes(owner, connection_->atom("_XSETTINGS_SETTINGS")))
      .value_or(true);
}

QString X11Desktop::autostartEntryPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/autostart/") + kOwnBundleId + QStringLiteral(".desktop");
}

QString X11Desktop::autostartEntry(const QString& program) {
  return QStringLiteral(
             "[Desktop Entry]\nType=Application\nName=Tavisor\nExec=%1\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(quotedExecArgument(program));
}

LoginItemStatus X11Desktop::loginItemStatus() const {
  QFile entry(autostartEntryPath());
  if (!entry.open(QIODevice::ReadOnly))
    return LoginItemStatus::notRegistered;
  // An entry the user switched off in the session's settings stays but is hidden.
  for (const QByteArray& line : entry.readAll().split('\n')) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed == "Hidden=true" || trimmed == "X-GNOME-Autostart-enabled=false")
      return LoginItemStatus::notRegistered;
  }
  return LoginItemStatus::enabled;
}

std::optional<QString> X11Desktop::registerLoginItem() {
  const QString path = autostartEntryPath();
  if (!QDir().mkpath(QFileInfo(path).path()))
    return QStringLiteral("The autostart folder could not be created.");
  if (saveFile(path, autostartEntry(QCoreApplication::applicationFilePath()).toUtf8()))
    return QStringLiteral("The autostart entry could not be written.");
  return std::nullopt;
}

std::optional<QString> X11Desktop::unregisterLoginItem() {
  QFile entry(autostartEntryPath());
  if (entry.exists() && !entry.remove())
    return QStringLiteral("The autostart entry could not be removed.");
  return std::nullopt;
}

}  // namespace tavisor
