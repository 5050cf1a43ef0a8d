#include "platform/ui/appearance_portal.h"

#include "core/logging.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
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
  // The slot takes the whole message: a slot with typed arguments is matched against the
  // signal through metatypes registered by name, which a normal run may not have yet, and the
  // connect then fails without a word. The signature is the portal's (group, key, value).
  if (!bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"),
                   QStringLiteral("ssv"), this, SLOT(onSettingChanged(QDBusMessage))))
    logWarn(QStringLiteral("appearance"),
            QStringLiteral("colour-scheme changes cannot be heard (") + bus.lastError().name() +
                QLatin1Char(')'));
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  call << kGroup << kKey;
  const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
    scheme_ = schemeFromValue(reply.arguments().first());
}

void AppearancePortal::onSettingChanged(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  if (arguments.size() != 3 || arguments[0].metaType() != QMetaType::fromType<QString>() ||
      arguments[1].metaType() != QMetaType::fromType<QString>())
    return;
  if (arguments[0].toString() != kGroup || arguments[1].toString() != kKey)
    return;
  const ColorScheme next = schemeFromValue(arguments[2]);
  if (next == scheme_)
    return;
  scheme_ = next;
  emit changed(next);
}

}  // namespace tavisor
