// The speech peer judges what clients send; these cases make sure it does notice faults,
// so that a clean record in the provider's tests means something.
#include <speech/speech_peer.h>

#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>

#include <nlohmann/json.hpp>

using tavisor::testing::SpeechPeer;
using tavisor::testing::SpeechScript;

namespace {

QString chunk(const QByteArray& audio, bool commit) {
  return QStringLiteral(
             R"({"message_type":"input_audio_chunk","audio_base_64":"%1","commit":%2,"sample_rate":16000})")
      .arg(QString::fromLatin1(audio.toBase64()),
           commit ? QStringLiteral("true") : QStringLiteral("false"));
}

QByteArray audioBytes(int count) {
  QByteArray bytes(count, '\0');
  for (int i = 0; i < count; ++i)
    bytes[i] = char(i * 31);
  return bytes;
}

}  // namespace

class SpeechPeerTest : public QObject {
  Q_OBJECT

 private slots:
  void judgesWhatTheClientSends_data() {
    QTest::addColumn<bool>("started");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("violation");
    const QString good = chunk(audioBytes(3200), false);
    const QString commit = chunk({}, true);
    QTest::newRow("a clean session") << true << QStringList{good, good, commit} << QString();
    QTest::newRow("small first chunk is allowed")
        << true << QStringList{chunk(audioBytes(320), false), good, commit} << QString();
    QTest::newRow("audio before session_started")
        << false << QStringList{good} << "audio before session_started";
    QTest::newRow("keys out of order")
        << true
        << QStringList{QStringLiteral(
               R"({"audio_base_64":"","message_type":"input_audio_chunk","commit":true,"sample_rate":16000})")}
        << "keys audio_base_64,message_type,commit,sample_rate";
    QTest::newRow("missing sample rate")
        << true
        << QStringList{QStringLiteral(
               R"({"message_type":"input_audio_chunk","audio_base_64":"","commit":true})")}
        << "sample_rate is not 16000";
    QTest::newRow("sample rate as text")
        << true
        << QStringList{QStringLiteral(
               R"({"message_type":"input_audio_chunk","audio_base_64":"","commit":true,"sample_rate":"16000"})")}
        << "sample_rate is not 16000";
    QTest::newRow("wrong message type")
        << true
        << QStringList{QStringLiteral(
               R"({"message_type":"audio","audio_base_64":"","commit":true,"sample_rate":16000})")}
        << "message_type is not input_audio_chunk";
    QTest::newRow("commit as text")
        << true
        << QStringList{QStringLiteral(
               R"({"message_type":"input_audio_chunk","audio_base_64":"","commit":"true","sample_rate":16000})")}
        << "commit is not a bool";
    QTest::newRow("not base64")
        << true
        << QStringList{QStringLiteral(
               R"({"message_type":"input_audio_chunk","audio_base_64":"a-b_","commit":true,"sample_rate":16000})")}
        << "audio_base_64 is not standard base64";
    QTest::newRow("half a sample")
        << true << QStringList{chunk(audioBytes(3201), false)} << "odd number of audio bytes";
    QTest::newRow("empty chunk without commit")
        << true << QStringList{chunk({}, false)} << "empty chunk";
    QTest::newRow("small chunk after the first")
        << true << QStringList{good, chunk(audioBytes(320), false)} << "chunk of 320 bytes";
    QTest::newRow("anything after the commit")
        << true << QStringList{commit, commit} << "frame after the commit";
    QTest::newRow("not JSON") << true << QStringList{QStringLiteral("hello")}
                              << "not a JSON object";
  }
  void judgesWhatTheClientSends() {
    QFETCH(bool, started);
    QFETCH(QStringList, frames);
    QFETCH(QString, violation);
    SpeechPeer peer;
    QVERIFY(peer.listen());
    peer.queueScript(started ? SpeechScript::standard() : SpeechScript::neverStarting());
    QWebSocket client;
    QSignalSpy received(&client, &QWebSocket::textMessageReceived);
    client.open(peer.url());
    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
    if (started)
      QTRY_COMPARE(received.size(), 1);
    for (const auto& frame : frames)
      client.sendTextMessage(frame);
    QTRY_COMPARE(peer.last().textFrames.size(), frames.size());
    if (violation.isEmpty()) {
      QCOMPARE(peer.last().violations, QStringList());
    } else {
      QVERIFY2(peer.last().violations.contains(violation),
               qPrintable(peer.last().violations.join(u'|')));
    }
  }

  void binaryFromTheClientIsAViolation() {
    SpeechPeer peer;
    QVERIFY(peer.listen());
    QWebSocket client;
    client.open(peer.url());
    QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
    client.sendBinaryMessage(QByteArrayLiteral("pcm"));
    QTRY_COMPARE(peer.last().binaryFrames.size(), 1);
    QCOMPARE(peer.last().violations, QStringList{QStringLiteral("binary frame from the client")});
  }

  void scriptsGoToConnectionsInOrder() {
    SpeechPeer peer;
    QVERIFY(peer.listen());
    peer.queueScript(SpeechScript::neverStarting());
    peer.setDefaultScript(
        SpeechScript().onConnect(QStringLiteral(R"({"message_type":"default"})")));
    QWebSocket first;
    QWebSocket second;
    QSignalSpy firstReceived(&first, &QWebSocket::textMessageReceived);
    QSignalSpy secondReceived(&second, &QWebSocket::textMessageReceived);
    first.open(peer.url());
    QTRY_COMPARE(peer.connectionCount(), 1);
    second.open(peer.url());
    QTRY_COMPARE(secondReceived.size(), 1);
    QCOMPARE(secondReceived.at(0).at(0).toString(),
             QStringLiteral(R"({"message_type":"default"})"));
    QCOMPARE(firstReceived.size(), 0);
    QVERIFY(!peer.connections().at(0).sessionStarted);
  }

  void transcriptModeAnswersAnyAudio() {
    SpeechPeer peer;
    QVERIFY(peer.listen());
    peer.setDefaultScript(
        SpeechScript::transcribing(QStringLiteral("hello there friend"), QStringLiteral("en")));
    QWebSocket client;
    QStringList messages;
    connect(&client, &QWebSocket::textMessageReceived, this,
            [&messages](const QString& text) { messages << text; });
    client.open(peer.url());
    QTRY_COMPARE(messages.size(), 1);
    for (int i = 0; i < 25; ++i)
      client.sendTextMessage(chunk(audioBytes(3200), false));  // 2.5 s
    client.sendTextMessage(chunk({}, true));
    QTRY_COMPARE(messages.size(), 4);

    const auto parse = [](const QString& text) {
      return nlohmann::json::parse(text.toStdString());
    };
    QCOMPARE(parse(messages[0])["message_type"], "session_started");
    QCOMPARE(parse(messages[1])["message_type"], "partial_transcript");
    QCOMPARE(parse(messages[1])["text"], "hello");
    QCOMPARE(parse(messages[2])["text"], "hello there");
    const auto last = parse(messages[3]);
    QCOMPARE(last["message_type"], "committed_transcript");
    QCOMPARE(last["text"], "hello there friend");
    QCOMPARE(last["language_code"], "en");
    QCOMPARE(peer.last().violations, QStringList());
  }

  void transcriptModeWithoutAudioHearsNothing() {
    SpeechPeer peer;
    QVERIFY(peer.listen());
    peer.setDefaultScript(SpeechScript::transcribing(QStringLiteral("unused")));
    QWebSocket client;
    QSignalSpy received(&client, &QWebSocket::textMessageReceived);
    client.open(peer.url());
    QTRY_COMPARE(received.size(), 1);
    client.sendTextMessage(chunk({}, true));
    QTRY_COMPARE(received.size(), 2);
    const auto reply = nlohmann::json::parse(received.at(1).at(0).toString().toStdString());
    QCOMPARE(reply["message_type"], "ScribeInsufficientAudioActivityError");
  }
};

QTEST_GUILESS_MAIN(SpeechPeerTest)
#include "speech_peer_test.moc"
