#pragma once

#include "features/state/history/history_entry.h"
#include "features/state/history/history_retention.h"

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QWidget>

#include <vector>

class QLabel;
class QVBoxLayout;

namespace tavisor {

class Consumer;
class GlyphButton;
class LazyTiles;
class PaletteLabel;
class PillButton;
class ProviderScope;
class ScrollPage;
class TavisorDropdown;
class WrappedText;

// A title over a short text, centred: what a page shows when it has nothing to list.
class EmptyState : public QWidget {
  Q_OBJECT

 public:
  EmptyState(QWidget* parent = nullptr);
  void setTexts(const QString& title, const QString& text);
  QString title() const;
  QString text() const;

 private:
  PaletteLabel* title_;
  PaletteLabel* text_;
};

// One kept dictation: when it was made, its text (selectable, wrapped) and a copy button.
class HistoryTile : public QWidget {
  Q_OBJECT

 public:
  // The time column's width: the locale's widest time of day and date, at least 72.
  static int timeColumn();

  explicit HistoryTile(QWidget* parent = nullptr);
  // Shows the entry; `dated` adds its date under the time of day.
  void setEntry(const HistoryEntry& entry, bool dated);
  const HistoryEntry& entry() const { return entry_; }
  QString timeText() const;
  QString dateText() const;  // empty when not dated
  WrappedText* textView() const { return text_; }
  GlyphButton* copyButton() const { return copy_; }

  // The tile's height for the text at a tile width.
  static int heightFor(const QString& text, bool dated, int width);
  // A cheap guess at that height, for entries far from the view.
  static int estimateFor(const QString& text, bool dated, int width);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  HistoryEntry entry_;
  PaletteLabel* time_;
  PaletteLabel* date_;
  WrappedText* text_;
  GlyphButton* copy_;
};

// Route "/history": how long dictations are kept, and the kept ones, newest first.
class HistoryPage : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryPage(ProviderScope& scope, QWidget* parent = nullptr);

  TavisorDropdown* retentionDropdown() const { return retention_; }
  EmptyState* emptyState() const { return empty_; }
  // What went wrong with saving, deleting or reading the history; hidden when nothing did.
  QLabel* noticeLabel() const { return notice_; }
  PillButton* deleteAllButton() const { return deleteAll_; }
  LazyTiles* tiles() const { return tiles_; }
  ScrollPage* scrollArea() const { return scroll_; }
  // The tile that shows the entry at the index now, or null while it is out of view.
  HistoryTile* tileAt(int index) const;
  int entryCount() const { return static_cast<int>(entries_.size()); }

 private:
  void refresh();
  int heightOf(int index, int width);
  QCoro::Task<void> chooseRetention(HistoryRetention retention);
  QCoro::Task<void> deleteAll();

  Consumer* consumer_;
  ScrollPage* scroll_;
  TavisorDropdown* retention_;
  EmptyState* empty_;
  QLabel* notice_;
  QWidget* list_;
  PillButton* deleteAll_;
  LazyTiles* tiles_;
  QList<HistoryEntry> entries_;
  std::vector<bool> dated_;  // by entry: not from today
  QHash<QString, int> heights_;
};

}  // namespace tavisor
