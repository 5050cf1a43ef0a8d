#include "services/synthetic_input.h"

#include "desktop/desktop.h"
#include "desktop/window_list.h"

#include <channels/envelope.h>

#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tavisor {

namespace {

int graphemeCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0)
    ++count;
  return count;
}

double fraction(std::optional<double> value) {
  if (!value || std::isnan(*value))
    return 0.5;
  return std::clamp(*value, 0.0, 1.0);
}

}  // namespace

std::optional<SumKey> sumKey(QChar character) {
  using namespace virtual_keys;
  switch (character.unicode()) {
    case u'0':
      return SumKey{zero};
    case u'1':
      return SumKey{one};
    case u'2':
      return SumKey{two};
    case u'3':
      return SumKey{three};
    case u'4':
      return SumKey{four};
    case u'5':
      return SumKey{five};
    case u'6':
      return SumKey{six};
    case u'7':
      return SumKey{seven};
    case u'8':
      return SumKey{eight};
    case u'9':
      return SumKey{nine};
    case u'.':
      return SumKey{period};
    case u'-':
      return SumKey{minus};
    case u'/':
      return SumKey{slash};
    case u'=':
      return SumKey{equal};
    case u'\n':
      return SumKey{returnKey};
    case u'\x1b':
      return SumKey{escape};
    case u'+':
      return SumKey{equal, true};
    case u'*':
      return SumKey{eight, true};
    case u'(':
      return SumKey{nine, true};
    case u')':
      return SumKey{zero, true};
    default:
      return std::nullopt;
  }
}

ScrollRequest ScrollRequest::fromCall(const MethodCall& call) {
  ScrollRequest request;
  request.app = call.text(QStringLiteral("app"));
  request.amount = static_cast<int>(std::clamp<qint64>(
      call.integer(QStringLiteral("amount")).value_or(5), 1, SyntheticInput::kMaxScrollAmount));
  request.lines = call.boolean(QStringLiteral("down")).value_or(true) ? -3 : 3;
  request.atX = fraction(call.number(QStringLiteral("at_x")));
  request.atY = fraction(call.number(QStringLiteral("at_y")));
  return request;
}

struct SyntheticInput::Scrolling {
  std::int64_t pid = 0;
  QPointF point;
  std::int32_t lines = 0;
  int left = 0;
  std::function<void(bool)> done;
};

struct SyntheticInput::Typing {
  QList<std::pair<QChar, SumKey>> keys;
  qsizetype next = 0;
  std::chrono::milliseconds pause{SyntheticInput::kKeyPause};
  std::optional<std::int64_t> front;
  std::function<void(bool)> done;
};

SyntheticInput::SyntheticInput(Desktop& desktop, StepTimer timer, QObject* parent)
    : QObject(parent), desktop_(desktop), timer_(timer ? std::move(timer) : qtStepTimer(this)) {}

std::optional<RunningApp> SyntheticInput::regularAppNamed(const Desktop& desktop,
                                                          const QString& name) {
  for (const RunningApp& app : desktop.runningApplications()) {
    if (app.localizedName == name && app.activationPolicy == ActivationPolicy::regular)
      return app;
  }
  return std::nullopt;
}

void SyntheticInput::typeText(const std::optional<QString>& text, std::function<void(bool)> done,
                              std::chrono::milliseconds pause) {
  if (!text || graphemeCount(*text) > kMaxTypedCharacters || !desktop_.isProcessTrusted()) {
    done(false);
    return;
  }
  auto typing = std::make_shared<Typing>();
  for (QChar character : *text) {
    const std::optional<SumKey> key = sumKey(character);
    // A layout without the character would type something else in its place.
    if (!key || !desktop_.canTypeCharacter(character)) {
      done(false);
      return;
    }
    typing->keys.append({character, *key});
  }
  if (const auto front = desktop_.frontmostApplication())
    typing->front = front->pid;
  typing->done = std::move(done);
  typing->pause = std::clamp(pause, kKeyPause, kSlowestKeyPause);
  typeStep(std::move(typing));
}

void SyntheticInput::typeStep(std::shared_ptr<Typing> typing) {
  if (typing->next == typing->keys.size()) {
    typing->done(true);
    return;
  }
  // The keys go wherever the keyboard focus is: once the user switched away, they would
  // land in the wrong application.
  const auto front = desktop_.frontmostApplication();
  if ((front ? std::optional(front->pid) : std::nullopt) != typing->front) {
    typing->done(false);
    return;
  }
  const auto& [character, key] = typing->keys.at(typing->next++);
  if (!desktop_.typeCharacter(character, key.keyCode, key.shift ? event_flags::shift : 0)) {
    typing->done(false);
    return;
  }
  timer_(typing->pause, [this, typing] { typeStep(typing); });
}

struct SyntheticInput::Copying {
  std::optional<QList<PasteboardItem>> saved;
  std::int64_t changeCount = 0;
  std::chrono::milliseconds waited{0};
  std::function<void(std::optional<QString>)> done;
};

void SyntheticInput::copyFrontText(std::function<void(std::optional<QString>)> done) {
  if (!desktop_.isProcessTrusted() || !desktop_.frontmostApplication()) {
    done(std::nullopt);
    return;
  }
  auto copying = std::make_shared<Copying>();
  copying->done = std::move(done);
  // The user's clipboard first, to be put back once the copy has been read.
  desktop_.readPasteboardItems([this, self = QPointer<SyntheticInput>(this),
                                copying](std::optional<QList<PasteboardItem>> items) {
    if (!self) {
      copying->done(std::nullopt);
      return;
    }
    copying->saved = std::move(items);
    copying->changeCount = desktop_.pasteboardChangeCount();
    using namespace virtual_keys;
    if (!desktop_.postKeyboardEvent(c, true, event_flags::command) ||
        !desktop_.postKeyboardEvent(c, false, event_flags::command)) {
      copying->done(std::nullopt);
      return;
    }
    timer_(kCopyPoll, [this, copying] { copyStep(copying); });
  });
}

void SyntheticInput::copyStep(std::shared_ptr<Copying> copying) {
  if (desktop_.pasteboardChangeCount() == copying->changeCount) {
    copying->waited += kCopyPoll;
    if (copying->waited >= kCopyLimit) {
      copying->done(std::nullopt);
      return;
    }
    timer_(kCopyPoll, [this, copying] { copyStep(copying); });
    return;
  }
  desktop_.readPasteboardItems([this, self = QPointer<SyntheticInput>(this),
                                copying](std::optional<QList<PasteboardItem>> items) {
    std::optional<QString> text;
    for (const PasteboardItem& item : items.value_or(QList<PasteboardItem>())) {
      for (const PasteboardEntry& entry : item) {
        if (!text && entry.type == kPasteboardTypeString)
          text = QString::fromUtf8(entry.data);
      }
    }
    // The user's clipboard goes back; an empty one stays with what was copied.
    if (self && copying->saved && !copying->saved->isEmpty()) {
      desktop_.clearPasteboard();
      desktop_.writePasteboardItems(*copying->saved);
    }
    copying->done(text);
  });
}

void SyntheticInput::scroll(const ScrollRequest& request, std::function<void(bool)> done) {
  std::optional<RunningApp> target =
      request.app ? regularAppNamed(desktop_, *request.app) : desktop_.frontmostApplication();
  if (!target) {
    done(false);
    return;
  }
  const std::optional<WindowInfo> window =
      largestNormalWindow(target->pid, desktop_.onScreenWindows());
  if (!window) {
    done(false);
    return;
  }
  const QRectF& bounds = *window->bounds;
  const QPointF point(bounds.left() + request.atX * bounds.width(),
                      bounds.top() + request.atY * bounds.height());
  auto scrolling = std::make_shared<Scrolling>();
  scrolling->pid = target->pid;
  scrolling->point = point;
  scrolling->lines = request.lines;
  scrolling->left = request.amount;
  scrolling->done = std::move(done);
  scrollStep(std::move(scrolling));
}

void SyntheticInput::scrollStep(std::shared_ptr<Scrolling> scrolling) {
  if (scrolling->left == 0) {
    // The application gets a moment to draw the last scroll before the caller looks.
    timer_(kScrollSettle, [scrolling] { scrolling->done(true); });
    return;
  }
  if (!desktop_.postScrollEvent(scrolling->pid, scrolling->point, scrolling->lines)) {
    scrolling->done(false);
    return;
  }
  --scrolling->left;
  timer_(kScrollPause, [this, scrolling] { scrollStep(scrolling); });
}

}  // namespace tavisor
