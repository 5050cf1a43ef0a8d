// Runs the backend peer on 127.0.0.1:54321 with the development publishable key, printing
// every sign-in code it would have e-mailed, and the speech peer on 127.0.0.1:54330, which
// transcribes any audio as one scripted sentence.

#include <peers/backend/backend_peer.h>
#include <speech/speech_peer.h>

#include <QCoreApplication>
#include <QTextStream>
#include <QUrl>

#include <chrono>

namespace {

constexpr quint16 kBackendPort = 54321;
constexpr quint16 kSpeechPort = 54330;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tavisor-devstack"));
  QTextStream out(stdout);
  QTextStream err(stderr);

  tavisor::BackendPeer backend;
  backend.setPublishableKey(QStringLiteral("sb_publishable_devstack0000000000000000000"));
  // As the hosted service does: one code per address a minute.
  backend.setCodeResendInterval(std::chrono::seconds(60));
  QUrl speech;
  speech.setScheme(QStringLiteral("ws"));
  speech.setHost(QStringLiteral("127.0.0.1"));
  speech.setPort(kSpeechPort);
  speech.setPath(QStringLiteral("/v1/speech-to-text/realtime"));
  backend.setSpeechSocketUrl(speech);
  if (!backend.listen(kBackendPort)) {
    err << "tavisor-devstack: port " << kBackendPort << " is taken" << Qt::endl;
    return 1;
  }
  QObject::connect(&backend, &tavisor::BackendPeer::codeSent, &backend,
                   [&out](const QString& email, const QString& code) {
                     out << "code for " << email << ": " << code << Qt::endl;
                   });
  out << "backend peer on " << backend.url().toString() << Qt::endl;

  tavisor::testing::SpeechPeer speechPeer;
  speechPeer.setDefaultScript(tavisor::testing::SpeechScript::transcribing(
      QStringLiteral("This is a dictation from the development stack."), QStringLiteral("en")));
  if (!speechPeer.listen(kSpeechPort)) {
    err << "tavisor-devstack: port " << kSpeechPort << " is taken" << Qt::endl;
    return 1;
  }
  out << "speech peer on " << speech.toString() << Qt::endl;

  return app.exec();
}
