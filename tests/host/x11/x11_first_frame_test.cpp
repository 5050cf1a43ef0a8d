// The real application library in the host on this machine's X display: the home page's
// first painted frame is already the one for this desktop.
#include "support/x11_fixture.h"
#include "support/x_session.h"

#include "shell/host_application.h"
#include "shell/main_window.h"

#include <peers/backend/backend_peer.h>

#include <nlohmann/json.hpp>

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

using namespace tavisor;

namespace {

// What every label and named widget inside `area` shows at this moment: the key caps carry
// their key as their accessible name.
QStringList textsIn(QWidget* area) {
  QStringList texts;
  for (QWidget* widget : area->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(area))
      continue;
    if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty())
      texts.append(label->text());
    else if (!widget->accessibleName().isEmpty())
      texts.append(widget->accessibleName());
  }
  return texts;
}

// Keeps the texts of the frame in which something inside `area` was first painted (not
// `area`'s own background), read as that paint is delivered.
class FirstFrame : public QObject {
 public:
  explicit FirstFrame(QWidget* area) : area_(area) { qApp->installEventFilter(this); }
  ~FirstFrame() override { qApp->removeEventFilter(this); }

  std::optional<QStringList> texts;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!texts && event->type() == QEvent::Paint && watched->isWidgetType() && watched != area_ &&
        area_->isAncestorOf(static_cast<QWidget*>(watched)))
      texts = textsIn(area_);
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* area_;
};

}  // namespace

class X11FirstFrameTest : public QObject {
  Q_OBJECT

 private slots:
  // A signed-in user who finished the setup guide opens the home page: its first frame
  // names this keyboard's key for fn and none of a Mac's keys, programs or words, with no
  // repaint needed to get there.
  void theHomePageIsRightForThisDesktopFromItsFirstFrame() {
    std::unique_ptr<X11Desktop> desktop = makeDesktop();
    QVERIFY(desktop);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    BackendPeer peer;
    QVERIFY(peer.listen());
    const QString session = QString::fromStdString(
        peer.createSession(peer.createUser(QStringLiteral("ada@example.com"))).dump());
    const QString preferencesPath = home.filePath(QStringLiteral("preferences.json"));
    {
      QFile file(preferencesPath);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(R"({"onboarding.done": true, "onboarding.autopilotIntroduced": true})");
    }
    const nlohmann::json overrides{
        {"backendUrl", peer.url().toString().toStdString()},
        {"publishableKey", peer.publishableKey().toStdString()},
        {"preferencesPath", preferencesPath.toStdString()},
        {"applicationSupportPath", home.filePath(QStringLiteral("support")).toStdString()},
        {"session", session.toStdString()}};

    HostApplication host(*desktop, QStringLiteral(TAVISOR_APP_LIBRARY));
    host.setStartupOverrides(QByteArray::fromStdString(overrides.dump()));
    // The window and its content exist once start() has made them; the engine draws later.
    QVERIFY(host.start());
    MainWindow* window = host.mainWindow();
    auto frame = std::make_unique<FirstFrame>(window->contentView());
    QTRY_VERIFY_WITH_TIMEOUT(frame->texts.has_value(), 60000);
    const QStringList texts = *frame->texts;

    const QString fn = desktop->fnKeyLabel();
    QVERIFY2(texts.contains(fn), qPrintable(texts.join(QStringLiteral(" | "))));
    for (const QString& text : texts) {
      QVERIFY2(text.compare(QLatin1String("fn"), Qt::CaseInsensitive) != 0, qPrintable(text));
      for (const char* mac : {"Numbers", "this Mac", "macOS"})
        QVERIFY2(!text.contains(QLatin1String(mac)), qPrintable(text));
    }
  }
};

X11_TEST_MAIN(X11FirstFrameTest)

#include "x11_first_frame_test.moc"
