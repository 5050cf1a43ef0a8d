#include "platform/app/wav_file_capture.h"

#include <QFileInfo>

#include <QFile>
#include <QtEndian>

namespace tavisor {

namespace {

quint32 le32(const QByteArray& bytes, qsizetype at) {
  return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 le16(const QByteArray& bytes, qsizetype at) {
  return qFromLittleEndian<quint16>(bytes.constData() + at);
}

}  // namespace

WavFileCapture::WavFileCapture(QString path, std::chrono::milliseconds chunk)
    : path_(std::move(path)), chunk_(chunk) {}

WavFileCapture::~WavFileCapture() = default;

QList<MicrophoneEntry> WavFileCapture::inputDevices() {
  // The file is the one input there is, and it can always be opened.
  return {MicrophoneEntry{QStringLiteral("wav"), QFileInfo(path_).fileName()}};
}

std::optional<QByteArray> WavFileCapture::readPcm(const QByteArray& file) {
  if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
    return std::nullopt;
  bool formatOk = false;
  qsizetype at = 12;
  while (at + 8 <= file.size()) {
    const QByteArray id = file.mid(at, 4);
    const qsizetype size = le32(file, at + 4);
    const qsizetype body = at + 8;
    if (size < 0 || body + size > file.size())
      return std::nullopt;
    if (id == "fmt " && size >= 16) {
      formatOk = le16(file, body) == 1 && le16(file, body + 2) == 1 &&
                 le32(file, body + 4) == 16000 && le16(file, body + 14) == 16;
    } else if (id == "data") {
      if (!formatOk)
        return std::nullopt;
      return file.mid(body, size);
    }
    at = body + size + (size % 2);
  }
  return std::nullopt;
}

void WavFileCapture::start(const AudioCaptureConfig&, Handlers handlers) {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly))
    throw MicrophoneException(QStringLiteral("the sound file cannot be read"));
  const std::optional<QByteArray> pcm = readPcm(file.readAll());
  if (!pcm)
    throw MicrophoneException(QStringLiteral("the sound file is not 16 kHz mono 16-bit PCM"));
  const qsizetype chunkBytes = 16000 * 2 * chunk_.count() / 1000;
  timer_ = std::make_unique<QTimer>();
  auto offset = std::make_shared<qsizetype>(0);
  QObject::connect(timer_.get(), &QTimer::timeout, [pcm = *pcm, chunkBytes, offset, handlers] {
    QByteArray chunk = pcm.mid(*offset, chunkBytes);
    *offset += chunk.size();
    chunk.append(QByteArray(chunkBytes - chunk.size(), '\0'));
    if (handlers.onChunk)
      handlers.onChunk(chunk);
  });
  timer_->start(chunk_);
}

void WavFileCapture::stop() {
  timer_.reset();
}

}  // namespace tavisor
