// The work a program leaves until its first frame is on screen: after that frame and after
// what others queued on seeing it, at once when no frame will come.

#include "app/first_frame.h"

#include <QApplication>
#include <QEvent>
#include <QTest>

using namespace tavisor;

namespace {

// Hears of the first painted frame inside `view` as the host does: a filter on the
// application, in place before the work is asked for, that reports on the next turn.
class FrameReport : public QObject {
 public:
  explicit FrameReport(QWidget* view) : view_(view) { qApp->installEventFilter(this); }
  ~FrameReport() override { qApp->removeEventFilter(this); }

  QStringList* order = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        view_->isAncestorOf(static_cast<QWidget*>(watched))) {
      qApp->removeEventFilter(this);
      QMetaObject::invokeMethod(
          this, [this] { *order << QStringLiteral("reported"); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* view_;
};

}  // namespace

class FirstFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void theWorkComesAfterTheFrameIsReported() {
    QWidget view;
    auto* page = new QWidget(&view);
    view.resize(400, 300);
    page->resize(400, 300);
    view.show();
    QStringList order;
    FrameReport report(&view);
    report.order = &order;
    QObject owner;
    afterFirstFrame(&view, &owner, [&order] { order << QStringLiteral("work"); });
    QVERIFY(order.isEmpty());
    QTRY_COMPARE(order, (QStringList{QStringLiteral("reported"), QStringLiteral("work")}));
  }

  void aViewNotOnScreenHasItsWorkOnTheNextTurn() {
    QWidget view;
    QObject owner;
    bool done = false;
    afterFirstFrame(&view, &owner, [&done] { done = true; });
    QVERIFY(!done);
    QTRY_VERIFY(done);
  }
};

QTEST_MAIN(FirstFrameTest)
#include "first_frame_test.moc"
