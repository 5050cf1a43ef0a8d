#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractScrollArea;

namespace tavisor {

// Lays out `count` tiles in rows of a number of columns that follows the width, inside a
// scrolling page, and makes widgets only for the rows in view and a quarter of a view either
// side of it. Tiles that leave that band are bound to other indexes as the view moves, so a
// list of thousands costs what a screenful does. A tile that holds the keyboard focus keeps
// its index until the focus leaves it.
//
// Rows of their own heights are first given an estimate and measured once they reach the
// band; a row above the view that turns out taller or shorter moves the view with it, so
// what is shown stays where it was.
class LazyTiles : public QWidget {
  Q_OBJECT

 public:
  struct Delegate {
    std::function<QWidget*(QWidget* parent)> make;
    std::function<void(QWidget* tile, int index)> bind;
    // The height of the row at `index` for a tile width; with one column only. Without it
    // every row is `rowHeight` high.
    std::function<int(int index, int width)> height;
    // A cheap guess at that height for rows not yet near the view; without it every row is
    // measured at once.
    std::function<int(int index, int width)> estimate;
  };

  LazyTiles(Delegate delegate, QWidget* parent = nullptr);

  void setRowHeight(int height);
  void setSpacing(int spacing);
  // The number of columns for an available width; one unless told.
  void setColumnsFor(std::function<int(int width)> columnsFor);

  // The items changed: every tile in view is bound again.
  void reset(int count);
  int count() const { return count_; }
  int columns() const { return columnsAt(width()); }
  int tileWidth() const;

  // The tile that shows the index now, or null when it is out of the band.
  QWidget* tileFor(int index) const;
  // The tiles made so far: the band's, and the spares.
  int madeTiles() const { return static_cast<int>(made_.size()); }
  // The index a made tile shows; -1 for a spare.
  int indexOf(const QWidget* tile) const;
  // The rectangle of the index's tile in this widget.
  QRect tileRect(int index) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 public slots:
  // Makes, binds and places the tiles of the band as the view now shows it.
  void place();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int columnsAt(int width) const;
  int rowsOf(int count, int columns) const;
  int tileWidthAt(int width) const;
  bool variable() const { return static_cast<bool>(delegate_.height); }
  // The row heights for the current width: estimates until measured.
  void ensureHeights() const;
  void rebuildTops() const;
  // Measures the rows of the band that are still estimates; true when any height changed.
  bool measureBand(const QRect& band);
  QRect band() const;
  void findScrollArea();
  void onRangeChanged();

  Delegate delegate_;
  int rowHeight_ = 48;
  int spacing_ = 10;
  std::function<int(int)> columnsFor_;
  int count_ = 0;
  // For the width the heights are for: each row's height, whether it was measured, and the
  // row tops with a last entry for the end.
  mutable int heightsWidth_ = -1;
  mutable std::vector<int> heights_;
  mutable std::vector<bool> measured_;
  mutable std::vector<int> tops_;
  // How far the view still has to move for rows above it that changed height.
  int shift_ = 0;
  QHash<int, QWidget*> shown_;
  std::vector<QWidget*> made_;
  std::vector<QWidget*> spare_;
  QPointer<QAbstractScrollArea> area_;
  bool placing_ = false;
};

}  // namespace tavisor
