#include "app/locale.h"

#include <QLocale>

namespace tavisor {

void fixLocale() {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

}  // namespace tavisor
