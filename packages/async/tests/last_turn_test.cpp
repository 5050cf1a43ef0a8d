#include <async/completer.h>
#include <async/failure.h>
#include <async/later.h>

#include <qcoro/qcorotask.h>
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <optional>

using namespace tavisor;

// What happens to coroutines still waiting when the application goes. Each case runs in a
// program of its own (this one, started again), since only the end of an application shows
// it; under the sanitizers that program's leak check is part of the verdict.

namespace {

void say(const QString& line) {
  std::printf("%s\n", qPrintable(line));
  std::fflush(stdout);
}

QString describe(const std::exception_ptr& error) {
  return typeNameOf(error) + QStringLiteral(" (") + messageOf(error) + QLatin1Char(')');
}

// Says when the coroutine that holds it ends.
struct Witness {
  QString name;
  ~Witness() { say(name + QStringLiteral(" ended")); }
};

// Keeps a completer of its own in its frame, as a waiter handing a copy to whoever answers it
// does: once that one is gone, nothing but the end of the application wakes it.
QCoro::Task<int> inner(Completer<int> answer) {
  Witness witness{QStringLiteral("inner")};
  co_return co_await answer.future();
}

QCoro::Task<void> outer(Completer<int> answer, bool waitAgain) {
  Witness witness{QStringLiteral("outer")};
  try {
    say(QStringLiteral("outer got %1").arg(co_await inner(answer)));
  } catch (...) {
    say(QStringLiteral("outer failed: ") + describe(std::current_exception()));
  }
  if (!waitAgain)
    co_return;
  Completer<void> again;
  try {
    co_await again.future();
  } catch (...) {
    say(QStringLiteral("outer failed again: ") + typeNameOf(std::current_exception()));
  }
}

// The program of one case: a coroutine waits, the loop ends, and then the case happens.
int quitWith(int argc, char** argv, const QString& scenario) {
  QCoreApplication app(argc, argv);
  std::optional<Completer<int>> answer(std::in_place);
  outer(*answer, scenario == QLatin1String("waits again at quit"));
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  app.exec();
  // From here on no turn of the loop comes any more.
  if (scenario == QLatin1String("answered while quitting")) {
    answer->complete(42);
    runLater([] { say(QStringLiteral("later work ran")); });
  }
  answer.reset();
  say(QStringLiteral("main ends"));
  return 0;
}

}  // namespace

class LastTurnTest : public QObject {
  Q_OBJECT

 private slots:
  void waitersStillSuspendedAtQuitEnd_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("answered while quitting")
        << "answered while quitting"
        << QStringList{"main ends", "inner ended", "outer got 42", "outer ended", "later work ran"};
    QTest::newRow("never answered")
        << "never answered"
        << QStringList{"main ends", "inner ended",
                       "outer failed: AbandonedException (the application quit)", "outer ended"};
    QTest::newRow("waits again at quit")
        << "waits again at quit"
        << QStringList{"main ends", "inner ended",
                       "outer failed: AbandonedException (the application quit)",
                       "outer failed again: AbandonedException", "outer ended"};
  }
  void waitersStillSuspendedAtQuitEnd() {
    QFETCH(QString, scenario);
    QFETCH(QStringList, lines);
    QProcess program;
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--quit-with"), scenario});
    QVERIFY(program.waitForFinished(30000));
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             qPrintable(errors));
    QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
             lines);
  }
};

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--quit-with") == 0)
    return quitWith(1, argv, QString::fromUtf8(argv[2]));
  QCoreApplication app(argc, argv);
  LastTurnTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "last_turn_test.moc"
