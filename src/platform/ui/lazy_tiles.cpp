#include "platform/ui/lazy_tiles.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace tavisor {

LazyTiles::LazyTiles(Delegate delegate, QWidget* parent)
    : QWidget(parent), delegate_(std::move(delegate)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void LazyTiles::setRowHeight(int height) {
  rowHeight_ = height;
  heightsWidth_ = -1;
  updateGeometry();
}

void LazyTiles::setSpacing(int spacing) {
  spacing_ = spacing;
  heightsWidth_ = -1;
  updateGeometry();
}

void LazyTiles::setColumnsFor(std::function<int(int)> columnsFor) {
  columnsFor_ = std::move(columnsFor);
  heightsWidth_ = -1;
  updateGeometry();
}

int LazyTiles::columnsAt(int width) const {
  return columnsFor_ ? std::max(1, columnsFor_(width)) : 1;
}

int LazyTiles::rowsOf(int count, int columns) const {
  return (count + columns - 1) / columns;
}

int LazyTiles::tileWidthAt(int width) const {
  const int cols = columnsAt(width);
  return std::max(0, (width - (cols - 1) * spacing_) / cols);
}

int LazyTiles::tileWidth() const {
  return tileWidthAt(width());
}

void LazyTiles::rebuildTops() const {
  tops_.assign(heights_.size() + 1, 0);
  for (std::size_t r = 0; r < heights_.size(); ++r)
    tops_[r + 1] = tops_[r] + heights_[r] + spacing_;
}

void LazyTiles::ensureHeights() const {
  if (heightsWidth_ == width())
    return;
  heightsWidth_ = width();
  const int rows = rowsOf(count_, columns());
  const int tile = tileWidth();
  heights_.assign(static_cast<std::size_t>(rows), rowHeight_);
  measured_.assign(static_cast<std::size_t>(rows), !variable());
  if (variable()) {
    for (int r = 0; r < rows; ++r) {
      if (delegate_.estimate) {
        heights_[r] = delegate_.estimate(r, tile);
      } else {
        heights_[r] = delegate_.height(r, tile);
        measured_[r] = true;
      }
    }
  }
  rebuildTops();
}

int LazyTiles::heightForWidth(int width) const {
  if (width == this->width())
    ensureHeights();
  if (width == heightsWidth_)
    return tops_.size() > 1 ? tops_.back() - spacing_ : 0;
  // Another width than the one measured: a layout asking ahead. Estimates answer it.
  const int rows = rowsOf(count_, columnsAt(width));
  if (rows == 0)
    return 0;
  if (!variable())
    return rows * (rowHeight_ + spacing_) - spacing_;
  const int tile = tileWidthAt(width);
  int total = 0;
  for (int r = 0; r < rows; ++r)
    total +=
        (delegate_.estimate ? delegate_.estimate(r, tile) : delegate_.height(r, tile)) + spacing_;
  return total - spacing_;
}

QSize LazyTiles::sizeHint() const {
  const int w = width() > 0 ? width() : 600;
  return QSize(w, heightForWidth(w));
}

QRect LazyTiles::tileRect(int index) const {
  const int cols = columns();
  const int row = index / cols;
  ensureHeights();
  if (index < 0 || row + 1 >= static_cast<int>(tops_.size()))
    return {};
  const int col = index % cols;
  const int tile = tileWidth();
  const int x = col * (tile + spacing_);
  const int w = col == cols - 1 ? width() - x : tile;
  return QRect(x, tops_[row], w, heights_[row]);
}

QWidget* LazyTiles::tileFor(int index) const {
  return shown_.value(index, nullptr);
}

int LazyTiles::indexOf(const QWidget* tile) const {
  for (auto it = shown_.cbegin(); it != shown_.cend(); ++it) {
    if (it.value() == tile)
      return it.key();
  }
  return -1;
}

void LazyTiles::reset(int count) {
  count_ = count;
  heightsWidth_ = -1;
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (it.key() < count_) {
      delegate_.bind(it.value(), it.key());
      ++it;
    } else {
      it.value()->hide();
      spare_.push_back(it.value());
      it = shown_.erase(it);
    }
  }
  if (width() > 0)
    ensureHeights();
  updateGeometry();
  place();
}

QRect LazyTiles::band() const {
  if (!area_)
    return rect();
  QWidget* viewport = area_->viewport();
  const QRect view(mapFrom(viewport, QPoint(0, 0)), viewport->size());
  return view.adjusted(0, -view.height() / 4, 0, view.height() / 4) & rect();
}

bool LazyTiles::measureBand(const QRect& wanted) {
  if (!variable() || tops_.size() < 2 || wanted.isEmpty())
    return false;
  const int viewTop =
      area_ ? mapFrom(area_->viewport(), QPoint(0, 0)).y() : std::numeric_limits<int>::min();
  const int tile = tileWidth();
  bool changed = false;
  const auto first = std::upper_bound(tops_.begin() + 1, tops_.end(), wanted.top());
  for (int r = static_cast<int>(first - tops_.begin()) - 1;
       r < static_cast<int>(heights_.size()) && tops_[r] <= wanted.bottom(); ++r) {
    if (measured_[r])
      continue;
    measured_[r] = true;
    const int exact = delegate_.height(r, tile);
    if (exact == heights_[r])
      continue;
    // A row wholly above the view moves what the view shows: the view follows.
    if (tops_[r + 1] <= viewTop)
      shift_ += exact - heights_[r];
    heights_[r] = exact;
    changed = true;
  }
  if (changed)
    rebuildTops();
  return changed;
}

void LazyTiles::place() {
  // Nothing is made before the view shows: a band needs the scrolling page it lies in.
  if (placing_ || width() <= 0 || !isVisible())
    return;
  placing_ = true;
  ensureHeights();
  bool grew = false;
  for (int round = 0; round < 4 && measureBand(band()); ++round)
    grew = true;
  const int rows = static_cast<int>(tops_.size()) - 1;
  const int cols = columns();
  const QRect wanted = band();
  int first = 0;
  int end = 0;
  if (rows > 0 && !wanted.isEmpty()) {
    // The rows whose box meets the band.
    const auto top = std::upper_bound(tops_.begin() + 1, tops_.end(), wanted.top());
    const int firstRow = static_cast<int>(top - tops_.begin()) - 1;
    const auto bottom = std::upper_bound(tops_.begin(), tops_.end() - 1, wanted.bottom());
    const int endRow = std::max(firstRow, static_cast<int>(bottom - tops_.begin()));
    first = std::min(count_, firstRow * cols);
    end = std::min(count_, endRow * cols);
  }

  QWidget* focus = QApplication::focusWidget();
  for (auto it = shown_.begin(); it != shown_.end();) {
    const bool inBand = it.key() >= first && it.key() < end;
    const bool focused = focus && (it.value() == focus || it.value()->isAncestorOf(focus));
    if (inBand || (focused && it.key() < count_)) {
      ++it;
      continue;
    }
    it.value()->hide();
    spare_.push_back(it.value());
    it = shown_.erase(it);
  }
  bool changed = false;
  for (int index = first; index < end; ++index) {
    if (shown_.contains(index))
      continue;
    QWidget* tile = nullptr;
    if (!spare_.empty()) {
      tile = spare_.back();
      spare_.pop_back();
    } else {
      tile = delegate_.make(this);
      made_.push_back(tile);
    }
    delegate_.bind(tile, index);
    shown_.insert(index, tile);
    changed = true;
  }
  QList<int> order = shown_.keys();
  std::sort(order.begin(), order.end());
  for (int index : order) {
    QWidget* tile = shown_.value(index);
    tile->setGeometry(tileRect(index));
    tile->show();
  }
  // Tab follows the order of the items, however the tiles were reused.
  if (changed) {
    for (qsizetype i = 1; i < order.size(); ++i)
      QWidget::setTabOrder(shown_.value(order[i - 1]), shown_.value(order[i]));
  }
  placing_ = false;
  if (grew)
    updateGeometry();
}

void LazyTiles::onRangeChanged() {
  // The page has taken the new heights: now the view can follow the rows above it.
  if (shift_ != 0 && area_) {
    const int shift = shift_;
    shift_ = 0;
    QScrollBar* bar = area_->verticalScrollBar();
    bar->setValue(bar->value() + shift);
  }
  place();
}

void LazyTiles::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void LazyTiles::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  findScrollArea();
  place();
}

bool LazyTiles::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange)
    findScrollArea();
  return QWidget::event(event);
}

void LazyTiles::findScrollArea() {
  QAbstractScrollArea* found = nullptr;
  for (QWidget* w = parentWidget(); w && !found; w = w->parentWidget())
    found = qobject_cast<QAbstractScrollArea*>(w);
  if (found == area_)
    return;
  if (area_)
    area_->verticalScrollBar()->disconnect(this);
  area_ = found;
  if (area_) {
    connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this, &LazyTiles::place);
    // A taller view without a wider one gives this widget no resize of its own.
    connect(area_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &LazyTiles::onRangeChanged);
  }
}

}  // namespace tavisor
