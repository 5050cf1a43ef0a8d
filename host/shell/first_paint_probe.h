#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace tavisor {

// For the start-up benchmark: writes the line "painted" to stdout when the first paint of
// a window (or of any widget inside it) has been delivered, then stops watching.
class FirstPaintProbe : public QObject {
  Q_OBJECT

 public:
  explicit FirstPaintProbe(QWidget* window, QObject* parent = nullptr);

  // The variable that asks for the probe.
  static constexpr const char* kVariable = "TAVISOR_FIRST_PAINT_PROBE";

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
};

}  // namespace tavisor
