/*
 * Runs one dictation over a WebSocket. Starting fetches a grant, opens the channel and waits for
 * session_started; meanwhile audio gathers in a buffer that goes out in chunks once the session is
 * ready. Incoming messages change the shared session: partial text replaces the interim, committed
 * text becomes a segment, an error becomes the recorded failure. Finishing sends the commit, waits
 * for the last segment, closes and joins the segments. The waits of start and finish have time
 * limits and end early on close. The coroutines hold the session themselves, so they may outlive
 * the provider object.
 */
#include "core/speech/elevenlabs_realtime_provider.h"

#include "core/logging.h"

#include <async/completer.h>
#include <async/subscription.h>
#include <async/timeout.h>
#include <async/unawaited.h>

#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QtEndian>

#include <nlohmann/json.hpp>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("asr");

// 100 ms of 16-bit samples at 16 kHz: the smallest chunk sent while audio flows.
constexpr qsizetype kChunkBytes = 3200;
// More uncommitted samples than this (30 s) at the commit make a long tail.
constexpr qint64 kLongTailSamples = 479'999;

AsrException closedFailure() {
  return AsrException(AsrFailure::network, QStringLiteral("closed"));
}

// For comparing only: segments that differ just in their white space count as equal, while the
// stored text keeps its own.
QString normalised(const QString& text) {
  static const QRegularExpression runs(QStringLiteral("\\s+"));
  return text.trimmed().replace(runs, QStringLiteral(" "));
}

// Wraps a future as a task, the form that bounded takes.
QCoro::Task<void> awaitFuture(Future<void> future) {
  co_await future;
}

using nlohmann::json;

// A text field of a message: none when absent or null; false when it has another type.
bool readText(const json& message, const char* key, std::optional<QString>& out) {
  const auto it = message.find(key);
  if (it == message.end() || it->is_null()) {
    out.reset();
    return true;
  }
  if (!it->is_string())
    return false;
  out = QString::fromStdString(it->get<std::string>());
  return true;
}

}  // namespace

// The state of one dictation, shared by the provider and its running coroutines. The flags
// started, finishCalled, finishing and closed only ever go from false to true, so a session cannot
// be used for a second dictation.
struct ElevenLabsRealtimeProvider::Session {
  GrantSource grantSource;
  WebSocketConnect connect;
  RealtimeTimings timings;

  // Completed by session_started, but also by a failure and by close, so whoever waited for it
  // must check closed and failure before going on.
  Completer<> ready;
  // Empty until finish is about to commit; completing it ends the wait for the last segment.
  std::optional<Completer<>> final;
  // Declared before the subscription so that the subscription ends first.
  std::unique_ptr<WebSocketChannel> channel;
  Subscription subscription;
  // Little-endian sample bytes not sent yet, including all that arrives before the session is
  // ready.
  QByteArray pending;
  // Samples taken in since the last committed segment, whether sent or still pending.
  qint64 uncommittedSamples = 0;
  bool started = false;
  bool finishCalled = false;
  bool finishing = false;
  bool longTail = false;
  bool closed = false;
  // The granted session asked for timestamps: each committed segment then comes twice, the
  // plain one first and the timestamped twin, which carries the language, right after it.
  bool timestamped = false;
  // True only between a plain segment that is not blank and the next committed message.
  bool twinExpected = false;
  // Completes the transcript when it runs out during finish; each further start sets it back to
  // the full time.
  QTimer settleTimer;
  QStringList segments;
  // The latest partial text, not committed yet; finish falls back on it when the last segment
  // fails to come.
  QString interim;
  std::optional<QString> language;
  std::optional<AsrException> failure;
  QElapsedTimer clock;
  // Each one fails a wait that is under way; close runs them all.
  std::vector<std::function<void()>> releasers;

  qint64 elapsed() const { return clock.isValid() ? clock.elapsed() : 0; }

  // Keeps the first failure only; later ones are mostly its consequences, such as the socket
  // closing after an error message. Nothing is thrown here: completing both waits wakes start and
  // finish, which then find the failure and decide what to do with it.
  void record(const AsrException& error) {
    if (failure)
      return;
    failure = error;
    QString line = QStringLiteral("recognition failed: ") + asrFailureName(error.kind());
    if (error.messageType())
      line += QStringLiteral(" (") + *error.messageType() + u')';
    logWarn(kTag, line);
    ready.complete();
    if (final)
      final->complete();
  }

  // Once the last segment is in, the connection has done its work: its end is no failure.
  bool transcriptIn() const { return finishing && final && final->isCompleted(); }

  void sendChunk(bool commit) {
    // Built by hand: the keys must stand in this order, and the base64 text is made once.
    QByteArray body;
    // Base64 makes 4 characters of 3 bytes: a chunk of 3200 bytes becomes 4268 characters, and the
    // 4394 reserved also hold the JSON around them.
    body.reserve(pending.size() * 4 / 3 + 128);
    body += R"({"message_type":"input_audio_chunk","audio_base_64":")";
    body += pending.toBase64();
    body += commit ? R"(","commit":true,"sample_rate":16000})"
                   : R"(","commit":false,"sample_rate":16000})";
    // Unlike clear, resize keeps the allocated buffer for the frames to come.
    pending.resize(0);
    if (channel)
      channel->sendText(QString::fromLatin1(body));
  }

  // A repeat is either the last segment again or the whole transcript so far. After "Good morning"
  // and "How are you", both "How are you" and "Good morning How are you" are repeats, but "Good
  // morning" alone is not.
  bool isRepeat(const QString& text) const {
    if (segments.isEmpty())
      return false;
    const QString candidate = normalised(text);
    return candidate == normalised(segments.back()) ||
           candidate == normalised(joinSegments(segments));
  }

  void onCommitted(const QString& text, const QString& type, const std::optional<QString>& code,
                   bool withTimestamps) {
    // The timestamped twin of the plain segment just in is the same segment, not a repeat.
    const bool twin = withTimestamps && twinExpected && !segments.isEmpty() &&
                      normalised(text) == normalised(segments.back());
    // Set anew by each committed message, and only after twin has been worked out from the old
    // value, so a twin must directly follow its plain segment.
    twinExpected = timestamped && !withTimestamps && !text.trimmed().isEmpty();
    if (!text.trimmed().isEmpty() && !twin) {
      if (isRepeat(text)) {
        logWarn(
            kTag,
            QStringLiteral("dropped a repeated segment (%1 chars, %2)").arg(text.size()).arg(type));
      } else {
        segments << text;
      }
    }
    interim.clear();
    // The first language reported stays for the whole dictation.
    if (!language)
      language = code;
    // From here on the count covers only the audio that comes after this segment.
    uncommittedSamples = 0;
    if (finishing && final) {
      // Ending on the plain segment would lose the language its twin brings a moment later.
      const bool twinDue = timestamped && !withTimestamps && !language;
      // A long tail may come back as several segments, so each one restarts the timer and the
      // transcript ends when none has come for the settle time.
      if (longTail) {
        settleTimer.start(twinDue ? std::max(timings.settle, timings.timestampedTwin)
                                  : timings.settle);
      } else if (twinDue) {
        // With the language still unknown, the plain segment waits for its twin. A twin that
        // brings the language ends the wait at once through the branch below; if none comes, the
        // timer ends it without a language.
        settleTimer.start(timings.timestampedTwin);
      } else {
        settleTimer.stop();
        final->complete();
      }
    }
  }

  void onMessage(const WebSocketMessage& frame) {
    if (frame.isBinary)
      return;
    using Kind = ElevenLabsRealtimeProvider::Message::Kind;
    const auto message = ElevenLabsRealtimeProvider::readMessage(frame.text);
    if (message.kind == Kind::unreadable)
      return;

    // The log gets the type and the length of the text, not the text itself, which is what the
    // user said.
    if (message.kind != Kind::partialTranscript) {
      QString line = QStringLiteral("message ") + message.type;
      if (message.text)
        line += QStringLiteral(" (%1 chars)").arg(message.text->size());
      logInfo(kTag, line + QStringLiteral(" at %1ms").arg(elapsed()));
    }

    switch (message.kind) {
      case Kind::sessionStarted:
        logInfo(kTag, QStringLiteral("speech session ready %1ms after start").arg(elapsed()));
        ready.complete();
        return;
      case Kind::partialTranscript:
        // A malformed partial leaves the interim as it was; a well-formed one without text empties
        // it.
        if (message.wellFormed)
          interim = message.text.value_or(QString());
        return;
      case Kind::committedTranscript:
        // A malformed segment is passed over and does not end the wait in finish, which then runs
        // on to its time limit unless another message ends it.
        if (message.wellFormed)
          onCommitted(message.text.value_or(QString()), message.type, message.language,
                      message.type == QLatin1String("committed_transcript_with_timestamps"));
        return;
      case Kind::failure:
        logWarn(kTag, QStringLiteral("ElevenLabs: ") + message.type);
        // An error message may come without a type; it is then recorded with none, which keeps
        // empty brackets out of the log line.
        record(AsrException(message.failure, message.type.isEmpty()
                                                 ? std::nullopt
                                                 : std::optional<QString>(message.type)));
        return;
      case Kind::unreadable:
      case Kind::other:
        return;
    }
  }

  // Awaits `task` until it ends, `limit` passes (fails with `onTimeout`) or the session
  // closes (fails with the closed failure), whichever comes first.
  template <typename T>
  QCoro::Task<T> bounded(QCoro::Task<T> task, std::chrono::milliseconds limit,
                         std::exception_ptr onTimeout) {
    Completer<T> result;
    detail::settle<T>(std::move(task), result);
    // Close has already run its releasers by now, so one added below would not be called; the wait
    // has to fail here.
    if (closed)
      result.completeError(closedFailure());
    // The entry stays in the list after its wait has ended and close runs it even then, so this
    // relies on completeError leaving a completed result alone.
    releasers.push_back([result]() mutable { result.completeError(closedFailure()); });
    // The timer lives in the coroutine's frame, so it is gone, and cannot fire, once the wait has
    // ended.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout,
                     [result, onTimeout]() mutable { result.completeError(onTimeout); });
    if (!result.isCompleted())
      timer.start(limit);
    co_return co_await result.future();
  }

  // Called again after each wait, because the session may have been closed while the coroutine was
  // suspended.
  void throwIfClosed() const {
    if (closed)
      throw closedFailure();
  }
};

namespace {

using Session = ElevenLabsRealtimeProvider::Session;

// Takes the session by value, which keeps it alive until the channel has closed even if the
// provider is destroyed meanwhile.
QCoro::Task<void> runClose(std::shared_ptr<Session> s) {
  if (s->closed)
    co_return;
  // Set before anything else, so that a second close, even one called from a releaser, returns at
  // once.
  s->closed = true;
  s->settleTimer.stop();
  // Whoever waits for the session start or the transcript stops waiting now, so a
  // cancelled session cannot fail later, in the middle of the next dictation.
  for (auto& release : std::exchange(s->releasers, {}))
    release();
  // Comes after the releasers, so that a wait under way ends with the closed failure and not as if
  // the session had become ready.
  s->ready.complete();
  if (s->final)
    s->final->complete();
  // Cancelled before the channel closes, or the end of the socket would be recorded as a failure.
  s->subscription.cancel();
  // Moving the channel out leaves the session without one during the wait, so nothing more can be
  // sent on it.
  if (auto channel = std::move(s->channel)) {
    co_await channel->close();
  }
}

// Goes through three waits, for the grant, the connection and session_started, each with its own
// limit and its own message type in the failure, so the log shows which step was stuck.
QCoro::Task<void> runStart(std::shared_ptr<Session> s) {
  if (s->started)
    throw StateError(QStringLiteral("start called twice"));
  s->started = true;
  s->clock.start();
  try {
    // Covers a session that was closed before it was started.
    s->throwIfClosed();
    const DictationGrant grant = co_await s->bounded(
        s->grantSource(), s->timings.grant,
        std::make_exception_ptr(AsrException(AsrFailure::network, QStringLiteral("no grant"))));
    s->throwIfClosed();

    // The granted address decides whether twins are expected; only the exact value "true" counts.
    s->timestamped = QUrlQuery(grant.url).queryItemValue(QStringLiteral("include_timestamps")) ==
                     QLatin1String("true");
    s->channel = s->connect(grant.url);
    Session* raw = s.get();  // the subscription belongs to the session and ends with it
    // Listening starts before the connection is awaited, so that neither an early session_started
    // nor an early failure is missed.
    s->subscription = s->channel->messages().listen(
        [raw](const WebSocketMessage& message) { raw->onMessage(message); },
        [raw](std::exception_ptr error) {
          if (!raw->transcriptIn()) {
            raw->record(AsrException(AsrFailure::network, typeNameOf(error)));
          }
        },
        [raw] {
          if (!raw->transcriptIn()) {
            raw->record(AsrException(AsrFailure::network, QStringLiteral("socket closed")));
          }
        });

    co_await s->bounded(s->channel->connected(), s->timings.connect,
                        std::make_exception_ptr(
                            AsrException(AsrFailure::network, QStringLiteral("no connection"))));
    s->throwIfClosed();
    co_await s->bounded(awaitFuture(s->ready.future()), s->timings.sessionStart,
                        std::make_exception_ptr(AsrException(
                            AsrFailure::network, QStringLiteral("no session_started"))));
    s->throwIfClosed();
    // A failure completes ready too, so a normal end of the wait above does not yet mean success.
    if (s->failure)
      throw *s->failure;
    // Sends what gathered during the start as one chunk, even a small one. When finish waits on
    // the same event it may go first and send everything with the commit, after which no chunk may
    // follow.
    if (!s->pending.isEmpty() && !s->finishing)
      s->sendChunk(false);
  } catch (const AsrException&) {
    throw;
  } catch (const std::exception& error) {
    // Errors of other types, from the grant source or the socket, become network failures that
    // carry the type's name for the log.
    throw AsrException(AsrFailure::network, typeNameOf(error));
  }
}

QCoro::Task<FinalTranscript> runFinish(std::shared_ptr<Session> s) {
  if (s->finishCalled)
    throw StateError(QStringLiteral("finish called twice"));
  s->finishCalled = true;
  s->throwIfClosed();
  if (s->failure)
    throw *s->failure;
  // Finish may be called while start is still under way, as after a very short dictation; it then
  // waits for the session itself, and running out of time gives a TimeoutException instead of an
  // AsrException.
  if (!s->ready.isCompleted()) {
    co_await s->bounded(
        awaitFuture(s->ready.future()), s->timings.sessionStart,
        std::make_exception_ptr(TimeoutException(QStringLiteral("no session_started"))));
    s->throwIfClosed();
    if (s->failure)
      throw *s->failure;
  }
  if (!s->channel)
    throw StateError(QStringLiteral("finish before start"));

  s->final.emplace();
  // Must be read before the service answers, because a committed segment sets the count back to 0.
  // Exactly 30 s, which is 480,000 samples, already counts as long.
  s->longTail = s->uncommittedSamples > kLongTailSamples;
  // The commit takes along whatever is pending, even less than a full chunk or nothing at all.
  s->sendChunk(true);
  s->finishing = true;
  logInfo(kTag, QStringLiteral("commit sent at %1ms").arg(s->elapsed()));

  try {
    co_await s->bounded(
        awaitFuture(s->final->future()), s->timings.lastSegment,
        std::make_exception_ptr(TimeoutException(QStringLiteral("no last segment"))));
  } catch (const TimeoutException&) {
    // Running out of time is not an error here: the segments already in are kept, and the interim
    // stands in for the one that did not come.
    logWarn(kTag, QStringLiteral("commit timed out; using interim text for the tail"));
    if (!s->interim.isEmpty())
      s->segments << s->interim;
  }
  s->throwIfClosed();

  // Not awaited, so the transcript does not wait for the socket to close; closing leaves segments
  // and language in place for the lines below.
  unawaited(runClose(s), kTag);
  // A failure counts only when there is no text: if the socket drops after two segments, those two
  // are still returned.
  if (s->failure && s->segments.isEmpty())
    throw *s->failure;
  co_return FinalTranscript{joinSegments(s->segments), s->language};
}

}  // namespace

ElevenLabsRealtimeProvider::ElevenLabsRealtimeProvider(GrantSource grantSource,
                                                       WebSocketConnect connect,
                                                       RealtimeTimings timings)
    : session_(std::make_shared<Session>()) {
  session_->grantSource = std::move(grantSource);
  session_->connect = std::move(connect);
  session_->timings = timings;
  session_->settleTimer.setSingleShot(true);
  // The timer belongs to the session, so a shared pointer captured here would make the session
  // keep itself alive.
  Session* raw = session_.get();
  QObject::connect(&session_->settleTimer, &QTimer::timeout, [raw] {
    if (raw->final)
      raw->final->complete();
  });
}

// Dropping the provider releases the connection as well; after an earlier close this does nothing.
ElevenLabsRealtimeProvider::~ElevenLabsRealtimeProvider() {
  // Steps still under way hold the session and end on their own.
  unawaited(runClose(session_), kTag);
}

QCoro::Task<void> ElevenLabsRealtimeProvider::start() {
  return runStart(session_);
}

void ElevenLabsRealtimeProvider::sendAudio(std::span<const qint16> frame) {
  Session& s = *session_;
  // Nothing goes out after the commit, after a failure or after close.
  if (s.finishing || s.failure || s.closed)
    return;
  // Counted on arrival and not on sending, since the commit will cover the pending samples too.
  s.uncommittedSamples += qint64(frame.size());
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
  s.pending.append(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size_bytes()));
#else
  const qsizetype at = s.pending.size();
  s.pending.resize(at + qsizetype(frame.size_bytes()));
  qToLittleEndian<qint16>(frame.data(), qsizetype(frame.size()), s.pending.data() + at);
#endif
  // Frames of 320 samples are 640 bytes each, so every fifth one reaches 3200 and sends a chunk. A
  // chunk takes all that is pending and can be larger.
  if (s.ready.isCompleted() && s.channel && s.pending.size() >= kChunkBytes)
    s.sendChunk(false);
}

QCoro::Task<FinalTranscript> ElevenLabsRealtimeProvider::finish() {
  return runFinish(session_);
}

QCoro::Task<void> ElevenLabsRealtimeProvider::close() {
  return runClose(session_);
}

namespace {

// The service's error types in both spellings it has used: "Scribe...Error" and the
// snake_case names of its current protocol. Unknown ones are service failures.
const QHash<QString, AsrFailure>& failureKinds() {
  // The entries that map to service are needed although that is also the default: isFailureType
  // looks for the key, and without it a "quota_exceeded" with no error field would pass as an
  // ordinary message. Note that commit_throttled counts as no speech, unlike the other throttling
  // errors.
  static const QHash<QString, AsrFailure> kinds = {
      {QStringLiteral("ScribeAuthError"), AsrFailure::unauthorized},
      {QStringLiteral("ScribeRateLimitedError"), AsrFailure::rateLimited},
      {QStringLiteral("ScribeThrottledError"), AsrFailure::rateLimited},
      {QStringLiteral("ScribeQueueOverflowError"), AsrFailure::rateLimited},
      {QStringLiteral("ScribeResourceExhaustedError"), AsrFailure::rateLimited},
      {QStringLiteral("ScribeInsufficientAudioActivityError"), AsrFailure::noSpeech},
      {QStringLiteral("commit_throttled"), AsrFailure::noSpeech},
      {QStringLiteral("auth_error"), AsrFailure::unauthorized},
      {QStringLiteral("rate_limited"), AsrFailure::rateLimited},
      {QStringLiteral("queue_overflow"), AsrFailure::rateLimited},
      {QStringLiteral("resource_exhausted"), AsrFailure::rateLimited},
      {QStringLiteral("insufficient_audio_activity"), AsrFailure::noSpeech},
      {QStringLiteral("quota_exceeded"), AsrFailure::service},
      {QStringLiteral("input_error"), AsrFailure::service},
      {QStringLiteral("invalid_request"), AsrFailure::service},
      {QStringLiteral("transcriber_error"), AsrFailure::service},
      {QStringLiteral("session_time_limit_exceeded"), AsrFailure::service},
      {QStringLiteral("chunk_size_exceeded"), AsrFailure::service},
      {QStringLiteral("unaccepted_terms"), AsrFailure::service},
      {QStringLiteral("error"), AsrFailure::service},
  };
  return kinds;
}

}  // namespace

ElevenLabsRealtimeProvider::Message ElevenLabsRealtimeProvider::readMessage(
    const QString& frameText) {
  Message read;
  // With these arguments the parser reports bad JSON as a discarded value and does not throw into
  // the message handler.
  const json message = json::parse(frameText.toStdString(), nullptr, false);
  if (message.is_discarded() || !message.is_object())
    return read;
  // A missing type is accepted, as the message may still be a failure by its error field; a type
  // that is not a string ends the reading.
  if (const auto it = message.find("message_type"); it != message.end()) {
    if (!it->is_string())
      return read;
    read.type = QString::fromStdString(it->get<std::string>());
  }
  const bool textOk = readText(message, "text", read.text);

  if (read.type == QLatin1String("session_started")) {
    read.kind = Message::Kind::sessionStarted;
  } else if (read.type == QLatin1String("partial_transcript")) {
    read.kind = Message::Kind::partialTranscript;
    read.wellFormed = textOk;
  } else if (read.type == QLatin1String("committed_transcript") ||
             read.type == QLatin1String("committed_transcript_with_timestamps")) {
    read.kind = Message::Kind::committedTranscript;
    std::optional<QString> code;
    std::optional<QString> detected;
    read.wellFormed = textOk && readText(message, "language_code", code) &&
                      readText(message, "detected_language", detected);
    // When both fields are present, language_code wins over detected_language.
    if (read.wellFormed)
      read.language = code ? code : detected;
  } else {
    const auto error = message.find("error");
    const bool hasError = error != message.end() && !error->is_null();
    // Either sign is enough: an error field that is not null, or a type known or spelled as an
    // error. So a failure with a new type name is still noticed if it fills the field.
    if (hasError || isFailureType(read.type)) {
      read.kind = Message::Kind::failure;
      read.failure = failureKindOf(read.type);
      // The generic "error" may name its code in its "error" field.
      if (read.type == QLatin1String("error") && hasError && error->is_string())
        read.failure = failureKindOf(QString::fromStdString(error->get<std::string>()));
    } else {
      read.kind = Message::Kind::other;
    }
  }
  return read;
}

AsrFailure ElevenLabsRealtimeProvider::failureKindOf(const QString& messageType) {
  return failureKinds().value(messageType, AsrFailure::service);
}

bool ElevenLabsRealtimeProvider::isFailureType(const QString& messageType) {
  // The ending catches types the table lacks: a "ScribeOtherError" is a failure, and failureKindOf
  // makes it one of the service.
  return failureKinds().contains(messageType) || messageType.endsWith(QLatin1String("Error"));
}

}  // namespace tavisor
