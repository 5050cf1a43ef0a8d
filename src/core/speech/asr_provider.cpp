/*
 * Names the kinds of recognition failure, builds the text of the exception that carries them, and
 * holds what is common to speech sessions: the byte form of sendAudio, which passes its samples on
 * to the session's own overload, and the joining of committed segments into one transcript.
 */
#include "core/speech/asr_provider.h"

namespace tavisor {

QString asrFailureName(AsrFailure kind) {
  switch (kind) {
    case AsrFailure::unauthorized:
      return QStringLiteral("unauthorized");
    case AsrFailure::rateLimited:
      return QStringLiteral("rateLimited");
    case AsrFailure::noSpeech:
      return QStringLiteral("noSpeech");
    case AsrFailure::network:
      return QStringLiteral("network");
    case AsrFailure::service:
      return QStringLiteral("service");
  }
  return QStringLiteral("service");
}

QString asrFailureText(AsrFailure kind) {
  return QStringLiteral("AsrFailure.") + asrFailureName(kind);
}

namespace {

QString describe(AsrFailure kind, const std::optional<QString>& messageType) {
  QString text = QStringLiteral("AsrException(") + asrFailureName(kind);
  if (messageType)
    text += QStringLiteral(", ") + *messageType;
  return text + u')';
}

}  // namespace

// The base class is initialised first, while messageType is still intact; the last member then
// moves it away.
AsrException::AsrException(AsrFailure kind, std::optional<QString> messageType)
    : Exception(describe(kind, messageType)), kind_(kind), messageType_(std::move(messageType)) {}

QString AsrException::toString() const {
  return describe(kind_, messageType_);
}

AsrProvider::~AsrProvider() = default;

void AsrProvider::sendAudio(const QByteArray& pcm) {
  withPcmSamples(pcm, [this](std::span<const qint16> samples) { sendAudio(samples); });
}

namespace {

// Looks at one UTF-16 unit. Hangul lies outside these ranges, so Korean segments are joined with a
// blank.
bool isEastAsian(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x3000 && u <= 0x30FF)      // CJK symbols and punctuation, kana
         || (u >= 0x3400 && u <= 0x9FFF)   // CJK ideographs
         || (u >= 0xFF00 && u <= 0xFFEF);  // half- and full-width forms
}

}  // namespace

QString joinSegments(const QStringList& segments) {
  QString result;
  for (const QString& raw : segments) {
    const QString segment = raw.trimmed();
    if (segment.isEmpty())
      continue;
    // "Hello" and "world" give "Hello world", "你好" and "世界" give "你好世界", and "你好" and "ok" give
    // "你好 ok", since only one side is East Asian.
    if (!result.isEmpty() && !(isEastAsian(result.back()) && isEastAsian(segment.front()))) {
      result += u' ';
    }
    result += segment;
  }
  return result;
}

}  // namespace tavisor
