// The sound-input module over QtMultimedia's QAudioSource and QMediaDevices, loaded by the
// application library on the first use of the microphone.
#include "platform/app/sound_input_module.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>

#include <memory>

namespace tavisor::sound_input {

namespace {

QList<Device> inputs() {
  QList<Device> devices;
  for (const QAudioDevice& device : QMediaDevices::audioInputs())
    devices.append({QString::fromUtf8(device.id()), device.description()});
  return devices;
}

class QtSource : public Source {
 public:
  ~QtSource() override { stop(); }

  QString start(const QString& deviceId, int sampleRate, int channels, Handlers handlers) override {
    QAudioDevice device;
    if (!deviceId.isEmpty()) {
      for (const QAudioDevice& candidate : QMediaDevices::audioInputs()) {
        if (QString::fromUtf8(candidate.id()) == deviceId) {
          device = candidate;
          break;
        }
      }
    }
    if (device.isNull())
      device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
      return QStringLiteral("no sound input");

    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);

    handlers_ = std::move(handlers);
    stopping_ = false;
    source_ = std::make_unique<QAudioSource>(device, format);
    QObject::connect(source_.get(), &QAudioSource::stateChanged, source_.get(),
                     [this](QAudio::State state) { onState(state); });
    io_ = source_->start();
    if (!io_ || source_->error() != QAudio::NoError) {
      stop();
      return QStringLiteral("sound input did not open");
    }
    QObject::connect(io_, &QIODevice::readyRead, source_.get(), [this] {
      if (stopping_ || !io_)
        return;
      const QByteArray bytes = io_->readAll();
      if (!bytes.isEmpty() && handlers_.onChunk)
        handlers_.onChunk(QByteArrayView(bytes));
    });
    return {};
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
    if (handlers.onStopped)
      handlers.onStopped(error == QAudio::OpenError || error == QAudio::IOError ||
                         error == QAudio::FatalError);
  }

  std::unique_ptr<QAudioSource> source_;
  QPointer<QIODevice> io_;
  Handlers handlers_;
  bool stopping_ = true;
};

Source* createSource() {
  return new QtSource();
}

const Module kModule{kVersion, &inputs, &createSource};

}  // namespace

}  // namespace tavisor::sound_input

extern "C" __attribute__((visibility("default"))) const tavisor::sound_input::Module*
tavisorSoundInput() {
  return &tavisor::sound_input::kModule;
}
