#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtTest>

#include "host/x11/support/own_machine.h"
#include "test_time.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <chrono>
#include <thread>

// An X server of the test's own (Xvfb on a display number it picks itself) with a window
// manager (openbox), started before the QApplication and stopped at the end. DISPLAY points
// to it meanwhile; nothing of the user's own display is touched.
class XSession {
 public:
  XSession() = default;
  ~XSession() { stop(); }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // False, with the reason, when Xvfb or openbox cannot be started.
  bool start(QString* why, bool windowManager = true) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
      return fail(why, QStringLiteral("no pipe"));
    server_ =
        spawn({QStringLiteral("Xvfb"), QStringLiteral("-displayfd"), QString::number(pipeFds[1]),
               QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
               QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")},
              pipeFds[1]);
    ::close(pipeFds[1]);
    if (server_ <= 0) {
      ::close(pipeFds[0]);
      return fail(why, QStringLiteral("Xvfb did not start"));
    }
    // Xvfb writes the display number once it accepts connections.
    QByteArray number;
    pollfd fd{pipeFds[0], POLLIN, 0};
    const auto deadline =
        std::chrono::steady_clock::now() + tavisor::testing::scaled(std::chrono::seconds(20));
    while (!number.endsWith('\n') && std::chrono::steady_clock::now() < deadline) {
      if (::poll(&fd, 1, 100) <= 0)
        continue;
      char c = 0;
      if (::read(pipeFds[0], &c, 1) != 1)
        break;
      number.append(c);
    }
    ::close(pipeFds[0]);
    if (!number.endsWith('\n'))
      return fail(why, QStringLiteral("Xvfb gave no display number"));
    display_ = ":" + number.trimmed();
    ::setenv("DISPLAY", display_.constData(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (windowManager) {
      manager_ = spawn({QStringLiteral("openbox"), QStringLiteral("--sm-disable")}, -1);
      if (manager_ <= 0)
        return fail(why, QStringLiteral("openbox did not start"));
      // openbox owns the WM_S0 selection once it manages the screen.
      if (!waitFor([] {
            return ::system(
                       "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | "
                       "grep -q 'window id'") == 0;
          }))
        return fail(why, QStringLiteral("openbox did not take the screen"));
    }
    return true;
  }

  QByteArray display() const { return display_; }

  void stop() {
    for (pid_t* pid : {&manager_, &server_}) {
      if (*pid > 0) {
        ::kill(*pid, SIGTERM);
        int status = 0;
        ::waitpid(*pid, &status, 0);
        *pid = 0;
      }
    }
  }

  template <typename Condition>
  static bool waitFor(Condition condition, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(tavisor::testing::waitLimitMs(ms));
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }

 private:
  static bool fail(QString* why, const QString& reason) {
    if (why)
      *why = reason;
    return false;
  }

  static pid_t spawn(const QStringList& command, int keepFd) {
    const pid_t pid = ::fork();
    if (pid != 0)
      return pid;
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keepFd)
        ::close(fd);
    }
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    std::vector<QByteArray> args;
    for (const QString& arg : command)
      args.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }

  QByteArray display_;
  pid_t server_ = 0;
  pid_t manager_ = 0;
};

// The main function of a test that needs X: the session first, then the test's own machine
// (the session's server and window manager are the machine's), then the application on it.
#define X11_TEST_MAIN(TestObject)                                  \
  int main(int argc, char** argv) {                                \
    XSession session;                                              \
    QString why;                                                   \
    if (!session.start(&why)) {                                    \
      std::fprintf(stderr, "no X session: %s\n", qPrintable(why)); \
      return 1;                                                    \
    }                                                              \
    if (!ownMachine().make(&why)) {                                \
      std::fprintf(stderr, "no machine: %s\n", qPrintable(why));   \
      return 1;                                                    \
    }                                                              \
    QApplication app(argc, argv);                                  \
    QStandardPaths::setTestModeEnabled(true);                      \
    TestObject test;                                               \
    return QTest::qExec(&test, argc, argv);                        \
  }
