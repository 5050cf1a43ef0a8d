// The floor of the start-up benchmark that the program's first page is held against: a
// 1080x720 window that shows a label and a button in the program's UI face (Inter, taken
// from resources in place as the program takes it). Writes "painted" to stdout once the
// first frame with them in it has been delivered.
#include "floor_window.h"
#include "paint_probe.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  addInterFaces();
  QWidget window;
  QWidget* content = floorContent(window, QStringLiteral("Text"));
  auto* layout = new QVBoxLayout(content);
  QFont text(QStringLiteral("Inter"));
  text.setPixelSize(15);
  auto* label = new QLabel(QStringLiteral("Hold fn and speak: your words appear where you type."));
  label->setFont(text);
  QFont medium(QStringLiteral("Inter"));
  medium.setPixelSize(14);
  medium.setWeight(QFont::Medium);
  auto* button = new QPushButton(QStringLiteral("Start dictating"));
  button->setFont(medium);
  layout->addStretch();
  layout->addWidget(label, 0, Qt::AlignCenter);
  layout->addWidget(button, 0, Qt::AlignCenter);
  layout->addStretch();
  PaintProbe probe(content, true);
  window.show();
  return app.exec();
}
