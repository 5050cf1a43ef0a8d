#include "platform/app/microphone_capture.h"

#include "core/logging.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

namespace tavisor {

AudioCapture::~AudioCapture() = default;

namespace {

const QString kTag = QStringLiteral("platform");

class QtAudioCapture : public AudioCapture {
 public:
  ~QtAudioCapture() override { stop(); }

  QList<MicrophoneEntry> inputDevices() override {
    QList<MicrophoneEntry> entries;
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
      entries.append({QString::fromUtf8(device.id()), device.description()});
    return entries;
  }

  void start(const AudioCaptureConfig& config, Handlers handlers) override {
    QAudioDevice device;
    if (config.deviceId) {
      for (const QAudioDevice& candidate : QMediaDevices::audioInputs()) {
        if (QString::fromUtf8(candidate.id()) == *config.deviceId) {
          device = candidate;
          break;
        }
      }
      // An unplugged microphone should not keep the user from dictating.
      if (device.isNull())
        logWarn(kTag, QStringLiteral("chosen microphone missing; using the default input"));
    }
    if (device.isNull())
      device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
      throw MicrophoneException(QStringLiteral("no sound input"));

    QAudioFormat format;
    format.setSampleRate(config.sampleRate);
    format.setChannelCount(config.channels);
    format.setSampleFormat(QAudioFormat::Int16);

    handlers_ = std::move(handlers);
    stopping_ = false;
    source_ = std::make_unique<QAudioSource>(device, format);
    QObject::connect(source_.get(), &QAudioSource::stateChanged, source_.get(),
                     [this](QAudio::State state) { onState(state); });
    io_ = source_->start();
    if (!io_ || source_->error() != QAudio::NoError) {
      stop();
      throw MicrophoneException(QStringLiteral("sound input did not open"));
    }
    QObject::connect(io_, &QIODevice::readyRead, source_.get(), [this] {
      if (stopping_ || !io_)
        return;
      const QByteArray bytes = io_->readAll();
      if (!bytes.isEmpty() && handlers_.onChunk)
        handlers_.onChunk(QByteArrayView(bytes));
    });
  }

  void stop() override {
    stopping_ = true;
    handlers_ = {};
    if (source_) {
      source_->stop();
      source_.reset();
    }
    io_ = nullptr;
  }

 private:
  void onState(QAudio::State state) {
    if (stopping_ || state != QAudio::StoppedState)
      return;
    const QAudio::Error error = source_ ? source_->error() : QAudio::NoError;
    // Stopped without being asked: the device went away or failed.
    auto handlers = handlers_;
    stopping_ = true;
    if (error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError) {
      if (handlers.onError)
        handlers.onError(
            std::make_exception_ptr(MicrophoneException(QStringLiteral("sound input failed"))));
    }
    if (handlers.onEnd)
      handlers.onEnd();
  }

  std::unique_ptr<QAudioSource> source_;
  QPointer<QIODevice> io_;
  Handlers handlers_;
  bool stopping_ = true;
};

}  // namespace

std::unique_ptr<AudioCapture> makeQtAudioCapture() {
  return std::make_unique<QtAudioCapture>();
}

void Pcm16Framer::push(QByteArrayView chunk, const std::function<void(AudioFrame)>& deliver) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
  qsizetype size = chunk.size();
  if (size == 0)
    return;
  pending_.reserve(pending_.size() + static_cast<std::size_t>(size / 2 + 1));
  if (carry_) {
    // Little-endian: the carried byte is the low half of the sample.
    const auto value = static_cast<std::uint16_t>(*carry_ | (bytes[0] << 8));
    pending_.push_back(static_cast<qint16>(value));
    carry_.reset();
    ++bytes;
    --size;
  }
  const qsizetype whole = size / 2;
  if (whole > 0) {
    const std::size_t at = pending_.size();
    pending_.resize(at + static_cast<std::size_t>(whole));
    qFromLittleEndian<qint16>(bytes, whole, pending_.data() + at);
  }
  if (size % 2 != 0)
    carry_ = bytes[size - 1];
  if (pending_.size() >= minSamples_ && deliver)
    deliver(std::exchange(pending_, {}));
}

std::optional<AudioFrame> Pcm16Framer::finish() {
  carry_.reset();
  if (pending_.empty())
    return std::nullopt;
  return std::exchange(pending_, {});
}

MicrophoneFrameSession::MicrophoneFrameSession(AudioCaptureFactory factory,
                                               std::optional<QString> deviceId,
                                               std::size_t minSamples)
    : factory_(std::move(factory)), deviceId_(std::move(deviceId)), framer_(minSamples) {}

MicrophoneFrameSession::~MicrophoneFrameSession() {
  if (capture_)
    capture_->stop();
}

void MicrophoneFrameSession::arm(std::function<void()> onFinished) {
  onFinished_ = std::move(onFinished);
  std::weak_ptr<MicrophoneFrameSession> weak = weak_from_this();
  controller_.setOnListen([weak] {
    if (auto self = weak.lock())
      self->onListen();
  });
  controller_.setOnCancel([weak] {
    if (auto self = weak.lock())
      self->onCancel();
  });
}

void MicrophoneFrameSession::onListen() {
  if (capture_ || controller_.isClosed())
    return;
  std::weak_ptr<MicrophoneFrameSession> weak = weak_from_this();
  AudioCapture::Handlers handlers;
  handlers.onChunk = [weak](QByteArrayView chunk) {
    auto self = weak.lock();
    if (!self)
      return;
    self->framer_.push(chunk, [&self](AudioFrame frame) { self->controller_.add(frame); });
  };
  handlers.onError = [weak](std::exception_ptr error) {
    if (auto self = weak.lock())
      self->controller_.addError(error);
  };
  handlers.onEnd = [weak] {
    auto self = weak.lock();
    if (!self)
      return;
    if (auto rest = self->framer_.finish())
      self->controller_.add(*rest);
    self->releaseCapture();
    self->controller_.close();
    if (self->onFinished_)
      self->onFinished_();
  };

  AudioCaptureConfig config;
  config.deviceId = deviceId_;
  try {
    capture_ = factory_ ? factory_() : nullptr;
    if (!capture_)
      throw MicrophoneException(QStringLiteral("no sound input"));
    capture_->start(config, std::move(handlers));
  } catch (...) {
    const auto error = std::current_exception();
    logWarn(kTag, QStringLiteral("microphone did not start: ") + typeNameOf(error));
    releaseCapture();
    controller_.addError(error);
  }
}

void MicrophoneFrameSession::onCancel() {
  releaseCapture();
  framer_.finish();
  controller_.close();
  if (onFinished_)
    onFinished_();
}

void MicrophoneFrameSession::releaseCapture() {
  if (!capture_)
    return;
  capture_->stop();
  // The capture may be the caller of this very callback: dispose of it on a later turn.
  std::shared_ptr<AudioCapture> doomed(std::move(capture_));
  QTimer::singleShot(0, [doomed] {});
}

}  // namespace tavisor
