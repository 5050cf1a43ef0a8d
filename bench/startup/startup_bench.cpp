// Launches the real program and a bare Qt Widgets program side by side, several rounds in
// alternating order, each in a fresh home folder and offscreen, and prints for each the
// median time from launch to the first painted main window, the resident memory once idle
// and the CPU time taken and the wake-ups while idle, with the program's figures as ratios to the
// floor's.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kRounds = 7;
// How long a program has been left alone before its memory is read, and how long its CPU
// time and wake-ups are watched after that (longer than the period of a timer of a few
// seconds, so that one shows).
constexpr int kSettleMs = 1500;
constexpr int kIdleMs = 5000;

struct Run {
  double startMs = 0;
  double rssMiB = 0;
  double idleCpuMs = 0;
  double idleWakeUps = 0;
};

std::optional<long> statusKiB(qint64 pid, const char* key) {
  QFile file(QStringLiteral("/proc/%1/status").arg(pid));
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith(key))
      return line.mid(qstrlen(key)).trimmed().split(' ').first().toLong();
  }
  return std::nullopt;
}

// User and system time of the process, in milliseconds.
std::optional<double> cpuMs(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  const QByteArray stat = file.readAll();
  // Fields after the command name, which is in parentheses and may hold spaces.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13)
    return std::nullopt;
  const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// How often the process's threads have gone to sleep so far, summed over the threads: a
// thread that sleeps again after each wake-up counts every wake-up once.
std::optional<long> sleeps(qint64 pid) {
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  if (threads.isEmpty())
    return std::nullopt;
  long total = 0;
  for (const QString& thread : threads) {
    QFile status(tasks.filePath(thread + QStringLiteral("/status")));
    if (!status.open(QIODevice::ReadOnly))
      continue;  // a thread that ended meanwhile
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("voluntary_ctxt_switches:"))
        total += line.mid(24).trimmed().toLong();
    }
  }
  return total;
}

std::optional<Run> measure(const QString& program) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
  env.insert(QStringLiteral("TAVISOR_FIRST_PAINT_PROBE"), QStringLiteral("1"));
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

  QProcess process;
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.setStandardErrorFile(QProcess::nullDevice());
  QElapsedTimer clock;
  clock.start();
  process.start(program, {});
  if (!process.waitForStarted(10000))
    return std::nullopt;
  QByteArray out;
  while (!out.contains("painted\n")) {
    if (!process.waitForReadyRead(20000))
      return std::nullopt;
    out += process.readAllStandardOutput();
  }
  Run run;
  run.startMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const qint64 pid = process.processId();
  QThread::msleep(kSettleMs);
  run.rssMiB = static_cast<double>(statusKiB(pid, "VmRSS:").value_or(0)) / 1024.0;
  const auto before = cpuMs(pid);
  const auto sleptBefore = sleeps(pid);
  QThread::msleep(kIdleMs);
  const auto after = cpuMs(pid);
  const auto sleptAfter = sleeps(pid);
  run.idleCpuMs = before && after ? *after - *before : -1;
  run.idleWakeUps = sleptBefore && sleptAfter ? double(*sleptAfter - *sleptBefore) : -1;
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  if (!process.waitForFinished(10000))
    process.kill();
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString programs[2] = {QStringLiteral(TAVISOR_PROGRAM), QStringLiteral(BARE_PROGRAM)};
  std::vector<double> start[2], rss[2], idle[2], wakeUps[2];
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      const int which = (round + k) % 2;
      const auto run = measure(programs[which]);
      if (!run) {
        std::fprintf(stderr, "ERROR [bench] %s did not paint its window\n",
                     qUtf8Printable(programs[which]));
        return 1;
      }
      start[which].push_back(run->startMs);
      rss[which].push_back(run->rssMiB);
      idle[which].push_back(run->idleCpuMs);
      wakeUps[which].push_back(run->idleWakeUps);
    }
  }
  const double startRatio = median(start[0]) / median(start[1]);
  const double rssRatio = median(rss[0]) / median(rss[1]);
  std::printf("medians of %d rounds, offscreen\n", kRounds);
  std::printf("launch to first paint: tavisor %.1f ms, bare Qt window %.1f ms, ratio %.2fx\n",
              median(start[0]), median(start[1]), startRatio);
  std::printf("idle resident memory:  tavisor %.1f MiB, bare Qt window %.1f MiB, ratio %.2fx\n",
              median(rss[0]), median(rss[1]), rssRatio);
  std::printf("CPU time over %d ms idle: tavisor %.0f ms, bare Qt window %.0f ms\n", kIdleMs,
              median(idle[0]), median(idle[1]));
  std::printf("wake-ups over %d ms idle: tavisor %.0f, bare Qt window %.0f\n", kIdleMs,
              median(wakeUps[0]), median(wakeUps[1]));
  return 0;
}
