#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include "test_time.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Programs nobody here wrote, as the X11 tests meet them: a Tk text window (wish), xterm,
// xclip and setxkbmap.

// Runs a program to its end; its standard output, or none when it failed.
inline std::optional<QByteArray> runProgram(const QString& program, const QStringList& arguments,
                                            const QByteArray& input = {}, int ms = 10000) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(tavisor::testing::waitLimitMs(5000)))
    return std::nullopt;
  process.write(input);
  process.closeWriteChannel();
  // The loop goes on meanwhile: the program may ask this process for the clipboard.
  const bool ended = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; },
                                     tavisor::testing::waitLimitMs(ms));
  if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    process.kill();
    process.waitForFinished(1000);
    return std::nullopt;
  }
  return process.readAllStandardOutput();
}

inline bool setLayout(const QString& layout) {
  return runProgram(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), layout}).has_value();
}

// xclip as the clipboard's owner: it forks a process that serves the data until another
// program takes the clipboard.
inline bool xclipCopy(const QByteArray& data,
                      const QString& target = QStringLiteral("UTF8_STRING")) {
  if (!runProgram(QStringLiteral("xclip"),
                  {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                   target, QStringLiteral("-i")},
                  data))
    return false;
  // Its background process takes the clipboard a moment after the command returns.
  return QTest::qWaitFor(
      [&] {
        return runProgram(QStringLiteral("xclip"),
                          {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                           QStringLiteral("-t"), target, QStringLiteral("-o")},
                          {}, 4000) == std::optional<QByteArray>(data);
      },
      tavisor::testing::waitLimitMs(5000));
}
// What a program that pastes gets from the clipboard; none when nobody serves it.
inline std::optional<QByteArray> xclipPaste(
    const QString& target = QStringLiteral("UTF8_STRING"),
    const QString& selection = QStringLiteral("clipboard")) {
  return runProgram(
      QStringLiteral("xclip"),
      {QStringLiteral("-selection"), selection, QStringLiteral("-t"), target, QStringLiteral("-o")},
      {}, 4000);
}

// A program that ends in the background while the test goes on.
class OtherProgram {
 public:
  ~OtherProgram() { stop(); }

  bool start(const QString& program, const QStringList& arguments) {
    process_.setProgram(program);
    process_.setArguments(arguments);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
      while (process_.canReadLine())
        lines_.append(process_.readLine().trimmed());
    });
    process_.start();
    return process_.waitForStarted(tavisor::testing::waitLimitMs(5000));
  }
  void stop() {
    if (process_.state() == QProcess::NotRunning)
      return;
    process_.terminate();
    if (!process_.waitForFinished(3000))
      process_.kill();
    process_.waitForFinished(2000);
  }
  qint64 pid() const { return process_.processId(); }
  bool waitForLine(const QByteArray& prefix, int ms = 10000) {
    return QTest::qWaitFor([&] { return find(prefix).has_value(); },
                           tavisor::testing::waitLimitMs(ms));
  }
  std::optional<QByteArray> find(const QByteArray& prefix) const {
    for (auto it = lines_.crbegin(); it != lines_.crend(); ++it) {
      if (it->startsWith(prefix))
        return it->mid(prefix.size());
    }
    return std::nullopt;
  }

 protected:
  QProcess process_;
  QList<QByteArray> lines_;
};

// A Tk text window with the keyboard focus that says its whole text on every change.
class TkText : public OtherProgram {
 public:
  // `withText` false: a window that has the focus but nothing that pastes.
  bool start(bool withText = true) {
    if (!dir_.isValid())
      return false;
    const QString path = dir_.filePath(QStringLiteral("text.tcl"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
      return false;
    script.write(withText ? R"(
wm title . "Tk text"
wm geometry . 500x300+200+200
text .t
pack .t -fill both -expand 1
proc say {} {
  puts "text:[binary encode base64 [encoding convertto utf-8 [.t get 1.0 end-1c]]]"
  flush stdout
}
bind .t <<Modified>> {say; .t edit modified 0}
update
focus -force .t
puts "ready [winfo id .]"
flush stdout
)"
                          : R"(
wm title . "Tk label"
wm geometry . 500x300+200+200
label .l -text "nothing to paste into"
pack .l -fill both -expand 1
update
focus -force .
puts "ready [winfo id .]"
flush stdout
)");
    script.close();
    return OtherProgram::start(QStringLiteral("wish"), {path}) && waitForLine("ready");
  }
  bool startScript(const QByteArray& text) {
    if (!dir_.isValid())
      return false;
    const QString path = dir_.filePath(QStringLiteral("script.tcl"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
      return false;
    script.write(text);
    script.close();
    return OtherProgram::start(QStringLiteral("wish"), {path}) && waitForLine("ready");
  }
  // A plain window of one colour at `geometry` ("WxH+X+Y"), nothing in it.
  bool startBox(const QString& geometry, const QString& colour) {
    return startScript(QStringLiteral(R"(
wm title . "Tk box"
wm geometry . %1
. configure -background %2
update
puts "ready [winfo id .]"
flush stdout
)")
                           .arg(geometry, colour)
                           .toUtf8());
  }

  // The top-level window the window manager lists (Tk names no process on it): the
  // wrapper of Tk's own window, found up the tree from that window.
  unsigned long window() const {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
      return 0;
    const Atom clients = XInternAtom(display, "_NET_CLIENT_LIST", False);
    QList<Window> managed;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), clients, 0, 1024, False, XA_WINDOW,
                           &type, &format, &items, &after, &data) == Success &&
        data) {
      const auto* list = reinterpret_cast<const Window*>(data);
      managed = QList<Window>(list, list + items);
      XFree(data);
    }
    Window window = find("ready ").value_or("0").toULong(nullptr, 0);
    while (window && !managed.contains(window)) {
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display, window, &root, &parent, &children, &count))
        parent = 0;
      if (children)
        XFree(children);
      window = parent == root ? 0 : parent;
    }
    XCloseDisplay(display);
    return window;
  }
  QString text() const {
    const std::optional<QByteArray> line = find("text:");
    return line ? QString::fromUtf8(QByteArray::fromBase64(*line)) : QString();
  }

 private:
  QTemporaryDir dir_;
};

// xterm with its default resources, running a shell line that writes what is typed or
// pasted into it, as it comes, to a file.
class XTerm : public OtherProgram {
 public:
  bool start() {
    if (!dir_.isValid())
      return false;
    output_ = dir_.filePath(QStringLiteral("typed"));
    const QString line =
        QStringLiteral("stty -icanon; echo ready > '%1.ready'; cat > '%1'").arg(output_);
    return OtherProgram::start(
               QStringLiteral("xterm"),
               {QStringLiteral("-geometry"), QStringLiteral("80x20+100+100"), QStringLiteral("-e"),
                QStringLiteral("sh"), QStringLiteral("-c"), line}) &&
           QTest::qWaitFor([&] { return QFile::exists(output_ + QStringLiteral(".ready")); },
                           tavisor::testing::waitLimitMs(10000));
  }
  QByteArray typed() const {
    QFile file(output_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

 private:
  QTemporaryDir dir_;
  QString output_;
};
