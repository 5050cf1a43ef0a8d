#include "app/locale.h"

#include "core/logging.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace tavisor {

void fixLocale() {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The messages are written in English; the translation adds what the source cannot say
  // alone, the singular and plural forms of counted messages.
  static QPointer<QTranslator> installed;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || installed)
    return;
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral(":/translations/tavisor_en.qm"))) {
    logWarn(QStringLiteral("locale"), QStringLiteral("the English plural forms are missing"));
    delete translator;
    return;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
}

}  // namespace tavisor
