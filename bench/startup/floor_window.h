#pragma once

// What the text floors share: the program's UI face, taken from resources in place as the
// program takes it, and a 1080x720 window whose content widget fills it.
#include <QByteArray>
#include <QFontDatabase>
#include <QResource>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

inline void addInterFaces() {
  for (const char* path : {":/fonts/Inter-Regular.otf", ":/fonts/Inter-Medium.otf"}) {
    const QResource resource(QString::fromLatin1(path));
    QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
        reinterpret_cast<const char*>(resource.data()), static_cast<qsizetype>(resource.size())));
  }
}

// The content widget of `window`, which takes the title and the program's window size.
inline QWidget* floorContent(QWidget& window, const QString& title) {
  window.setWindowTitle(title);
  window.resize(1080, 720);
  auto* content = new QWidget(&window);
  auto* outer = new QVBoxLayout(&window);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(content);
  return content;
}
