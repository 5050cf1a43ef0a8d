#pragma once

#include "features/state/dashboard/dashboard_data.h"
#include "features/state/dictation/shortcut_lines.h"

#include <QDateTime>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace tavisor {

class ActivityHeatmap;
class Consumer;
class FlowLayout;
class LinkButton;
class Metric;
class PaletteLabel;
class ProviderScope;
class ScrollPage;

// The three dictation shortcuts as key caps, with what each does.
class ShortcutsCard : public QWidget {
  Q_OBJECT

 public:
  explicit ShortcutsCard(ProviderScope& scope, QWidget* parent = nullptr);
  const QList<ShortcutLine>& lines() const { return lines_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Block {
    PaletteLabel* label;
    QWidget* caps;
    FlowLayout* flow;
    PaletteLabel* note;
  };
  void refresh();

  Consumer* consumer_;
  QList<ShortcutLine> lines_;
  QList<Block> blocks_;
};

// One figure of the insights: the value with its units over a muted label. A tile that is
// not bare sits on a card of its own.
class StatTile : public QWidget {
  Q_OBJECT

 public:
  StatTile(const QString& label, const QString& tooltip, bool bare, QWidget* parent = nullptr);
  Metric* figure() const { return metric_; }
  QString label() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Metric* metric_;
  PaletteLabel* label_;
  bool bare_;
};

// The figures of the account's activity, the streaks and the heatmap.
class InsightsSection : public QWidget {
  Q_OBJECT

 public:
  explicit InsightsSection(QWidget* parent = nullptr);
  // Every figure of one build from the same moment.
  void showData(const DashboardData& data, const QDateTime& now);
  // The tile with this label, or null.
  StatTile* tile(const QString& label) const;
  ActivityHeatmap* heatmap() const { return heatmap_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<StatTile*> tiles_;
  ActivityHeatmap* heatmap_;
};

// The version and, where the build has an update feed, "Check for updates".
class VersionFooter : public QWidget {
  Q_OBJECT

 public:
  explicit VersionFooter(ProviderScope& scope, QWidget* parent = nullptr);

 private:
  void refresh();

  Consumer* consumer_;
  PaletteLabel* version_;
  LinkButton* check_;
};

// Route "/home": the title, the shortcuts, the insights and, on a wide page, the version.
class HomePage : public QWidget {
  Q_OBJECT

 public:
  // From this width on the shortcuts and the version stand in a column at the right.
  static constexpr int kWideFrom = 900;
  static constexpr int kColumnWidth = 260;

  explicit HomePage(ProviderScope& scope, QWidget* parent = nullptr);
  bool wide() const { return wide_; }
  ShortcutsCard* shortcutsCard() const { return shortcuts_; }
  InsightsSection* insights() const { return insights_; }
  VersionFooter* versionFooter() const { return footer_; }
  ScrollPage* scrollArea() const { return scroll_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void applyWidth(int width);

  Consumer* consumer_;
  ScrollPage* scroll_;
  QVBoxLayout* list_;
  QWidget* column_;
  QVBoxLayout* columnLayout_;
  ShortcutsCard* shortcuts_;
  InsightsSection* insights_;
  VersionFooter* footer_;
  std::optional<bool> placed_;
  bool wide_ = false;
};

}  // namespace tavisor
