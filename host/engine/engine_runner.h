#pragma once

#include <channels/messenger.h>
#include <engine/engine_entry.h>

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tavisor {

// Runs the application library on one entry point: one messenger pair and one view per
// engine. The library keeps one end of the pair; the host speaks on the other.
class EngineRunner : public QObject {
  Q_OBJECT

 public:
  EngineRunner(QString name, QString entryPoint, QWidget* view, QObject* parent = nullptr);
  ~EngineRunner() override;

  // Loads the library (once per process, shared by both engines) and calls the entry
  // point. Returns false, with the reason in errorString(), when that is not possible.
  bool run(const QString& libraryPath);

  BinaryMessenger* hostMessenger() const;
  // The widget the engine will draw into, when it was not known at construction.
  void setView(QWidget* view) { view_ = view; }
  // Start-up overrides handed to the entry point (tests of the whole program only).
  void setStartupOverrides(QByteArray json) { overrides_ = std::move(json); }
  // What the desktop says of itself, CBOR-encoded, handed over with the entry point's call.
  void setDesktopFacts(QByteArray cbor) { desktopFacts_ = std::move(cbor); }
  const QString& name() const { return name_; }
  QString errorString() const { return error_; }

  // Where the program looks for the application library: next to itself.
  static QString defaultLibraryPath();

 private:
  QString name_;
  QByteArray nameUtf8_;
  QString entryPoint_;
  QPointer<QWidget> view_;
  std::unique_ptr<MessengerPair> pair_;
  std::unique_ptr<QLibrary> library_;
  TavisorEngineContext context_{};
  QString error_;
  QByteArray overrides_;
  QByteArray desktopFacts_;
};

}  // namespace tavisor
