// Launches the real program as a desktop user runs it and two floor programs side by side,
// several rounds in alternating order, each in a fresh home folder on an X display of the
// bench's own (Xvfb with openbox) with a session bus and gnome-keyring. The program finds a
// signed-in user's session in the keyring and the finished setup guide in its preferences,
// so it opens the home page signed in; it runs once more with a keyring that takes every
// call and answers none. Prints for each the median time from launch to the first frame that
// shows its page (for the program, the first paint of what the main engine drew, not the
// empty window before it), the resident memory once idle, and the CPU time taken and the
// wake-ups while idle, with the program's figures as ratios to the floors': a window of the
// same size with a label and a button in the same face, one with the home page's strings
// in a program that maps the same Qt modules, and an empty window. The program also runs
// on a bus with no keyring (signed out) and with a keyring that never answers.
#include "host/x11/support/x_session.h"

#include <async/wait.h>
#include <keyring/private_session_bus.h>
#include <peers/backend/backend_peer.h>
#include <preferences/preferences.h>
#include <secure_storage/keychain_secure_store.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// STARTUP_BENCH_ROUNDS sets another count.
const int kRounds = qEnvironmentVariableIntValue("STARTUP_BENCH_ROUNDS") > 0
                        ? qEnvironmentVariableIntValue("STARTUP_BENCH_ROUNDS")
                        : 7;
// How long a program has been left alone before its memory is read, and how long its CPU
// time and wake-ups are watched after that (longer than the period of a timer of a few
// seconds, so that one shows).
constexpr int kSettleMs = 1500;
constexpr int kIdleMs = 5000;
constexpr int kPaintLimitMs = 60000;
// STARTUP_BENCH_WRAPPER, a command with its arguments split at spaces, runs the signed-in
// program's rounds under it (scripts/startup_order runs them under callgrind).
const QStringList kWrapper =
    qEnvironmentVariable("STARTUP_BENCH_WRAPPER").split(QLatin1Char(' '), Qt::SkipEmptyParts);

struct Run {
  double startMs = 0;
  double rssMiB = 0;
  double idleCpuMs = 0;
  double idleWakeUps = 0;
  // Shared libraries mapped and threads running when the first page was painted.
  double libraries = 0;
  double threads = 0;
  // Once idle: the resident KiB of each shared library's mappings, and of the anonymous ones
  // (heap, stacks, the X server's shared images are files of their own).
  QHash<QByteArray, long> residentByLibrary;
  double anonymousMiB = 0;
};

struct Subject {
  const char* name;
  QString program;
  // The program itself, with the start-up overrides below; the floors take none.
  bool tavisor = false;
  tavisor::testing::PrivateSessionBus* bus = nullptr;
  // Whether its preferences name the account whose session the keyring keeps.
  bool keptAccount = true;
  std::vector<Run> runs;
  // Run under STARTUP_BENCH_WRAPPER when that is set: the signed-in program.
  bool wrapped = false;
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

// How many shared libraries the process has mapped.
int mappedLibraries(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/maps").arg(pid));
  if (!file.open(QIODevice::ReadOnly))
    return -1;
  QSet<QByteArray> paths;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const qsizetype slash = line.indexOf('/');
    if (slash >= 0 && line.contains(".so"))
      paths.insert(line.mid(slash));
  }
  return static_cast<int>(paths.size());
}

// The resident KiB of each shared library the process maps (by file name), and of its
// anonymous mappings under "".
QHash<QByteArray, long> residentByMapping(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/smaps").arg(pid));
  QHash<QByteArray, long> resident;
  if (!file.open(QIODevice::ReadOnly))
    return resident;
  QByteArray current;
  bool counted = false;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith("Rss:")) {
      if (counted)
        resident[current] += line.mid(4).trimmed().split(' ').first().toLong();
      continue;
    }
    // A mapping's header: "start-end perms offset dev inode [path]".
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 5 || !fields.at(0).contains('-') || fields.at(0).endsWith(':'))
      continue;
    const QByteArray path = fields.size() > 5 ? fields.at(5) : QByteArray();
    counted = path.isEmpty() || path.startsWith('[') || path.contains(".so");
    current = path.contains(".so") ? path.mid(path.lastIndexOf('/') + 1) : QByteArray();
  }
  return resident;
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

// Runs the loop (the backend peer answers meanwhile) for `ms`, or until `done` says so.
template <typename Done>
void spin(int ms, Done done) {
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(ms);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done())
      loop.quit();
  });
  poll.start(1);
  if (!done())
    loop.exec();
}

QString loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed()
                                        : QStringLiteral("unknown");
}

class Bench {
 public:
  QString prepare() {
    if (!home_.isValid())
      return QStringLiteral("no temporary folder");
    if (!peer_.listen())
      return QStringLiteral("the backend peer did not listen");
    const QString user = peer_.createUser(QStringLiteral("ada@example.com"));
    session_ = QString::fromStdString(peer_.createSession(user).dump());
    // A user who finished the setup guide: the first page is home.
    preferences_ = home_.filePath(QStringLiteral("preferences.json"));
    auto preferences = tavisor::waitFor(tavisor::Preferences::open(preferences_), 10s);
    tavisor::waitFor(preferences->setBool(QStringLiteral("onboarding.done"), true), 10s);
    tavisor::waitFor(preferences->setBool(QStringLiteral("onboarding.autopilotIntroduced"), true),
                     10s);
    // Without a keyring the session was never kept, and the preferences name no account.
    unnamed_ = home_.filePath(QStringLiteral("unnamed.json"));
    QFile::copy(preferences_, unnamed_);
    // The account whose session the keyring keeps, as the program notes it when it signs in.
    tavisor::waitFor(preferences->setString(QStringLiteral("auth.keptAccount"),
                                            QStringLiteral("ada@example.com")),
                     10s);
    return {};
  }

  // Stores the session in the keyring this process speaks to.
  void storeSession() {
    tavisor::waitFor(tavisor::KeychainSecureStore(QStringLiteral("io.pemro.tavisor"),
                                                  QStringLiteral("tavisor.supabase.session"))
                         .write(session_),
                     10s);
  }

  std::optional<Run> measure(const Subject& subject) {
    QTemporaryDir home;
    QProcessEnvironment env = subject.bus->environment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (subject.tavisor) {
      const QString preferences = home.filePath(QStringLiteral("preferences.json"));
      QFile::copy(subject.keptAccount ? preferences_ : unnamed_, preferences);
      const nlohmann::json overrides{{"backendUrl", peer_.url().toString().toStdString()},
                                     {"publishableKey", peer_.publishableKey().toStdString()},
                                     {"preferencesPath", preferences.toStdString()}};
      env.insert(QStringLiteral("TAVISOR_STARTUP_OVERRIDES"),
                 QString::fromStdString(overrides.dump()));
      env.insert(QStringLiteral("TAVISOR_FIRST_PAINT_PROBE"), QStringLiteral("1"));
    }

    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());
    QByteArray out;
    std::optional<double> paintedMs;
    QElapsedTimer clock;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
      out += process.readAllStandardOutput();
      if (!paintedMs && out.contains("painted\n"))
        paintedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    });
    clock.start();
    if (subject.wrapped && !kWrapper.isEmpty())
      process.start(kWrapper.first(), kWrapper.mid(1) << subject.program);
    else
      process.start(subject.program, {});
    if (!process.waitForStarted(10000))
      return std::nullopt;
    spin(kPaintLimitMs, [&] { return paintedMs.has_value(); });
    if (!paintedMs)
      return std::nullopt;
    Run run;
    run.startMs = *paintedMs;
    const qint64 pid = process.processId();
    run.libraries = mappedLibraries(pid);
    run.threads = static_cast<double>(QDir(QStringLiteral("/proc/%1/task").arg(pid))
                                          .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                          .size());
    spin(kSettleMs, [] { return false; });
    run.rssMiB = static_cast<double>(statusKiB(pid, "VmRSS:").value_or(0)) / 1024.0;
    run.residentByLibrary = residentByMapping(pid);
    run.anonymousMiB = static_cast<double>(run.residentByLibrary.take({})) / 1024.0;
    const auto before = cpuMs(pid);
    const auto sleptBefore = sleeps(pid);
    spin(kIdleMs, [] { return false; });
    const auto after = cpuMs(pid);
    const auto sleptAfter = sleeps(pid);
    run.idleCpuMs = before && after ? *after - *before : -1;
    run.idleWakeUps = sleptBefore && sleptAfter ? double(*sleptAfter - *sleptBefore) : -1;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    spin(10000, [&] { return process.state() == QProcess::NotRunning; });
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
    return run;
  }

 private:
  QTemporaryDir home_;
  tavisor::BackendPeer peer_;
  QString session_;
  QString preferences_;
  QString unnamed_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

template <typename Field>
double medianOf(const Subject& subject, Field field) {
  std::vector<double> values;
  for (const Run& run : subject.runs)
    values.push_back(run.*field);
  return median(values);
}

}  // namespace

int main(int argc, char** argv) {
  XSession display;
  QString why;
  if (!display.start(&why)) {
    std::fprintf(stderr, "ERROR [bench] no X display: %s\n", qUtf8Printable(why));
    return 1;
  }
  QCoreApplication app(argc, argv);
  tavisor::testing::PrivateSessionBus keyring;
  const auto readiness = keyring.startForThisProcess();
  tavisor::testing::PrivateSessionBus silent;
  tavisor::testing::PrivateSessionBus bare(tavisor::testing::PrivateSessionBus::Secrets::none);
  if (readiness.skip.isEmpty() && readiness.failure.isEmpty())
    why = silent.start();
  else
    why = readiness.skip + readiness.failure;
  if (why.isEmpty())
    why = bare.start();
  if (!why.isEmpty()) {
    std::fprintf(stderr, "ERROR [bench] no keyring: %s\n", qUtf8Printable(why));
    return 1;
  }
  silent.setSecretServiceAnswers(false);
  Bench bench;
  why = bench.prepare();
  if (!why.isEmpty()) {
    std::fprintf(stderr, "ERROR [bench] %s\n", qUtf8Printable(why));
    return 1;
  }
  bench.storeSession();

  Subject subjects[] = {
      {"tavisor", QStringLiteral(TAVISOR_PROGRAM), true, &keyring, true, {}, true},
      {"text floor", QStringLiteral(TEXT_PROGRAM), false, &keyring, false, {}},
      {"home strings floor", QStringLiteral(HOME_PROGRAM), false, &keyring, false, {}},
      {"bare floor", QStringLiteral(BARE_PROGRAM), false, &keyring, false, {}},
      {"tavisor, no keyring", QStringLiteral(TAVISOR_PROGRAM), true, &bare, false, {}},
      {"tavisor, keyring silent", QStringLiteral(TAVISOR_PROGRAM), true, &silent, true, {}},
  };
  constexpr int kSubjects = sizeof subjects / sizeof subjects[0];
  const QString loadBefore = loadAverage();
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < kSubjects; ++k) {
      Subject& subject = subjects[(round + k) % kSubjects];
      const auto run = bench.measure(subject);
      if (!run) {
        std::fprintf(stderr, "ERROR [bench] %s did not paint its window\n", subject.name);
        return 1;
      }
      subject.runs.push_back(*run);
    }
  }
  const QString loadAfter = loadAverage();

  const Subject& text = subjects[1];
  const Subject& home = subjects[2];
  const Subject& empty = subjects[3];
  std::printf("medians of %d rounds on Xvfb with openbox, a session bus and gnome-keyring\n",
              kRounds);
  std::printf("load average before: %s; after: %s; %ld cores\n", qUtf8Printable(loadBefore),
              qUtf8Printable(loadAfter), ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-24s %12s %7s %7s %12s %7s %7s %10s %9s %9s %7s\n", "", "first page", "/text",
              "/home", "idle RSS", "/text", "/home", "idle CPU", "wake-ups", "libraries",
              "threads");
  for (const Subject& subject : subjects) {
    const double start = medianOf(subject, &Run::startMs);
    const double rss = medianOf(subject, &Run::rssMiB);
    std::printf("%-24s %9.1f ms %6.2fx %6.2fx %8.1f MiB %6.2fx %6.2fx %7.0f ms %9.0f %9.0f %7.0f\n",
                subject.name, start, start / medianOf(text, &Run::startMs),
                start / medianOf(home, &Run::startMs), rss, rss / medianOf(text, &Run::rssMiB),
                rss / medianOf(home, &Run::rssMiB), medianOf(subject, &Run::idleCpuMs),
                medianOf(subject, &Run::idleWakeUps), medianOf(subject, &Run::libraries),
                medianOf(subject, &Run::threads));
  }
  std::printf("tavisor against the bare floor: first page %.2fx, idle RSS %.2fx\n",
              medianOf(subjects[0], &Run::startMs) / medianOf(empty, &Run::startMs),
              medianOf(subjects[0], &Run::rssMiB) / medianOf(empty, &Run::rssMiB));

  // Where the program's idle memory goes beyond the text floor's: its anonymous memory, and
  // each shared library the floor does not map (median resident size over the rounds).
  const Subject& ours = subjects[0];
  std::printf("idle resident memory, tavisor against the text floor:\n");
  std::printf("  anonymous %.1f MiB against %.1f MiB\n", medianOf(ours, &Run::anonymousMiB),
              medianOf(text, &Run::anonymousMiB));
  QSet<QByteArray> floorLibraries;
  for (const Run& run : text.runs) {
    for (auto it = run.residentByLibrary.cbegin(); it != run.residentByLibrary.cend(); ++it)
      floorLibraries.insert(it.key());
  }
  QSet<QByteArray> ownLibraries;
  for (const Run& run : ours.runs) {
    for (auto it = run.residentByLibrary.cbegin(); it != run.residentByLibrary.cend(); ++it) {
      if (!floorLibraries.contains(it.key()))
        ownLibraries.insert(it.key());
    }
  }
  std::vector<std::pair<double, QByteArray>> extra;
  double extraKiB = 0;
  for (const QByteArray& library : ownLibraries) {
    std::vector<double> sizes;
    for (const Run& run : ours.runs)
      sizes.push_back(static_cast<double>(run.residentByLibrary.value(library)));
    extra.emplace_back(median(sizes), library);
    extraKiB += extra.back().first;
  }
  std::sort(extra.begin(), extra.end(), std::greater<>());
  std::printf("  %zu libraries the floor does not map: %.1f MiB\n", extra.size(), extraKiB / 1024);
  for (const auto& [kib, library] : extra)
    std::printf("    %6.0f KiB  %s\n", kib, library.constData());
  return 0;
}
