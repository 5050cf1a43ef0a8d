#pragma once

#include "platform/ui/icons.h"
#include "platform/ui/tavisor_palette.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVariantAnimation>

#include <functional>
#include <optional>
#include <utility>

namespace tavisor {

using PaletteColor = QColor TavisorPalette::*;

// A label of plain text (never markup) in one colour of the palette, following it.
class PaletteLabel : public QLabel {
  Q_OBJECT

 public:
  PaletteLabel(const QString& text, PaletteColor color, const QFont& font,
               QWidget* parent = nullptr);
  void setColor(PaletteColor color);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void restyle();
  PaletteColor color_;
};

// One line of plain text in a palette colour, cut with an ellipsis where it does not fit.
class ElidedLabel : public QWidget {
  Q_OBJECT

 public:
  ElidedLabel(const QString& text, PaletteColor color, const QFont& font,
              QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  void setText(const QString& text);
  // Where the ellipsis goes (the end unless told); a cut text shows whole on hover.
  void setElideMode(Qt::TextElideMode mode);
  // The text as drawn at the current width.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateToolTip();

  QString text_;
  PaletteColor color_;
  Qt::TextElideMode mode_ = Qt::ElideRight;
};

// Fills its area with one palette colour, following the palette.
class PaletteBackground : public QWidget {
  Q_OBJECT

 public:
  PaletteBackground(PaletteColor color, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PaletteColor color_;
};

// A row's 0-to-1 blend into its selected look, over 200 ms, repainting `owner` as it runs.
void prepareSelectionBlend(QVariantAnimation& blend, QWidget* owner);
// Runs the blend toward the selected look or away from it; without `animate` it jumps there.
void runSelectionBlend(QVariantAnimation& blend, bool selected, bool animate);

// A painted button that takes keyboard focus and is pressed with Space, Return or Enter.
// It shows the focus ring while it has focus that did not come from a click.
class TavisorButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit TavisorButton(QWidget* parent = nullptr);
  bool focusRingShown() const { return hasFocus() && ring_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  bool returnDown_ = false;
  bool ring_ = false;
};

// A stadium-shaped text button; without an action it is disabled.
class PillButton : public TavisorButton {
  Q_OBJECT

 public:
  PillButton(const QString& label, std::function<void()> onPress, std::optional<Icon> icon = {},
             bool primary = false, QWidget* parent = nullptr);
  void setOnPress(std::function<void()> onPress);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The 17-point mark before the label: the icon when one was given. A page with glyphs of
  // its own draws them here.
  virtual bool hasMark() const { return icon_.has_value(); }
  virtual void paintMark(QPainter& painter, const QRectF& rect, const QColor& ink) const;

 private:
  std::function<void()> onPress_;
  std::optional<Icon> icon_;
  bool primary_;
};

// The page's title in large bold type, with an optional button at the right end.
class PageTitle : public QWidget {
  Q_OBJECT

 public:
  PageTitle(const QString& title, PillButton* button = nullptr, QWidget* parent = nullptr);
  QString title() const;

 private:
  PaletteLabel* label_;
};

// A rounded rectangle holding a child inside padding; filled with `card` unless told.
class Panel : public QWidget {
  Q_OBJECT

 public:
  Panel(QWidget* child, std::optional<PaletteColor> fill = {}, QMargins padding = {20, 20, 20, 20},
        double radius = 16, QWidget* parent = nullptr);
  QColor fillColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<PaletteColor> fill_;
  double radius_;
};

// A key name drawn as a key: a chip with a darker bottom edge.
class KeyCap : public QWidget {
  Q_OBJECT

 public:
  KeyCap(const QString& key, QWidget* parent = nullptr);
  const QString& key() const { return key_; }
  void setKey(const QString& key);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString key_;
};

// Figures with their units ("12 min 30 s"): large values, smaller units.
class Metric : public QWidget {
  Q_OBJECT

 public:
  using Pairs = QList<std::pair<QString, QString>>;
  Metric(Pairs pairs, QWidget* parent = nullptr);
  void setPairs(Pairs pairs);
  // The figures as one line of text, as a reader hears them.
  QString text() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Run {
    QString text;
    bool value;
  };
  QList<Run> runs() const;
  Pairs pairs_;
};

// A title over a subtitle, with an optional control at the right.
class SettingRow : public QWidget {
  Q_OBJECT

 public:
  SettingRow(const QString& title, const QString& subtitle, QWidget* trailing = nullptr,
             QWidget* parent = nullptr);

  // The subtitle on one line, cut in the middle where it does not fit and whole on hover:
  // for a value without break points (an e-mail address) that must not widen the page.
  void elideSubtitle();

 private:
  QLabel* subtitle_;
};

// An icon and a title in muted type over a divider.
class SectionHeading : public QWidget {
  Q_OBJECT

 public:
  SectionHeading(Icon icon, const QString& title, QWidget* parent = nullptr);
  Icon icon() const { return icon_; }
  QString title() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
  PaletteLabel* title_;
};

// A drop-down list of labelled values. A current value that is not among the items shows
// no label; choosing an entry reports its value, never none.
class TavisorDropdown : public QComboBox {
  Q_OBJECT

 public:
  using Items = QList<std::pair<QString, QString>>;  // value, label; in order
  TavisorDropdown(std::optional<QString> current, Items items,
                  std::function<void(const QString&)> onChange, std::optional<int> width = {},
                  QWidget* parent = nullptr);
  // Updates in place: the open list, focus and the entry under the cursor survive.
  void setItems(Items items);
  void setCurrent(std::optional<QString> current);
  std::optional<QString> current() const;
  // Long labels (device names) lose their middle rather than their end, and a cut one shows
  // whole as the tooltip, in the box and in its list.
  void elideInTheMiddle();
  // The current label as the box draws it.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void restylePopup();
  QRectF textBox() const;
  void updateTip();
  Qt::TextElideMode elide_ = Qt::ElideRight;
  bool ring_ = false;
  std::function<void(const QString&)> onChange_;
  bool updating_ = false;
};

// A square button showing one icon in `muted`, its label as tooltip and accessible name.
class IconButton : public TavisorButton {
  Q_OBJECT

 public:
  IconButton(Icon icon, const QString& label, std::function<void()> onPress, int size = 36,
             QWidget* parent = nullptr);
  Icon icon() const { return icon_; }
  QSize sizeHint() const override { return QSize(size_, size_); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
  int size_;
};

// Underlined text that acts as a button, with the pointing-hand cursor.
class LinkButton : public TavisorButton {
  Q_OBJECT

 public:
  LinkButton(const QString& label, PaletteColor color, const QFont& font,
             std::function<void()> onPress, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PaletteColor color_;
};

// A text field in the look of the other controls: a box filled with `window`, a one-point
// border in `line`, radius 10, 14 points of inset, the focus ring while it has keyboard
// focus. Its placeholder shows whenever it is empty, also while it has focus.
class TavisorLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TavisorLineEdit(QWidget* parent = nullptr);
  static constexpr double kRadius = 10;
  static constexpr int kInset = 14;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void restyle();
};

// A check box in the look of the other controls: a rounded square with a one-point border
// in `line`, filled with the accent and a check mark in `onAccent` when ticked, the focus
// ring while it has keyboard focus that did not come from a click.
class TavisorCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  explicit TavisorCheckBox(QWidget* parent = nullptr);
  static constexpr int kBox = 20;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool focusRingShown() const { return hasFocus() && ring_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  bool ring_ = false;
};

// The product mark: the accent's rounded square with a microphone's outline.
class ProductMark : public QWidget {
  Q_OBJECT

 public:
  explicit ProductMark(int size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Whether focus that arrives for this reason shows the focus ring: not after a click, and
// on the window's activation as it was before (the window gives focus back where it was).
bool ringForFocusReason(Qt::FocusReason reason, bool shownBefore);

// Draws the keyboard focus ring around a rectangle.
void paintFocusRing(QPainter& painter, const QRectF& rect, double radius,
                    const TavisorPalette& palette);

}  // namespace tavisor
