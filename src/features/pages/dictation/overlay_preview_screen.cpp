/*
 * A screen for trying the dictation overlay without a microphone: its buttons start runs,
 * synthetic samples go through the analyzer, and the resulting levels drive the pill. model_ holds
 * what the overlay shows, and after build() its changes go through setModel, which also updates
 * the translate panel and the buttons. A run moves from listening to processing to done by timers
 * held in members; resetting those members stops it. The screen also paints the shadows of its
 * child surfaces, so changes to their size or visibility end in a repaint of the whole screen.
 */
#include "features/pages/dictation/overlay_preview_screen.h"

#include "features/pages/dictation/dictation_overlay.h"
#include "features/pages/dictation/pill_style.h"
#include "features/pages/dictation/shortcuts_hud.h"
#include "features/pages/dictation/timer_source.h"
#include "features/pages/dictation/translate_panel.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace tavisor {

using namespace pill;

namespace {

constexpr TextStyle kButtonStyle{14, 500, 0, 20};
constexpr qreal kButtonPadX = 16;
constexpr qreal kButtonPadY = 10;
constexpr qreal kButtonIcon = 17;
constexpr qreal kButtonIconGap = 6;

const LanguageChoice kJapanese(QStringLiteral("ja"), QStringLiteral("Japanese"),
                               QStringLiteral("日本語"));

// A one-point line across the screen.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), withOpacity(0xFFFFFFFF, 0.1));
  }
};

QLabel* label(const QString& text, const TextStyle& style, const QColor& color, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // Keeps Qt from reading a text that looks like markup as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(Qt::AlignHCenter);
  l->setWordWrap(true);
  l->setFont(style.font());
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, color);
  l->setPalette(p);
  return l;
}

}  // namespace

PreviewButton::PreviewButton(const QString& text, QWidget* parent, bool withMic)
    : QAbstractButton(parent), withMic_(withMic) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  // Reachable with Tab, but a click does not take the focus, so an open dropdown keeps the
  // keyboard.
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Has to match the steps in paintEvent: 16 of padding on each side, and 17 + 6 more in front of
// the text when there is a microphone.
QSize PreviewButton::sizeHint() const {
  qreal w = 2 * kButtonPadX + textWidth(kButtonStyle, text());
  if (withMic_)
    w += kButtonIcon + kButtonIconGap;
  return QSize(int(std::ceil(w)), int(kButtonStyle.lineHeight + 2 * kButtonPadY));
}

void PreviewButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QColor fill = QColor::fromRgba(isDown() ? 0xFF3A3A3C : kMenuFill);
  painter.setBrush(fill);
  const qreal r = height() / 2.0;
  painter.drawRoundedRect(QRectF(rect()), r, r);
  const QColor ink = isEnabled() ? QColor(Qt::white) : withOpacity(0xFFFFFFFF, 0.38);
  qreal x = kButtonPadX;
  if (withMic_) {
    drawIcon(painter, QRectF(x, 0, kButtonIcon, height()), Icon::mic, kButtonIcon, ink);
    x += kButtonIcon + kButtonIconGap;
  }
  drawLine(painter, QRectF(x, 0, width() - x - kButtonPadX + 1, height()), kButtonStyle, ink,
           text());
}

WrapRow::WrapRow(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WrapRow::add(QWidget* widget) {
  widget->setParent(this);
  items_ << widget;
  updateGeometry();
}

// Serves both measuring and placing, so the reported height and the real layout cannot disagree.
// Were the spacing 10, items of 120, 100 and 90 in a width of 300 would reach 230 after two and
// 330 after three; the third starts a new line, and the first line begins at (300 - 230) / 2 = 35.
int WrapRow::place(int width, bool apply) {
  // Lines are filled left to right and each is centred.
  int top = 0;
  int i = 0;
  while (i < items_.size()) {
    int lineWidth = 0;
    int lineHeight = 0;
    int end = i;
    while (end < items_.size()) {
      const QSize hint = items_[end]->sizeHint();
      const int next = lineWidth == 0 ? hint.width() : lineWidth + kSpacing + hint.width();
      // The first item of a line is accepted even when it is too wide. Without that check such an
      // item would never be placed and the outer loop would not end.
      if (next > width && end > i)
        break;
      lineWidth = next;
      lineHeight = std::max(lineHeight, hint.height());
      ++end;
    }
    if (apply) {
      int x = std::max(0, (width - lineWidth) / 2);
      for (int k = i; k < end; ++k) {
        const QSize hint = items_[k]->sizeHint();
        items_[k]->setGeometry(x, top + (lineHeight - hint.height()) / 2, hint.width(),
                               hint.height());
        x += hint.width() + kSpacing;
      }
    }
    top += lineHeight + kSpacing;
    i = end;
  }
  // Takes off the spacing added after the last line; with no items that alone would be negative.
  return std::max(0, top - kSpacing);
}

int WrapRow::heightForWidth(int width) const {
  // The const_cast is sound because place() changes nothing when apply is false.
  return const_cast<WrapRow*>(this)->place(width, false);
}

QSize WrapRow::sizeHint() const {
  int width = 0;
  for (QWidget* item : items_)
    width += item->sizeHint().width() + kSpacing;
  width = std::max(0, width - kSpacing);
  return QSize(width, heightForWidth(width));
}

void WrapRow::resizeEvent(QResizeEvent*) {
  place(width(), true);
}

OverlayPreviewScreen::OverlayPreviewScreen(QWidget* parent)
    : OverlayPreviewScreen(Timings{}, TimerSource::system(), parent) {}

OverlayPreviewScreen::OverlayPreviewScreen(Timings timings, std::shared_ptr<TimerSource> timers,
                                           QWidget* parent)
    : QWidget(parent), timings_(timings), timers_(std::move(timers)), model_(PillPhase::done) {
  setObjectName(QStringLiteral("OverlayPreviewScreen"));
  build();
}

OverlayPreviewScreen::~OverlayPreviewScreen() {
  // Leaving the screen stops every run; nothing fires after it has gone.
  cancelTimers();
}

const QList<LanguageChoice>& OverlayPreviewScreen::languages() {
  static const QList<LanguageChoice> list{
      LanguageChoice(QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("English")),
      kJapanese,
      LanguageChoice(QStringLiteral("id"), QStringLiteral("Indonesian"),
                     QStringLiteral("Bahasa Indonesia")),
  };
  return list;
}

QList<ShortcutRow> OverlayPreviewScreen::shortcutRows(const DictationShortcuts& shortcuts,
                                                      const QString& fnCaption) {
  const QString dictate = shortcuts.dictate.display(fnCaption);
  return {
      ShortcutRow(QStringLiteral("Dictate"), {dictate}),
      ShortcutRow(QStringLiteral("Translate"), {dictate, QStringLiteral("Shift")}),
      ShortcutRow(QStringLiteral("Autopilot"), {shortcuts.autopilot.display(fnCaption)}),
  };
}

void OverlayPreviewScreen::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(32, 40, 32, 32);
  layout->setSpacing(0);
  layout->addWidget(
      label(QStringLiteral("Overlay preview"), TextStyle{22, 600, 0, 28}, Qt::white, this));
  layout->addSpacing(6);
  layout->addWidget(label(QStringLiteral("Synthetic audio through the real FFT. Dictate: ") +
                              shortcuts_.dictate.display() + QStringLiteral(" · Autopilot: ") +
                              shortcuts_.autopilot.display(),
                          kBodySmall, withOpacity(0xFFFFFFFF, 0.54), this));
  layout->addSpacing(40);

  overlay_ = new DictationOverlay(this);
  overlay_->setLanguages(languages());
  // Given to the overlay directly, since setModel also needs translate_, which does not exist yet.
  overlay_->setModel(model_);
  layout->addWidget(overlay_, 0, Qt::AlignHCenter);
  layout->addSpacing(32);
  layout->addWidget(new Divider(this));
  layout->addSpacing(20);

  hud_ = new ShortcutsHud(this);
  hud_->setContent(shortcutRows(shortcuts_));
  hud_->hide();
  translate_ = new TranslatePanel(this);
  translate_->hide();
  connect(translate_, &TranslatePanel::picked, this, [this](const LanguageChoice& language) {
    setModel(model_.copyWith({.target = language}));
  });

  connect(overlay_, &DictationOverlay::picked, this,
          [this](const std::optional<LanguageChoice>& language) {
            setDropdownOpen(false);
            // Choosing no translation takes the separate clearTarget flag, as a copy that names no
            // target keeps the old one.
            setModel(language ? model_.copyWith({.target = *language})
                              : model_.copyWith({.clearTarget = true}));
          });
  connect(overlay_, &DictationOverlay::dismissed, this, [this] { setDropdownOpen(false); });
  connect(overlay_, &DictationOverlay::cancelClicked, this, [this] { cancelRun(); });
  connect(overlay_, &DictationOverlay::finishClicked, this, [this] { finishRun(); });

  auto* row = new WrapRow(this);
  auto add = [&](const QString& text, auto action, bool withMic = false) {
    auto* button = new PreviewButton(text, row, withMic);
    connect(button, &QAbstractButton::clicked, this, action);
    row->add(button);
    buttons_ << button;
    return button;
  };
  dictate_ = add(
      QStringLiteral("Tap: dictate"), [this] { startRun(false); }, true);
  translateButton_ = add(QStringLiteral("Tap + Shift: translate"), [this] { startRun(true); });
  add(QStringLiteral("Hold: shortcuts"), [this] { toggleShortcuts(); });
  add(QStringLiteral("Language list"), [this] { toggleDropdown(); });
  mute_ = add(QStringLiteral("Mute the mic"), [this] { toggleMute(); });
  add(QStringLiteral("Error state"), [this] { showError(); });
  layout->addWidget(row);
  layout->addStretch(1);
  // Comes last because it uses the three buttons stored just above.
  refreshButtons();
}

// Compares the current text, so the mute button is found under "Unmute the mic" while muted.
// Returns null when nothing matches.
QAbstractButton* OverlayPreviewScreen::button(const QString& text) const {
  for (PreviewButton* b : buttons_) {
    if (b->text() == text)
      return b;
  }
  return nullptr;
}

void OverlayPreviewScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(kBackground));
  paintSurfaceShadows(painter, this);
}

void OverlayPreviewScreen::setModel(const PillModel& model) {
  const bool phaseChanged = model.phase() != model_.phase();
  // Taken before the overlay gets the new model, to tell whether its size changes. A frame with
  // only new levels leaves the pill's width alone, so it causes no repaint of the whole screen on
  // that account.
  const QSize before = overlay_->sizeHint();
  model_ = model;
  overlay_->setModel(model_);
  // The pill's shadow is the screen's to paint.
  if (overlay_->sizeHint() != before)
    update();
  translate_->setLanguages(model_.target(), languages());
  if (phaseChanged)
    refreshButtons();
}

void OverlayPreviewScreen::setAbove(Above above) {
  above_ = above;
  overlay_->setAbove(above == Above::hud         ? static_cast<QWidget*>(hud_)
                     : above == Above::translate ? static_cast<QWidget*>(translate_)
                                                 : nullptr);
  // The control above the pill has changed, and its shadow is painted by this screen.
  update();
}

void OverlayPreviewScreen::setDropdownOpen(bool open) {
  dropdownOpen_ = open;
  overlay_->setShowDropdown(open);
  update();
}

void OverlayPreviewScreen::refreshButtons() {
  const bool listening = model_.phase() == PillPhase::listening;
  dictate_->setEnabled(!listening);
  translateButton_->setEnabled(!listening);
  mute_->setEnabled(listening);
  mute_->setText(muted_ ? QStringLiteral("Unmute the mic") : QStringLiteral("Mute the mic"));
  mute_->updateGeometry();
  mute_->parentWidget()->updateGeometry();
  mute_->update();
}

void OverlayPreviewScreen::cancelTimers() {
  frameTimer_.reset();
  processingTimer_.reset();
  doneTimer_.reset();
}

void OverlayPreviewScreen::startRun(bool translate) {
  // Must come first: a done timer left from the previous run would otherwise fire during this one
  // and clear its translation target.
  cancelTimers();
  analyzer_.reset();
  setAbove(translate ? Above::translate : Above::none);
  muted_ = false;
  voicePhase_ = 0;
  setModel(PillModel(PillPhase::listening, {},
                     translate ? std::optional<LanguageChoice>(kJapanese) : std::nullopt));
  // setModel refreshes the buttons only when the phase changes. This also covers a start while
  // already listening, where muted_ has just been cleared.
  refreshButtons();
  frameTimer_ = timers_->start(timings_.frame, true, [this] { frame(); });
}

void OverlayPreviewScreen::frame() {
  const std::vector<qint16> samples = nextFrame();
  setModel(model_.copyWith({.levels = analyzer_.addFrame(samples)}));
}

// Makes one frame of a voice-like signal. voicePhase_ carries over between frames and moves the
// slow parts: the envelope swells and falls silent in a cycle of about 29 frames (6.283 / (2.4 *
// 0.09)), and the pitch drifts between 50 and 230 Hz. A muted frame is silence and does not
// advance the phase, so the voice resumes where it stopped.
std::vector<qint16> OverlayPreviewScreen::nextFrame() {
  std::vector<qint16> samples(kFrameSamples, 0);
  if (muted_)
    return samples;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  voicePhase_ += 0.09;
  const double p = voicePhase_;
  const double envelope = std::max(0.0, std::sin(2.4 * p));
  // Now and then drops the voice to a twentieth of its strength, like a pause in speech.
  const double gate = std::sin(0.31 * p) > 0.72 ? 0.05 : 1.0;
  const double loudness = unit(random_);
  const double f0 = 140.0 + 90.0 * std::sin(0.7 * p);
  const double omega = 2.0 * std::numbers::pi * f0;
  for (int i = 0; i < kFrameSamples; ++i) {
    const double t = i / 16000.0;
    const double r = unit(random_);
    const double voice = std::sin(omega * t) + 0.5 * std::sin(2 * omega * t) +
                         0.3 * std::sin(3.5 * omega * t) + 0.12 * (2 * r - 1);
    // The voice sum stays within 1.92 and the loudness factor within 0.9, so a sample peaks below
    // 0.9 * 1.92 * 0.28 * 32767, about 15854, and the clamp leaves it untouched.
    const double s = (0.7 * envelope + 0.2 * loudness) * gate * voice * 0.28 * 32767;
    // Halves round away from zero.
    samples[std::size_t(i)] = qint16(std::lround(std::clamp(s, -32768.0, 32767.0)));
  }
  return samples;
}

void OverlayPreviewScreen::toggleShortcuts() {
  // Switching the shortcuts off leaves nothing above the pill, even if the translate panel stood
  // there before.
  setAbove(above_ == Above::hud ? Above::none : Above::hud);
}

void OverlayPreviewScreen::toggleDropdown() {
  setDropdownOpen(!dropdownOpen_);
}

void OverlayPreviewScreen::toggleMute() {
  if (model_.phase() != PillPhase::listening)
    return;
  muted_ = !muted_;
  refreshButtons();
}

void OverlayPreviewScreen::showError() {
  setModel(PillModel(PillPhase::error));
}

// Works only while listening, so a second click on Finish cannot restart the processing step.
void OverlayPreviewScreen::finishRun() {
  if (model_.phase() != PillPhase::listening)
    return;
  frameTimer_.reset();
  setAbove(Above::none);
  setModel(model_.copyWith({.phase = PillPhase::processing}));
  // The second timer starts inside the first one's callback, so cancelling during processing also
  // prevents the later step. The pill stays in the done phase; what the last timer removes is the
  // target, which the copies have carried along until then.
  processingTimer_ = timers_->start(timings_.processing, false, [this] {
    setModel(model_.copyWith({.phase = PillPhase::done}));
    doneTimer_ = timers_->start(timings_.done, false,
                                [this] { setModel(model_.copyWith({.clearTarget = true})); });
  });
}

void OverlayPreviewScreen::cancelRun() {
  // Stops the timers before the state is replaced, so that no later callback can change it. The
  // new model carries no target, message or levels from the cancelled run.
  cancelTimers();
  analyzer_.reset();
  setAbove(Above::none);
  setDropdownOpen(false);
  setModel(PillModel(PillPhase::done));
}

}  // namespace tavisor
