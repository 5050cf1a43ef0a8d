#include "engine/engine_runner.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace tavisor {

EngineRunner::EngineRunner(QString name, QString entryPoint, QWidget* view, QObject* parent)
    : QObject(parent),
      name_(std::move(name)),
      nameUtf8_(name_.toUtf8()),
      entryPoint_(std::move(entryPoint)),
      view_(view),
      pair_(std::make_unique<MessengerPair>()) {}

EngineRunner::~EngineRunner() = default;

BinaryMessenger* EngineRunner::hostMessenger() const {
  return pair_->first();
}

QString EngineRunner::defaultLibraryPath() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libtavisor_app.so"));
}

bool EngineRunner::run(const QString& libraryPath) {
  library_ = std::make_unique<QLibrary>(libraryPath);
  // Symbols stay local to the library: both engines run the same copy, and nothing of it
  // leaks into the host's own namespace.
  library_->setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!library_->load()) {
    error_ = library_->errorString();
    return false;
  }
  auto entry =
      reinterpret_cast<TavisorEntryPoint>(library_->resolve(entryPoint_.toUtf8().constData()));
  if (!entry) {
    error_ = QStringLiteral("entry point %1 not found").arg(entryPoint_);
    return false;
  }
  context_.abiVersion = kEngineAbiVersion;
  context_.engineName = nameUtf8_.constData();
  context_.messenger = pair_->second();
  context_.view = view_.data();
  context_.startupOverrides = overrides_.isEmpty() ? nullptr : overrides_.constData();
  context_.desktopFacts = desktopFacts_.isEmpty() ? nullptr : desktopFacts_.constData();
  context_.desktopFactsSize = static_cast<int>(desktopFacts_.size());
  const int status = entry(&context_);
  if (status != 0) {
    error_ = QStringLiteral("entry point %1 failed with %2").arg(entryPoint_).arg(status);
    return false;
  }
  return true;
}

}  // namespace tavisor
