#pragma once

#include "channels/envelope.h"
#include "channels/failure.h"
#include "channels/messenger.h"

#include <qcoro/qcorotask.h>
#include <QCborValue>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

namespace tavisor {

// Named calls over a messenger. The caller side awaits one of four outcomes; the handler
// side answers every call it gets exactly once.
class MethodChannel {
 public:
  using AsyncHandler = std::function<QCoro::Task<MethodResponse>(MethodCall call)>;
  using SyncHandler = std::function<MethodResponse(MethodCall call)>;

  MethodChannel(BinaryMessenger* messenger, QString name);
  ~MethodChannel();
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const QString& name() const { return name_; }
  BinaryMessenger* messenger() const { return messenger_; }

  // The reply's value (null for an empty reply), or throws PlatformException for an error
  // reply, NotImplementedException, or MissingPluginException when nobody handles the
  // channel. A reply that cannot be decoded is an error with the code "malformed_reply".
  QCoro::Task<QCborValue> invokeMethod(QString method, QCborValue arguments = {}) const;

  // The same call without exceptions.
  QCoro::Task<MethodResult> callMethod(QString method, QCborValue arguments = {}) const;

  // Sends a call whose answer nobody wants (a relay): errors and a missing handler on the
  // other side go unnoticed.
  void invokeMethodNoReply(const QString& method, QCborValue arguments = {}) const;

  // Installs the handler of calls arriving on this side, replacing any. A handler that
  // throws PlatformException answers that error, NotImplementedException answers
  // not-implemented, and anything else answers the error "internal" and is logged by its
  // type; nothing reaches the event loop. A call that cannot be decoded is answered with
  // the error "malformed_call" without reaching the handler.
  void setMethodCallHandler(AsyncHandler handler);
  void setMethodCallHandler(SyncHandler handler);
  void setMethodCallHandler(std::nullptr_t);

  struct Handler;

 private:
  void install(std::shared_ptr<Handler> handler);

  QPointer<BinaryMessenger> messenger_;
  QString name_;
  bool installed_ = false;
};

}  // namespace tavisor
