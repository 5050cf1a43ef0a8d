#include "platform/app/microphone_capture.h"

#include "core/logging.h"
#include "platform/app/sound_input_module.h"

#include <files/module_file.h>

#include <QLibrary>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

namespace tavisor {

AudioCapture::~AudioCapture() = default;

namespace {

const QString kTag = QStringLiteral("platform");

// Loaded once, on first use, and kept for the life of the process; none (with one
// warning) when it cannot be.
const sound_input::Module* soundInputModule() {
  static const sound_input::Module* const module = []() -> const sound_input::Module* {
    auto* library = new QLibrary(moduleFilePath(QLatin1String(sound_input::kFileName)));
    const auto entry =
        reinterpret_cast<sound_input::Entry>(library->resolve(sound_input::kEntryPoint));
    const sound_input::Module* found = entry ? entry() : nullptr;
    if (!found || found->version != sound_input::kVersion) {
      logWarn(kTag, QStringLiteral("no sound-input module: ") + library->errorString());
      delete library;
      return nullptr;
    }
    return found;
  }();
  return module;
}

class ModuleAudioCapture : public AudioCapture {
 public:
  ~ModuleAudioCapture() override { stop(); }

  QList<MicrophoneEntry> inputDevices() override {
    QList<MicrophoneEntry> entries;
    if (const auto* module = soundInputModule()) {
      for (const sound_input::Device& device : module->inputs())
        entries.append({device.id, device.description});
    }
    return entries;
  }

  void start(const AudioCaptureConfig& config, Handlers handlers) override {
    const auto* module = soundInputModule();
    if (!module)
      throw MicrophoneException(QStringLiteral("no sound input"));
    QString deviceId;
    if (config.deviceId) {
      const QList<sound_input::Device> devices = module->inputs();
      const bool present = std::any_of(devices.begin(), devices.end(), [&](const auto& device) {
        return device.id == *config.deviceId;
      });
      // An unplugged microphone should not keep the user from dictating.
      if (present)
        deviceId = *config.deviceId;
      else
        logWarn(kTag, QStringLiteral("chosen microphone missing; using the default input"));
    }
    source_.reset(module->createSource());
    sound_input::Source::Handlers bridged;
    bridged.onChunk = handlers.onChunk;
    bridged.onStopped = [handlers](bool failed) {
      if (failed && handlers.onError)
        handlers.onError(
            std::make_exception_ptr(MicrophoneException(QStringLiteral("sound input failed"))));
      if (handlers.onEnd)
        handlers.onEnd();
    };
    const QString failure =
        source_->start(deviceId, config.sampleRate, config.channels, std::move(bridged));
    if (!failure.isEmpty()) {
      source_.reset();
      throw MicrophoneException(failure);
    }
  }

  void stop() override {
    if (source_) {
      source_->stop();
      source_.reset();
    }
  }

 private:
  std::unique_ptr<sound_input::Source> source_;
};

}  // namespace

std::unique_ptr<AudioCapture> makeQtAudioCapture() {
  return std::make_unique<ModuleAudioCapture>();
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
