// A small program of "another maker" for the X11 tests: a plain text window that says on
// stdout what reaches it, or a program that owns the clipboard.
//
//   x11_test_client text [--terminal]   a focused text window; prints "ready <window id>",
//                                       "text:<base64 of the whole text>" on every change,
//                                       "escape" for an Escape that reaches it, "paste ctrl"
//                                       or "paste ctrl+shift" for the paste shortcuts,
//                                       "wheel <up|down>" for wheel clicks and "focus <0|1>".
//                                       --terminal pastes with Ctrl+Shift+V only.
//   x11_test_client copy <text> <html>  owns the clipboard with both; prints "copied".

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <cstdio>

namespace {

void say(const QByteArray& line) {
  std::fputs(line.constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class Watcher : public QObject {
 public:
  Watcher(QPlainTextEdit* editor, bool terminal) : editor_(editor), terminal_(terminal) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Wheel) {
      say(static_cast<QWheelEvent*>(event)->angleDelta().y() > 0 ? "wheel up" : "wheel down");
      return true;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
      return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::ShortcutOverride)
      return false;
    if (key->key() == Qt::Key_Escape) {
      say("escape");
      return true;
    }
    const Qt::KeyboardModifiers modifiers =
        key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    if (key->key() == Qt::Key_V && (modifiers & Qt::ControlModifier)) {
      const bool shift = modifiers & Qt::ShiftModifier;
      say(shift ? "paste ctrl+shift" : "paste ctrl");
      // A terminal pastes with Ctrl+Shift+V only, anything else with Ctrl+V only.
      if (shift == terminal_)
        editor_->paste();
      return true;
    }
    return false;
  }

 private:
  QPlainTextEdit* editor_;
  bool terminal_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString mode = args.value(1);
  if (mode == QLatin1String("copy")) {
    auto* mime = new QMimeData;
    mime->setText(args.value(2));
    mime->setHtml(args.value(3));
    QApplication::clipboard()->setMimeData(mime);
    say("copied");
    return app.exec();
  }
  if (mode != QLatin1String("text"))
    return 2;

  const bool terminal = args.contains(QStringLiteral("--terminal"));
  QPlainTextEdit editor;
  editor.setWindowTitle(QStringLiteral("Notes"));
  editor.resize(640, 360);
  Watcher watcher(&editor, terminal);
  editor.installEventFilter(&watcher);
  editor.viewport()->installEventFilter(&watcher);
  QObject::connect(&editor, &QPlainTextEdit::textChanged,
                   [&editor] { say("text:" + editor.toPlainText().toUtf8().toBase64()); });
  bool ready = false;
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, [&](QWindow* window) {
    say(window ? "focus 1" : "focus 0");
    if (window && !ready) {
      ready = true;
      say("ready " + QByteArray::number(static_cast<qulonglong>(editor.winId())));
    }
  });
  editor.show();
  editor.activateWindow();
  editor.setFocus();
  return app.exec();
}
