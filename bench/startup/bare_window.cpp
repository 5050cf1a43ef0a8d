// The floor of the start-up benchmark: Qt Widgets and one 1080x720 main window, nothing
// else. Writes "painted" to stdout once the window's first paint has been delivered.
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>

namespace {

class Probe : public QObject {
 public:
  explicit Probe(QWidget* window) : window_(window) { qApp->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window_) {
      qApp->removeEventFilter(this);
      QMetaObject::invokeMethod(
          this,
          [] {
            std::fputs("painted\n", stdout);
            std::fflush(stdout);
          },
          Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare"));
  window.resize(1080, 720);
  Probe probe(&window);
  window.show();
  return app.exec();
}
