#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

namespace tavisor {

class Preferences;

inline const QString kHomeRoute = QStringLiteral("/home");
inline const QString kHistoryRoute = QStringLiteral("/history");
inline const QString kDictionaryRoute = QStringLiteral("/dictionary");
inline const QString kWelcomeRoute = QStringLiteral("/welcome");
inline const QString kOverlayPreviewRoute = QStringLiteral("/preview/overlay");

// The first page: home once the setup guide is done and Autopilot was introduced, else the
// guide; when only the Autopilot introduction is missing, the guide is told to open there.
QCoro::Task<QString> firstPage(Preferences& preferences);

}  // namespace tavisor
