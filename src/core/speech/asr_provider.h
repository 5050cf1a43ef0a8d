#pragma once

#include "core/speech/pcm.h"

#include <async/failure.h>

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <span>

namespace tavisor {

// The speech socket the backend grants for one dictation.
struct DictationGrant {
  QUrl url;
};

// Where a speech session gets its grant: asked once, when the session starts.
using GrantSource = std::function<QCoro::Task<DictationGrant>()>;

enum class AsrFailure { unauthorized, rateLimited, noSpeech, network, service };

// "unauthorized", "rateLimited", ...
QString asrFailureName(AsrFailure kind);
// "AsrFailure." + name.
QString asrFailureText(AsrFailure kind);

// A failed speech recognition: the kind decides what the user is told; the message type
// (the service's message type, or the step that failed) goes to the log.
class AsrException : public Exception {
 public:
  explicit AsrException(AsrFailure kind, std::optional<QString> messageType = std::nullopt);

  QString typeName() const override { return QStringLiteral("AsrException"); }
  AsrFailure kind() const { return kind_; }
  const std::optional<QString>& messageType() const { return messageType_; }
  // "AsrException(service, token 500)".
  QString toString() const;

 private:
  AsrFailure kind_;
  std::optional<QString> messageType_;
};

// The joined committed segments of a dictation and the language the service heard.
struct FinalTranscript {
  QString text;
  std::optional<QString> language;

  bool isEmpty() const { return text.trimmed().isEmpty(); }
  bool operator==(const FinalTranscript&) const = default;
};

// One speech-recognition session for one dictation. Frames are 16-bit signed mono
// samples at 16 kHz.
class AsrProvider {
 public:
  virtual ~AsrProvider();

  // Fetches the grant, opens the session and completes once the service takes audio.
  // Fails with AsrException.
  virtual QCoro::Task<void> start() = 0;
  // Never blocks; may be called as soon as start was called.
  virtual void sendAudio(std::span<const qint16> frame) = 0;
  // The same frame as little-endian bytes; an odd trailing byte is dropped.
  void sendAudio(const QByteArray& pcm);
  // Tells the service the audio has ended and gives the final transcript. Fails with
  // AsrException, or with TimeoutException when start never got ready.
  virtual QCoro::Task<FinalTranscript> finish() = 0;
  // Ends the session and releases the connection; any time, any number of times.
  virtual QCoro::Task<void> close() = 0;
};

// Joins committed segments: blanks trimmed, empty ones skipped, one blank between two
// segments unless both sides of the join are East Asian script.
QString joinSegments(const QStringList& segments);

}  // namespace tavisor
