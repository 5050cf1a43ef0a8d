/*
 * Draws view states that arrive over a method channel and sends sizes and user actions back over
 * the same channel. Each state is decoded, kept, displayed, placed and then measured, in that
 * order. The content widget switches between its two children and keeps room for their shadows,
 * while the outer widget positions it by its size hint.
 */
#include "app/overlay_engine.h"

#include "app/locale.h"
#include "features/pages/dictation/dictation_overlay.h"
#include "features/pages/dictation/pill_style.h"
#include "features/pages/dictation/shortcuts_hud.h"
#include "platform/fonts/ui_fonts.h"

#include <async/failure.h>
#include <channels/method_channel.h>
#include <engine/engine_entry.h>

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tavisor {

OverlayContent::OverlayContent(QWidget* parent)
    : QWidget(parent), overlay_(new DictationOverlay(this)), hud_(new ShortcutsHud(this)) {
  setObjectName(QStringLiteral("overlayContent"));
  setAttribute(Qt::WA_TranslucentBackground);
  hud_->hide();
}

void OverlayContent::display(const OverlayViewState& view) {
  showsHud_ = view.mode() == OverlayMode::hud;
  if (showsHud_) {
    hud_->setContent(view.hud(), ShortcutsHud::kTitle, ShortcutsHud::subtitleFor(view.fnKey()));
  } else {
    overlay_->setLanguages(view.languages());
    overlay_->setModel(view.pill());
    overlay_->setShowDropdown(view.mode() == OverlayMode::dropdown);
  }
  hud_->setVisible(showsHud_);
  overlay_->setVisible(!showsHud_);
  // Runs after the visibility switch, because the padding counts only surfaces visible within the
  // drawing.
  relayout();
  QWidget::show();
  // The shadows move only when the drawing does; new levels repaint the bars alone.
  const QSize drawn = shown()->size();
  if (drawn != lastDrawn_ || showsHud_ != lastShowedHud_)
    update();
  lastDrawn_ = drawn;
  lastShowedHud_ = showsHud_;
}

QWidget* OverlayContent::shown() const {
  return showsHud_ ? static_cast<QWidget*>(hud_) : static_cast<QWidget*>(overlay_);
}

// Each side takes its own maximum: a shadow needing 8 at the sides and 20 below gives 12, 12 and
// 20.
QMargins OverlayContent::padding() const {
  QMargins room(kPadding, kPadding, kPadding, kPadding);
  QWidget* drawing = shown();
  QList<QWidget*> surfaces = drawing->findChildren<QWidget*>();
  surfaces.prepend(drawing);
  for (const QWidget* child : surfaces) {
    const auto* surface = dynamic_cast<const pill::ShadowedSurface*>(child);
    // Visibility is asked relative to the drawing, so the answer holds even while the content
    // itself is still hidden.
    if (!surface || (child != drawing && !child->isVisibleTo(drawing)))
      continue;
    const QMargins need = pill::shadowRoom(surface->surfaceShadow());
    room = QMargins(std::max(room.left(), need.left()), std::max(room.top(), need.top()),
                    std::max(room.right(), need.right()), std::max(room.bottom(), need.bottom()));
  }
  return room;
}

// Only the width is capped here; a drawing 500 wide with 12 on each side asks for 520, not 524,
// and relayout() then narrows it to 496.
QSize OverlayContent::sizeHint() const {
  const QSize drawing = shown()->sizeHint();
  const QMargins room = padding();
  return QSize(std::min(kMaxWidth, drawing.width() + room.left() + room.right()),
               drawing.height() + room.top() + room.bottom());
}

bool OverlayContent::event(QEvent* event) {
  // A surface inside whose size changed on its own (the dropdown's rows, say).
  if (event->type() == QEvent::LayoutRequest) {
    // Done here as well as on resize: if the new hint leaves this widget's geometry unchanged, no
    // resize event follows.
    relayout();
    emit sizeHintChanged();
  }
  return QWidget::event(event);
}

void OverlayContent::resizeEvent(QResizeEvent*) {
  relayout();
}

void OverlayContent::relayout() {
  const QRect inner = rect().marginsRemoved(padding());
  QWidget* drawing = shown();
  const QSize hint = drawing->sizeHint();
  const int w = std::min(inner.width(), hint.width());
  const int h = std::min(inner.height(), hint.height());
  // The added 1 is there because QRect::bottom() is the last row inside. In 300 by 100 with
  // padding 12, a 200 by 40 drawing lands at x 50, y 48, leaving 12 below.
  drawing->setGeometry(inner.left() + (inner.width() - w) / 2, inner.bottom() + 1 - h, w, h);
}

// Shadows fall outside the surfaces' rectangles, where a child widget cannot paint, so the parent
// draws them beneath its children.
void OverlayContent::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  pill::paintSurfaceShadows(painter, this);
}

OverlayApp::OverlayApp(BinaryMessenger* messenger, QWidget* parent)
    : QWidget(parent),
      channel_(std::make_unique<MethodChannel>(messenger, kOverlayViewChannel)),
      content_(new OverlayContent(this)) {
  setObjectName(QStringLiteral("overlayApp"));
  setAttribute(Qt::WA_TranslucentBackground);
  content_->hide();

  DictationOverlay* overlay = content_->overlay();
  connect(overlay, &DictationOverlay::finishClicked, this,
          [this] { send(OverlayAction(OverlayActionType::finish)); });
  connect(overlay, &DictationOverlay::cancelClicked, this,
          [this] { send(OverlayAction(OverlayActionType::cancel)); });
  connect(overlay, &DictationOverlay::picked, this,
          [this](const std::optional<LanguageChoice>& language) {
            send(OverlayAction(OverlayActionType::pickLanguage,
                               language ? std::optional<QString>(language->code()) : std::nullopt));
          });
  connect(overlay, &DictationOverlay::dismissed, this,
          [this] { send(OverlayAction(OverlayActionType::dismissDropdown)); });
  connect(content_, &OverlayContent::sizeHintChanged, this, [this] { placeContent(); });

  // The handler holds a guarded pointer, so a call that finds the widget gone is answered with
  // success and ignored, as is any method but "state".
  QPointer<OverlayApp> self(this);
  channel_->setMethodCallHandler([self](MethodCall call) -> MethodResponse {
    if (!self || call.method != QStringLiteral("state"))
      return MethodResponse::success();
    try {
      // Decoded whole before anything changes: a rejected state leaves the last one.
      self->apply(OverlayViewState::fromMap(call.arguments));
    } catch (const FormatException& e) {
      return MethodResponse::error(QStringLiteral("bad_arguments"), e.message());
    }
    return MethodResponse::success();
  });
}

// Defined here because the header only declares MethodChannel, and unique_ptr needs the complete
// type to delete it.
OverlayApp::~OverlayApp() = default;

// The view is stored first, since placeContent() does nothing without one. Measuring follows
// display(), which decides the child the hint comes from, and listeners are told last.
void OverlayApp::apply(const OverlayViewState& view) {
  view_ = view;
  content_->display(view);
  placeContent();
  reportSize();
  emit viewChanged();
}

void OverlayApp::resizeEvent(QResizeEvent*) {
  placeContent();
}

// The content keeps its wanted size even in a smaller panel: a 340 by 80 hint in 300 by 60 goes to
// x -20, y -20, cut at the top and sides but not the bottom.
void OverlayApp::placeContent() {
  if (!view_)
    return;
  const QSize hint = content_->sizeHint().boundedTo(kMaxContent);
  content_->setGeometry((width() - hint.width()) / 2, height() - hint.height(), hint.width(),
                        hint.height());
}

void OverlayApp::reportSize() {
  // Only a change is reported; the first laid-out view always is.
  const QSize size = content_->sizeHint().boundedTo(kMaxContent);
  // An empty size is neither sent nor remembered, so the next one is still compared with the last
  // size sent.
  if (size.isEmpty() || (reported_ && *reported_ == size))
    return;
  reported_ = size;
  QCborMap arguments;
  arguments.insert(QStringLiteral("width"), double(size.width()));
  arguments.insert(QStringLiteral("height"), double(size.height()));
  channel_->invokeMethodNoReply(QStringLiteral("resize"), arguments);
}

void OverlayApp::send(const OverlayAction& action) {
  channel_->invokeMethodNoReply(QStringLiteral("action"), action.toMap());
}

int runOverlayEngine(const TavisorEngineContext& context) {
  if (!context.view || !context.messenger)
    return 2;
  fixLocale();
  installUiFonts();
  auto* app = new OverlayApp(context.messenger, context.view);
  // A widget can have only one layout, so one already on the view is reused.
  auto* layout = context.view->layout() ? context.view->layout() : new QVBoxLayout(context.view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(app);
  return 0;
}

}  // namespace tavisor
