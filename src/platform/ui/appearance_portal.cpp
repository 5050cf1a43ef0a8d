#include "platform/ui/appearance_portal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>

namespace tavisor {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

QVariant unwrap(QVariant value) {
  // Read answers a variant inside a variant.
  while (value.canConvert<QDBusVariant>() &&
         value.metaType() == QMetaType::fromType<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  return value;
}

}  // namespace

ColorScheme AppearancePortal::schemeFromValue(const QVariant& value) {
  const QVariant plain = unwrap(value);
  bool ok = false;
  const uint number = plain.toUInt(&ok);
  if (!ok || (plain.metaType() != QMetaType::fromType<uint>() &&
              plain.metaType() != QMetaType::fromType<int>()))
    return ColorScheme::noPreference;
  return number == 1   ? ColorScheme::dark
         : number == 2 ? ColorScheme::light
                       : ColorScheme::noPreference;
}

AppearancePortal::AppearancePortal(QObject* parent) : QObject(parent) {
  // Without a session bus there is nothing to ask (and no bus to start).
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
      (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))))
    return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface() ||
      !bus.interface()->isServiceRegistered(kService).value())
    return;
  bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
              SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  call << kGroup << kKey;
  const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
    scheme_ = schemeFromValue(reply.arguments().first());
}

void AppearancePortal::onSettingChanged(const QString& group, const QString& key,
                                        const QDBusVariant& value) {
  if (group != kGroup || key != kKey)
    return;
  const ColorScheme next = schemeFromValue(value.variant());
  if (next == scheme_)
    return;
  scheme_ = next;
  emit changed(next);
}

}  // namespace tavisor
