/*
 * Covers the parts that speech providers share: joining recognised segments into one text, the
 * emptiness of a transcript, the text forms of failures, and the byte overload of sendAudio. The
 * first three are plain calls driven by tables. For the last, a small recording provider stands in
 * for a real one, so that bytes passed to the base class can be compared with the samples that
 * arrive at the virtual overload.
 */
#include "core/speech/asr_provider.h"

#include <QtTest>

#include <vector>

using namespace tavisor;

namespace {

// Records the samples it is handed, to check the byte overload of sendAudio.
class RecordingProvider final : public AsrProvider {
 public:
  QCoro::Task<void> start() override { co_return; }
  // An override hides the base's other overloads of the same name, so the using declaration below
  // is needed to call sendAudio with a QByteArray.
  void sendAudio(std::span<const qint16> frame) override {
    // The span is a mere view of the caller's memory, so the samples are copied to outlast the
    // call.
    frames.emplace_back(frame.begin(), frame.end());
  }
  using AsrProvider::sendAudio;
  QCoro::Task<FinalTranscript> finish() override { co_return FinalTranscript{}; }
  QCoro::Task<void> close() override { co_return; }

  // One entry for each call, which lets a test tell one whole frame from several pieces.
  std::vector<std::vector<qint16>> frames;
};

}  // namespace

class AsrProviderTest : public QObject {
  Q_OBJECT

 private slots:
  // Segments are trimmed, blank ones dropped, and the rest joined with one blank, except where the
  // characters on both sides of the seam belong to the ranges written without blanks.
  void joinSegments_data() {
    QTest::addColumn<QStringList>("segments");
    QTest::addColumn<QString>("joined");
    QTest::newRow("none") << QStringList{} << QString();
    QTest::newRow("blank and empty skipped")
        << QStringList{QStringLiteral("  hello "), QString(), QStringLiteral("world")}
        << QStringLiteral("hello world");
    QTest::newRow("only blanks") << QStringList{QStringLiteral("  "), QStringLiteral("\t\n")}
                                 << QString();
    QTest::newRow("inner blanks kept")
        << QStringList{QStringLiteral("a  b"), QStringLiteral(" c ")} << QStringLiteral("a  b c");
    QTest::newRow("japanese, no blank")
        << QStringList{QStringLiteral("こんにちは"), QStringLiteral("世界")}
        << QStringLiteral("こんにちは世界");
    // One side in Japanese is not enough to leave out the blank; the next row shows the same for
    // the opposite order.
    QTest::newRow("english then japanese")
        << QStringList{QStringLiteral("hello"), QStringLiteral("世界")}
        << QStringLiteral("hello 世界");
    QTest::newRow("japanese then english")
        << QStringList{QStringLiteral("世界"), QStringLiteral("hello")}
        << QStringLiteral("世界 hello");
    // The character next to the seam is the full stop U+3002, so CJK punctuation has to count like
    // kana and ideographs.
    QTest::newRow("ideographic full stop then kana")
        << QStringList{QStringLiteral("はい。"), QStringLiteral("そう")}
        << QStringLiteral("はい。そう");
    // U+FF22 meets U+FF76 here: full-width letters and half-width kana share a block, and both
    // join without a blank.
    QTest::newRow("full-width forms")
        << QStringList{QStringLiteral("ＡＢ"), QStringLiteral("ｶﾅ")} << QStringLiteral("ＡＢｶﾅ");
    // U+3400 opens extension A and U+9FFF closes the main ideograph block, so an off-by-one at
    // either bound would insert a blank.
    QTest::newRow("cjk extension A then ideograph")
        << QStringList{QString(QChar(0x3400)), QString(QChar(0x9FFF))}
        << QString(QChar(0x3400)) + QChar(0x9FFF);
    // Korean separates words with blanks, so Hangul must keep the joining blank.
    QTest::newRow("hangul is not in the ranges")
        << QStringList{QStringLiteral("안녕"), QStringLiteral("하세요")}
        << QStringLiteral("안녕 하세요");
  }
  void joinSegments() {
    QFETCH(QStringList, segments);
    QFETCH(QString, joined);
    // Qualified because the test slot of the same name would otherwise be found first.
    QCOMPARE(tavisor::joinSegments(segments), joined);
  }

  void transcriptIsEmpty_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("empty");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("blanks") << QStringLiteral(" \t\n ") << true;
    QTest::newRow("words") << QStringLiteral(" hi ") << false;
  }
  void transcriptIsEmpty() {
    QFETCH(QString, text);
    QFETCH(bool, empty);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE((FinalTranscript{text, std::nullopt}.isEmpty()), empty);
  }

  void textForms_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("messageType");
    QTest::addColumn<QString>("exception");
    QTest::addColumn<QString>("failure");
    QTest::newRow("with message type") << int(AsrFailure::service) << QStringLiteral("token 500")
                                       << QStringLiteral("AsrException(service, token 500)")
                                       << QStringLiteral("AsrFailure.service");
    QTest::newRow("without") << int(AsrFailure::rateLimited) << QString()
                             << QStringLiteral("AsrException(rateLimited)")
                             << QStringLiteral("AsrFailure.rateLimited");
    QTest::newRow("unauthorized") << int(AsrFailure::unauthorized) << QStringLiteral("token 401")
                                  << QStringLiteral("AsrException(unauthorized, token 401)")
                                  << QStringLiteral("AsrFailure.unauthorized");
    QTest::newRow("no speech") << int(AsrFailure::noSpeech) << QString()
                               << QStringLiteral("AsrException(noSpeech)")
                               << QStringLiteral("AsrFailure.noSpeech");
    QTest::newRow("network") << int(AsrFailure::network) << QStringLiteral("socket closed")
                             << QStringLiteral("AsrException(network, socket closed)")
                             << QStringLiteral("AsrFailure.network");
  }
  void textForms() {
    QFETCH(int, kind);
    QFETCH(QString, messageType);
    QFETCH(QString, exception);
    QFETCH(QString, failure);
    // A null string in the table stands for an exception without a message type; its text then has
    // no comma part.
    const AsrException error(AsrFailure(kind), messageType.isNull()
                                                   ? std::nullopt
                                                   : std::optional<QString>(messageType));
    QCOMPARE(error.toString(), exception);
    QCOMPARE(error.message(), exception);
    QCOMPARE(error.typeName(), QStringLiteral("AsrException"));
    // The type name must also be found through an exception_ptr, where the static type is no
    // longer known.
    QCOMPARE(typeNameOf(std::make_exception_ptr(error)), QStringLiteral("AsrException"));
    QCOMPARE(asrFailureText(AsrFailure(kind)), failure);
  }

  void byteFramesReachTheSampleOverload_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("oddTail");
    QTest::newRow("aligned") << 0 << false;
    QTest::newRow("odd offset, copied") << 1 << false;
    QTest::newRow("odd trailing byte dropped") << 0 << true;
  }
  void byteFramesReachTheSampleOverload() {
    QFETCH(int, offset);
    QFETCH(bool, oddTail);
    // Both ends of the range, both signs, and 0x1234, whose two bytes differ, so that swapped
    // bytes show.
    const std::vector<qint16> samples = {0, 1, -1, 32767, -32768, 0x1234};
    // One filler byte moves the samples to an odd address, where they cannot be read in place as
    // qint16.
    QByteArray buffer(offset, 'x');
    for (qint16 s : samples) {
      // Low byte first. The cast to quint16 keeps the sign from spreading into the shifted high
      // byte.
      buffer.append(char(quint16(s) & 0xff));
      buffer.append(char(quint16(s) >> 8));
    }
    if (oddTail)
      buffer.append('\x55');
    RecordingProvider provider;
    // fromRawData does not copy, so the odd address survives up to the call; the buffer has to
    // outlive the provider's use of it.
    provider.sendAudio(
        QByteArray::fromRawData(buffer.constData() + offset, buffer.size() - offset));
    QCOMPARE(provider.frames.size(), std::size_t(1));
    // Six samples make 12 bytes, or 13 with the odd tail; all rows must give the same six samples.
    QCOMPARE(provider.frames[0], samples);
  }
};

QTEST_GUILESS_MAIN(AsrProviderTest)
#include "asr_provider_test.moc"
