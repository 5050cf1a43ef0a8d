#pragma once

#include "core/dictation/pill_model.h"
#include "features/pages/dictation/pill_style.h"

#include <QWidget>

#include <optional>

namespace tavisor {

// The translation target's code in upper case ("ja" shows "JA"); without a target it
// takes no room and draws nothing.
class LanguageBadge : public QWidget {
  Q_OBJECT

 public:
  explicit LanguageBadge(QWidget* parent = nullptr);

  void setLanguage(const std::optional<LanguageChoice>& language);
  const std::optional<LanguageChoice>& language() const { return language_; }
  QString text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<LanguageChoice> language_;
};

// A small icon and a word on a tinted rounded chip: the Autopilot and Selection badges.
class IconBadge : public QWidget {
  Q_OBJECT

 public:
  IconBadge(pill::Icon icon, QString text, QColor fill, QWidget* parent = nullptr);

  // A bolt and "Autopilot" on the accent at 25 %.
  static IconBadge* autopilot(QWidget* parent = nullptr);
  // An edit mark and "Selection" on white at 18 %.
  static IconBadge* selection(QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  pill::Icon icon() const { return icon_; }
  QColor fill() const { return fill_; }

  // The icon alone, for a pill that has no room for the word.
  void setCompact(bool compact);
  bool compact() const { return compact_; }
  // The width with the word, whatever the form shown.
  int fullWidth() const;
  int compactWidth() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  pill::Icon icon_;
  QString text_;
  QColor fill_;
  bool compact_ = false;
};

}  // namespace tavisor
