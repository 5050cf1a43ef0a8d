#pragma once

#include "core/dictation/pill_model.h"
#include "features/pages/dictation/pill_style.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QMenu;

namespace tavisor {

// "Translating to" and a compact list of the languages in a chip, on a dark rounded panel;
// choosing an entry picks the first language with that code.
class TranslatePanel : public QWidget, public pill::ShadowedSurface {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 14;

  explicit TranslatePanel(QWidget* parent = nullptr);

  void setLanguages(const std::optional<LanguageChoice>& selected,
                    const QList<LanguageChoice>& languages);
  const std::optional<LanguageChoice>& selected() const { return selected_; }
  // What the chip shows: the selected language's English name, or nothing.
  QString currentText() const;

  // The chip that opens the list, in the panel's coordinates.
  QRectF chipRect() const;
  // Opens the list under the chip; it closes itself when an entry is chosen.
  QMenu* openMenu();
  // As if the entry of `code` was chosen.
  void choose(const QString& code);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  pill::SurfaceShadow surfaceShadow() const override;

 signals:
  void picked(const LanguageChoice& language);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  qreal chipWidth() const;

  std::optional<LanguageChoice> selected_;
  QList<LanguageChoice> languages_;
  QPointer<QMenu> menu_;
};

}  // namespace tavisor
