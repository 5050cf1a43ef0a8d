// The real program on an X display of the bench's own (Xvfb with openbox), with the backend
// and speech peers and a WAV file as the microphone, dictates into a Tk text window: from the
// second tap of the shortcut to the cleaned text read back from that window. The floor, in
// the same run and the same window, is the least a program can do to put that text there: it
// takes the clipboard with the text and presses Ctrl+V once through XTest, and the text is
// read back the same way. A program round and a floor round in turn, the program running
// throughout; prints the median and p90 of both and their ratios.
#include "common/spin_until.h"
#include "desktop/x11/x11_desktop.h"
#include "host/end_to_end/whole_system.h"
#include "host/support/program_process.h"
#include "host/x11/support/other_programs.h"
#include "host/x11/support/own_machine.h"
#include "host/x11/support/x_session.h"
#include "host/x11/support/x_user.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include <unistd.h>

using namespace tavisor::testing;
using namespace std::chrono_literals;
using tavisor::bench::spinUntil;

namespace {

// TYPING_BENCH_ROUNDS sets another count.
const int kRounds = qEnvironmentVariableIntValue("TYPING_BENCH_ROUNDS") > 0
                        ? qEnvironmentVariableIntValue("TYPING_BENCH_ROUNDS")
                        : 30;
constexpr auto kLimit = 30s;

const QString kCleanupPath = QStringLiteral("/functions/v1/process");

// When each step of a dictation was seen, in ms from the second tap (0: not seen).
struct Stages {
  double committed = 0;
  double cleanup = 0;
  double clipboard = 0;
  double landed = 0;
};

struct Figures {
  double median = 0;
  double p90 = 0;
};

Figures figuresOf(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[std::min(samples.size() - 1,
                            std::size_t(std::ceil(q * double(samples.size()))) - 1)];
  };
  return {at(0.5), at(0.9)};
}

QString loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed()
                                        : QStringLiteral("unknown");
}

bool fail(const char* what) {
  std::fprintf(stderr, "ERROR [bench] %s\n", what);
  return false;
}

class Bench {
 public:
  bool prepare() {
    desktop_ = tavisor::X11Desktop::create();
    if (!desktop_ || !user_.isOpen())
      return fail("no X desktop");
    if (!text_.start())
      return fail("the Tk text window did not start");
    if (!spinUntil([&] { return (window_ = text_.window()) != 0; }, kLimit))
      return fail("the Tk text window was not managed");
    // No keyring: the session comes with the overrides; an address no bus answers.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.insert(QStringLiteral("TAVISOR_STARTUP_OVERRIDES"), QString::fromUtf8(system_.overrides()));
    program_ = std::make_unique<ProgramProcess>(env);
    if (!program_->started())
      return fail("the program did not start");
    if (!spinUntil([&] { return windowOf(program_->pid()) != 0; }, kLimit))
      return fail("the program showed no window");
    // The program's window comes up in front; the user clicks back into the text until it
    // stays there. Tk names no process on its window: its owner is the workspace's.
    qint64 owner = 0;
    for (const tavisor::WindowInfo& window : desktop_->onScreenWindows()) {
      if (window.number == window_)
        owner = window.ownerPid;
    }
    bool inFront = false;
    for (int attempt = 0; attempt < 5 && !inFront; ++attempt) {
      user_.activate(window_);
      inFront = spinUntil([&] { return frontmost() == owner; }, 5s);
      if (inFront) {
        spinUntil([] { return false; }, 1s);
        inFront = frontmost() == owner;
      }
    }
    if (!inFront)
      return fail("the text window did not stay in front");
    // The shortcut is bound some time after start-up: tap until the pill shows, then end
    // that first dictation as any other.
    if (!takeClipboard(kUsersClipboard))
      return fail("the clipboard could not be taken");
    const int connections = system_.speech.connectionCount();
    bool shown = false;
    for (int attempt = 0; attempt < 6 && !shown; ++attempt) {
      user_.tap(XK_Control_R);
      shown = spinUntil([&] { return pill(); }, 5s);
    }
    if (!shown)
      return fail("the shortcut never showed the pill");
    if (!listening(connections) || !finish(nullptr)) {
      std::fprintf(stderr, "ERROR [bench] the first dictation stuck at %s\n", stuck_);
      return false;
    }
    return true;
  }

  // One dictation: tap, wait for speech, tap; the time from the second tap to the text in
  // the window.
  std::optional<Stages> dictate() {
    if (!step("taking the clipboard", takeClipboard(kUsersClipboard)))
      return std::nullopt;
    const int connections = system_.speech.connectionCount();
    user_.tap(XK_Control_R);
    if (!listening(connections))
      return std::nullopt;
    Stages stages;
    if (!finish(&stages))
      return std::nullopt;
    return stages;
  }

  // The floor: the same text on the clipboard, one Ctrl+V, the text in the window.
  std::optional<double> paste() {
    QElapsedTimer clock;
    clock.start();
    if (!step("taking the clipboard", takeClipboard(kCleaned)))
      return std::nullopt;
    user_.chord({XK_Control_L}, XK_v);
    if (!step("the paste landing", spinUntil([&] { return text_.text() == kCleaned; }, kLimit)))
      return std::nullopt;
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (!step("emptying the window", clearText()))
      return std::nullopt;
    return ms;
  }

  void quit() {
    if (!program_)
      return;
    program_->quit();
    spinUntil([&] { return program_->ended(); }, kLimit);
  }
  // The program's log lines, for a failure message.
  QString errors() {
    if (!program_)
      return {};
    QStringList lines;
    for (const QString& line : program_->errorLines()) {
      if (line.startsWith(QLatin1String("WARN ")) || line.startsWith(QLatin1String("ERROR")) ||
          line.startsWith(QLatin1String("INFO ")))
        lines << line;
    }
    return lines.join(u'\n');
  }
  // The step a failed round was waiting for.
  const char* stuck() const { return stuck_; }

 private:
  // The user selects all of the window's text (Ctrl+/ in Tk) and deletes it.
  bool clearText() {
    user_.chord({XK_Control_L}, XK_slash);
    user_.tap(XK_BackSpace);
    return spinUntil([&] { return text_.text().isEmpty(); }, kLimit);
  }

  // This process owns the clipboard with `text` once the X server says so.
  bool takeClipboard(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    return spinUntil([] { return QGuiApplication::clipboard()->ownsClipboard(); }, kLimit);
  }

  // The pill shows and the speech peer has audio on a connection after the first
  // `connections`. (Whether Escape is the pill's is not asked: asking takes a grab of it,
  // which the program's own grab may then meet.)
  bool listening(int connections) {
    if (!step("the pill showing", spinUntil([&] { return pill(); }, kLimit)))
      return false;
    if (!step("the speech connection's audio", spinUntil(
                                                   [&] {
                                                     return system_.speech.connectionCount() >
                                                                connections &&
                                                            !system_.speech.last().chunks.isEmpty();
                                                   },
                                                   kLimit)))
      return false;
    const qsizetype chunks = system_.speech.last().chunks.size();
    return step("more audio",
                spinUntil([&] { return system_.speech.last().chunks.size() > chunks; }, kLimit));
  }

  // The second tap, to the text in the window, noting when the speech peer had the commit,
  // the backend peer the cleanup request and this process lost the clipboard to the
  // program; then the window emptied, the pill gone and the user's clipboard back, so the
  // next round starts from rest.
  bool finish(Stages* stages) {
    const qsizetype requests = system_.backend.journalFor(kCleanupPath).size();
    Stages seen;
    QElapsedTimer clock;
    clock.start();
    const auto now = [&] { return static_cast<double>(clock.nsecsElapsed()) / 1e6; };
    user_.tap(XK_Control_R);
    const bool landed = spinUntil(
        [&] {
          if (!seen.committed && system_.speech.last().committed)
            seen.committed = now();
          if (!seen.cleanup && system_.backend.journalFor(kCleanupPath).size() > requests)
            seen.cleanup = now();
          if (!seen.clipboard && !QGuiApplication::clipboard()->ownsClipboard())
            seen.clipboard = now();
          return text_.text() == kCleaned;
        },
        kLimit);
    if (!step("the dictated text landing", landed))
      return false;
    seen.landed = now();
    if (stages)
      *stages = seen;
    system_.speech.forgetClosedConnections();
    return step("emptying the window", clearText()) &&
           step("the pill going", spinUntil([&] { return !pill(); }, kLimit)) &&
           step("the user's clipboard coming back",
                spinUntil([&] { return user_.clipboard() == kUsersClipboard.toUtf8(); }, kLimit));
  }

  bool step(const char* name, bool done) {
    if (!done)
      stuck_ = name;
    return done;
  }

  bool pill() const {
    for (const tavisor::WindowInfo& window : desktop_->onScreenWindows()) {
      if (window.ownerPid == program_->pid() && window.layer > 0)
        return true;
    }
    return false;
  }
  Window windowOf(qint64 pid) const {
    for (const tavisor::WindowInfo& window : desktop_->onScreenWindows()) {
      if (window.ownerPid == pid)
        return window.number;
    }
    return 0;
  }
  qint64 frontmost() const {
    const auto app = desktop_->frontmostApplication();
    return app ? app->pid : 0;
  }

  WholeSystem system_;
  std::unique_ptr<tavisor::X11Desktop> desktop_;
  XUser user_;
  TkText text_;
  Window window_ = 0;
  std::unique_ptr<ProgramProcess> program_;
  const char* stuck_ = "";
};

}  // namespace

int main(int argc, char** argv) {
  XSession session;
  QString why;
  if (!session.start(&why)) {
    std::fprintf(stderr, "ERROR [bench] no X display: %s\n", qUtf8Printable(why));
    return 1;
  }
  if (!ownMachine().make(&why)) {
    std::fprintf(stderr, "ERROR [bench] no machine of its own: %s\n", qUtf8Printable(why));
    return 1;
  }
  QApplication app(argc, argv);
  Bench bench;
  if (!bench.prepare()) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(bench.errors()));
    return 1;
  }
  const QString loadBefore = loadAverage();
  std::vector<double> program;
  std::vector<double> committed;
  std::vector<double> cleanup;
  std::vector<double> clipboard;
  std::vector<double> floor;
  for (int round = 0; round < kRounds; ++round) {
    // Which goes first changes every round.
    for (int k = 0; k < 2; ++k) {
      const bool ours = (round + k) % 2 == 0;
      bool landed = false;
      if (ours) {
        if (const std::optional<Stages> stages = bench.dictate()) {
          landed = true;
          program.push_back(stages->landed);
          committed.push_back(stages->committed);
          cleanup.push_back(stages->cleanup);
          clipboard.push_back(stages->clipboard);
        }
      } else if (const std::optional<double> ms = bench.paste()) {
        landed = true;
        floor.push_back(*ms);
      }
      if (!landed) {
        std::fprintf(stderr, "ERROR [bench] round %d: the %s stuck at %s\n%s\n", round,
                     ours ? "dictation" : "paste", bench.stuck(), qUtf8Printable(bench.errors()));
        return 1;
      }
    }
  }
  const QString loadAfter = loadAverage();
  bench.quit();

  const Figures ours = figuresOf(program);
  const Figures base = figuresOf(floor);
  std::printf("second tap to the text read back from a Tk text window, %d rounds in turn\n",
              kRounds);
  std::printf("load average before: %s; after: %s; %ld cores\n", qUtf8Printable(loadBefore),
              qUtf8Printable(loadAfter), ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("  tavisor  median %.1f ms, p90 %.1f ms\n", ours.median, ours.p90);
  std::printf("  floor    median %.1f ms, p90 %.1f ms (clipboard + one XTest Ctrl+V)\n",
              base.median, base.p90);
  std::printf("  ratio    median %.2fx, p90 %.2fx\n", ours.median / base.median,
              ours.p90 / base.p90);
  // Where the program's time goes, as the peers and the clipboard saw it.
  std::printf(
      "  tavisor's steps, medians from the second tap: the speech peer has the commit "
      "%.1f ms, the backend the cleanup request %.1f ms, the program takes the "
      "clipboard %.1f ms, the text is read back %.1f ms\n",
      figuresOf(committed).median, figuresOf(cleanup).median, figuresOf(clipboard).median,
      ours.median);
  return 0;
}
