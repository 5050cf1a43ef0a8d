#include "platform/tray/deferred_icon_engine.h"

#include <QPainter>
#include <QPixmap>
#include <QTest>

using namespace tavisor;

namespace {

QPixmap filled(int size, QColor colour) {
  QPixmap pixmap(size, size);
  pixmap.fill(colour);
  return pixmap;
}

}  // namespace

class DeferredIconEngineTest : public QObject {
  Q_OBJECT

 private slots:
  // Setting, copying and testing the icon make nothing; the first question about its
  // pixmaps makes it once, for every copy.
  void theIconIsMadeOnceWhenFirstAskedFor() {
    QIcon real;
    real.addPixmap(filled(16, Qt::red));
    real.addPixmap(filled(32, Qt::blue));
    int made = 0;
    QIcon icon(new DeferredIconEngine([&made, real] {
      ++made;
      return real;
    }));
    icon.setIsMask(true);
    QIcon copy = icon;
    QVERIFY(!icon.isNull());
    QVERIFY(icon.isMask());
    QCOMPARE(made, 0);

    QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32)}));
    QCOMPARE(made, 1);
    copy.setIsMask(false);  // detaches the copy's engine
    QCOMPARE(copy.pixmap(QSize(32, 32)).toImage().pixelColor(4, 4), QColor(Qt::blue));
    QCOMPARE(icon.pixmap(QSize(16, 16)).toImage().pixelColor(4, 4), QColor(Qt::red));
    QCOMPARE(icon.actualSize(QSize(20, 20)), real.actualSize(QSize(20, 20)));
    QCOMPARE(made, 1);

    QImage painted(32, 32, QImage::Format_ARGB32);
    painted.fill(Qt::transparent);
    {
      QPainter painter(&painted);
      copy.paint(&painter, QRect(0, 0, 32, 32));
    }
    QCOMPARE(painted.pixelColor(16, 16), QColor(Qt::blue));
    QCOMPARE(made, 1);
  }
};

QTEST_MAIN(DeferredIconEngineTest)
#include "deferred_icon_engine_test.moc"
