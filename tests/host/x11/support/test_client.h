#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QtTest>

#include "test_time.h"

// The other program of the X11 tests (support/x11_test_client.cpp), with what it says.
class TestClient {
 public:
  ~TestClient() { stop(); }

  bool start(const QStringList& arguments) {
    process_.setProgram(QStringLiteral(X11_TEST_CLIENT));
    process_.setArguments(arguments);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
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
    if (!process_.waitForFinished(5000))
      process_.kill();
    process_.waitForFinished(2000);
  }

  qint64 pid() const { return process_.processId(); }
  QList<QByteArray> lines() const { return lines_; }
  bool said(const QByteArray& line) const { return lines_.contains(line); }

  // The first line that starts with `prefix`, after its prefix; waits for it.
  std::optional<QByteArray> waitForLine(const QByteArray& prefix, int ms = 10000) {
    (void)QTest::qWaitFor([&] { return find(prefix).has_value(); },
                          tavisor::testing::waitLimitMs(ms));
    return find(prefix);
  }

  // The text window's text as it last said.
  QString text() const {
    for (auto it = lines_.crbegin(); it != lines_.crend(); ++it) {
      if (it->startsWith("text:"))
        return QString::fromUtf8(QByteArray::fromBase64(it->mid(5)));
    }
    return {};
  }

 private:
  std::optional<QByteArray> find(const QByteArray& prefix) const {
    for (const QByteArray& line : lines_) {
      if (line.startsWith(prefix))
        return line.mid(prefix.size());
    }
    return std::nullopt;
  }

  QProcess process_;
  QList<QByteArray> lines_;
};
