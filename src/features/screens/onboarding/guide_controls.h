#pragma once

#include "platform/ui/shared_controls.h"

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace tavisor {

// The guide's call to action: a stadium in the accent colour with its text on it.
class AccentButton : public PillButton {
  Q_OBJECT

 public:
  AccentButton(const QString& label, std::function<void()> onPress, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// An explanatory paragraph in muted type.
PaletteLabel* guideBody(const QString& text, QWidget* parent = nullptr);

// One line of a step's state: a goal reached (a check mark in an accent circle and the text
// in semibold), a wait for something outside (a small spinner and the text), or a plain
// muted note. It changes form in place.
class StatusLine : public QWidget {
  Q_OBJECT

 public:
  enum class Form { done, waiting, note };

  explicit StatusLine(QWidget* parent = nullptr);
  void setStatus(Form form, const QString& text);
  // The lead followed by a value that may have no break point (an e-mail address): the
  // value loses its middle where the line is too narrow, and shows whole on hover.
  void setStatus(Form form, const QString& lead, const QString& value);
  Form form() const { return form_; }
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void follow();
  void fitValue();

  Form form_ = Form::note;
  QString lead_;
  QString value_;  // empty unless given apart from the lead
  PaletteLabel* label_;
  QTimer spin_;
  int angle_ = 0;
};

// One row of the guide's step list: a circle with the step's number, or a check mark once
// the step is done, and its title, in semibold while it is shown. The shown row's
// background blends in over 200 ms.
class StepRow : public TavisorButton {
  Q_OBJECT

 public:
  StepRow(int number, const QString& title, QWidget* parent = nullptr);
  int number() const { return number_; }
  bool done() const { return done_; }
  bool shown() const { return shown_; }
  void setDone(bool done);
  void setShown(bool shown, bool animate = true);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int number_;
  bool done_ = false;
  bool shown_ = false;
  QVariantAnimation blend_;
};

}  // namespace tavisor
