// The second floor of the start-up benchmark: a 1080x720 window that draws the home page's
// own strings (the sidebar, the greeting, the figures' labels, the shortcut lines and their
// key caps, the footer) in the program's UI face, in a program that maps the Qt modules the
// application library maps at start. What is left between it and the program is the
// program's own work. Writes "painted" to stdout once the first frame with them in it has
// been delivered.
#include "floor_window.h"
#include "paint_probe.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QFont face(int pixels, QFont::Weight weight = QFont::Normal) {
  QFont font(QStringLiteral("Inter"));
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

QLabel* label(const QString& text, int pixels, QFont::Weight weight = QFont::Normal) {
  auto* label = new QLabel(text);
  label->setFont(face(pixels, weight));
  label->setWordWrap(true);
  return label;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  addInterFaces();
  QWidget window;
  QWidget* content = floorContent(window, QStringLiteral("Home"));
  auto* row = new QHBoxLayout(content);

  auto* sidebar = new QVBoxLayout;
  sidebar->addWidget(label(QStringLiteral("Tavisor"), 17, QFont::Medium));
  for (const char* item : {"Home", "History", "Dictionary"}) {
    auto* button = new QPushButton(QString::fromLatin1(item));
    button->setFont(face(14, QFont::Medium));
    button->setFlat(true);
    sidebar->addWidget(button);
  }
  sidebar->addStretch();
  for (const char* item : {"Settings", "Check for updates"}) {
    auto* button = new QPushButton(QString::fromLatin1(item));
    button->setFont(face(13));
    button->setFlat(true);
    sidebar->addWidget(button);
  }
  sidebar->addWidget(label(QStringLiteral("Version 1.0.0"), 12));
  row->addLayout(sidebar);

  auto* page = new QVBoxLayout;
  page->addWidget(label(QStringLiteral("Just say it"), 26, QFont::Medium));
  page->addWidget(label(QStringLiteral("Insights"), 15, QFont::Medium));
  auto* tiles = new QGridLayout;
  const char* figures[][2] = {
      {"Total dictation time", "0 min"}, {"Words dictated", "0 words"},
      {"Time saved", "0 min"},           {"Average speaking speed", "0 WPM"},
      {"Current streak", "0 days"},      {"Longest streak", "0 days"},
      {"Active days", "0 days"}};
  int n = 0;
  for (const auto& figure : figures) {
    auto* tile = new QVBoxLayout;
    tile->addWidget(label(QString::fromLatin1(figure[1]), 22, QFont::Medium));
    tile->addWidget(label(QString::fromLatin1(figure[0]), 13));
    tiles->addLayout(tile, n / 4, n % 4);
    ++n;
  }
  page->addLayout(tiles);
  page->addWidget(label(QStringLiteral("Based on typing at 40 words per minute."), 12));
  const char* lines[][3] = {{"Dictate", "Right Ctrl", nullptr},
                            {"Translate", "Right Ctrl", "Shift"},
                            {"Autopilot", "Right Ctrl", "Alt"}};
  for (const auto& line : lines) {
    page->addWidget(label(QString::fromLatin1(line[0]), 13, QFont::Medium));
    auto* caps = new QHBoxLayout;
    for (int k = 1; k < 3 && line[k]; ++k) {
      auto* cap = new QLabel(QString::fromLatin1(line[k]));
      cap->setFont(face(13, QFont::Medium));
      cap->setFrameShape(QFrame::StyledPanel);
      caps->addWidget(cap);
    }
    caps->addStretch();
    page->addLayout(caps);
  }
  page->addWidget(label(QStringLiteral("Open apps, do sums, search the web."), 12));
  page->addStretch();
  row->addLayout(page, 1);

  PaintProbe probe(content, true);
  window.show();
  return app.exec();
}
