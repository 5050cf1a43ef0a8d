/*
 * Reads, writes and deletes one text item of the Secret Service through coroutines that wait on
 * D-Bus calls. An entry point registers the bus types, finds the item or its collection, unlocks
 * it where needed and, for reading and writing, opens a session whose object turns text into a
 * Secret and back. Calls go through ask(), which throws on an error answer, except for the
 * encrypted OpenSession, which looks at the answer itself. Where the service hands back a prompt,
 * prompted() shows it and waits for its signal before the operation goes on.
 */
#include "secure_storage/secret_service_item.h"

#include "secure_storage/secret_transfer.h"
#include "secure_storage/secure_store.h"

#include <async/completer.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMap>
#include <QObject>

#include <memory>
#include <utility>

namespace tavisor::secret_service::wire {

// A secret as the service hands it over, "(oayays)": in the "plain" session its value is the
// item's bytes as they are.
struct Secret {
  QDBusObjectPath session;
  // Empty in the plain session; in an encrypted one, the initialisation vector the value was
  // enciphered with.
  QByteArray parameters;
  QByteArray value;
  QString contentType;
};

// QtDBus takes the type's signature from what is streamed here, so the order and types of the
// fields are part of the protocol. The reading operator below must keep the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret) {
  argument.beginStructure();
  argument << secret.session << secret.parameters << secret.value << secret.contentType;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
  argument.beginStructure();
  argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
  argument.endStructure();
  return argument;
}

using Attributes = QMap<QString, QString>;

// Hears a prompt's "Completed" signal.
class PromptWatch : public QObject {
  Q_OBJECT

 public:
  struct Outcome {
    bool dismissed = false;
    QVariant result;
  };

  explicit PromptWatch(Completer<Outcome> outcome) : outcome_(std::move(outcome)) {}

 public slots:
  // The signal wraps its result in a variant. It is unwrapped here, so that prompted() gives back
  // the bare value: a list of paths after Unlock, a single path after a call that makes an object.
  void completed(bool dismissed, const QDBusVariant& result) {
    outcome_.complete(Outcome{dismissed, result.variant()});
  }

 private:
  Completer<Outcome> outcome_;
};

}  // namespace tavisor::secret_service::wire

// The macro has to stand at global scope and name the type from there, which is why Secret lives
// in a named namespace and not in the anonymous one below. QVariant::fromValue needs it to put a
// Secret into a call.
Q_DECLARE_METATYPE(tavisor::secret_service::wire::Secret)

namespace tavisor::secret_service {

namespace {

using wire::Attributes;
using wire::PromptWatch;
using wire::Secret;

const QString kName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kSessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
// The object path that stands for none: no prompt, no collection.
const QString kNone = QStringLiteral("/");
// A call's own limit, far beyond any the caller sets: the caller decides how long to wait,
// and a keychain that is slow (unlocking, starting) is not failed early.
constexpr int kCallLimitMs = 10 * 60 * 1000;

// Must run before a message carries one of these types, as QtDBus cannot marshal a custom type it
// does not know. The three entry points therefore call it first; the static makes later calls cost
// nothing.
void registerTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<Secret>();
    qDBusRegisterMetaType<Attributes>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    return true;
  }();
  (void)registered;
}

// Sorts a D-Bus error into the codes callers act on. The message keeps the bus's error name,
// followed by its text if there is one, as in "org.freedesktop.DBus.Error.NoReply: no answer".
SecureStorageException failureOf(const QDBusMessage& answer) {
  const QString name = answer.errorName();
  const QString message =
      answer.errorMessage().isEmpty() ? name : name + QStringLiteral(": ") + answer.errorMessage();
  // These mean that there was nobody to ask: no owner of the name, nothing to start under it, or
  // no bus connection.
  static const QStringList absent = {QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
                                     QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
                                     QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
                                     QStringLiteral("org.freedesktop.DBus.Error.Disconnected")};
  if (absent.contains(name))
    return SecureStorageException(QStringLiteral("NoBackendAvailable"), message);
  if (name == QLatin1String("org.freedesktop.Secret.Error.IsLocked"))
    return SecureStorageException(QStringLiteral("AccessDenied"), message);
  // readItem() and removeItem() look for this code to tell an item that has vanished from a real
  // failure.
  if (name == QLatin1String("org.freedesktop.Secret.Error.NoSuchObject"))
    return SecureStorageException(QStringLiteral("EntryNotFound"), message);
  return SecureStorageException(QStringLiteral("OtherError"), message);
}

// Completes with whatever message comes back, an error answer included, and does not throw for it;
// the caller has to look at the type.
Future<QDBusMessage> answerTo(const QDBusMessage& call) {
  Completer<QDBusMessage> answer;
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kCallLimitMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                   [answer](QDBusPendingCallWatcher* done) mutable {
                     answer.complete(done->reply());
                     // The watcher has no parent and is still emitting its signal here, so it is
                     // deleted later from the event loop and not on the spot.
                     done->deleteLater();
                   });
  return answer.future();
}

// The D-Bus signature of the call follows from the types inside the arguments, so a caller wraps a
// value exactly as the method expects it, for example in a QDBusVariant where a variant is due.
QDBusMessage callOf(const QString& path, const QString& interface, const QString& method,
                    const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(kName, path, interface, method);
  call.setArguments(arguments);
  return call;
}

// Calls a method of the service; an error answer becomes its SecureStorageException.
QCoro::Task<QDBusMessage> ask(QString path, QString interface, QString method,
                              QVariantList arguments = {}) {
  const QDBusMessage answer = co_await answerTo(callOf(path, interface, method, arguments));
  if (answer.type() != QDBusMessage::ReplyMessage)
    throw failureOf(answer);
  co_return answer;
}

// An argument missing from an answer arrives as an invalid QVariant and becomes an empty path,
// which isNone() treats like "/". A short answer thus reads as "nothing here".
QDBusObjectPath pathIn(const QVariant& value) {
  return qdbus_cast<QDBusObjectPath>(value);
}

QList<QDBusObjectPath> pathsIn(const QVariant& value) {
  return qdbus_cast<QList<QDBusObjectPath>>(value);
}

bool isNone(const QDBusObjectPath& path) {
  return path.path().isEmpty() || path.path() == kNone;
}

// Shows the keychain's prompt and gives its result; a dismissed prompt fails. Only the
// service that handed out the prompt (its unique name on the bus) is heard.
QCoro::Task<QVariant> prompted(QString sender, QDBusObjectPath prompt) {
  Completer<PromptWatch::Outcome> outcome;
  // Lives in the coroutine's frame until the prompt is done; destroying it also ends the
  // subscription made below.
  auto watch = std::make_unique<PromptWatch>(outcome);
  // Subscribed before the prompt is shown: a prompt that completes at once could otherwise send
  // its signal before anyone listens, and the wait below would not end.
  if (!QDBusConnection::sessionBus().connect(sender, prompt.path(), kPromptInterface,
                                             QStringLiteral("Completed"), watch.get(),
                                             SLOT(completed(bool, QDBusVariant)))) {
    throw SecureStorageException(QStringLiteral("OtherError"),
                                 QStringLiteral("could not hear the keychain's prompt"));
  }
  // The answer to this call does not carry the user's decision. That comes with the signal awaited
  // next, for which no limit is set here.
  co_await ask(prompt.path(), kPromptInterface, QStringLiteral("Prompt"), {QString()});
  const PromptWatch::Outcome done = co_await outcome.future();
  if (done.dismissed) {
    throw SecureStorageException(QStringLiteral("AccessDeniedByUser"),
                                 QStringLiteral("the keychain's prompt was dismissed"));
  }
  co_return done.result;
}

// What of `objects` is unlocked once the service has unlocked what it can, through its
// prompt where it needs one.
QCoro::Task<QList<QDBusObjectPath>> unlocked(QList<QDBusObjectPath> objects) {
  const QDBusMessage answer = co_await ask(
      kServicePath, kServiceInterface, QStringLiteral("Unlock"), {QVariant::fromValue(objects)});
  // The answer has two parts: what is open already and a prompt for the rest. If A is open and B
  // needs the user, the list starts as [A], the prompt's result adds [B], and the caller gets
  // both.
  QList<QDBusObjectPath> open = pathsIn(answer.arguments().value(0));
  const QDBusObjectPath prompt = pathIn(answer.arguments().value(1));
  if (!isNone(prompt))
    open += pathsIn(co_await prompted(answer.service(), prompt));
  co_return open;
}

// Demands all of the objects: if two were asked for and one is missing from the opened list, the
// whole step fails, even though the other is now unlocked.
QCoro::Task<void> unlockEach(QList<QDBusObjectPath> objects) {
  const QList<QDBusObjectPath> open = co_await unlocked(objects);
  for (const QDBusObjectPath& object : objects) {
    if (!open.contains(object)) {
      throw SecureStorageException(QStringLiteral("AccessDenied"),
                                   QStringLiteral("the keychain stayed locked"));
    }
  }
}

// What a call that makes an object answered: the object, or the prompt that makes it; an
// answer with neither fails with `failure`.
QCoro::Task<QDBusObjectPath> madeBy(QDBusMessage answer, QString failure) {
  // CreateItem and CreateCollection answer alike: the object first, the prompt second. The prompt
  // is followed only when no object came, and a dismissed one leaves as prompted()'s own
  // exception, not as `failure`.
  QDBusObjectPath made = pathIn(answer.arguments().value(0));
  const QDBusObjectPath prompt = pathIn(answer.arguments().value(1));
  if (isNone(made) && !isNone(prompt))
    made = pathIn(co_await prompted(answer.service(), prompt));
  if (isNone(made))
    throw SecureStorageException(QStringLiteral("OtherError"), failure);
  co_return made;
}

// A session with the service, closed when it goes. Secrets travel encrypted where the
// service offers that (every Secret Service of a desktop does); in the clear ("plain") only
// with a service that offers nothing else, as the keychain library's client also does.
class Session {
 public:
  explicit Session(QDBusObjectPath path) : path_(std::move(path)) {}
  // The destructor closes the session at the service, so a copy would close it while the other is
  // still in use.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (isNone(path_))
      return;
    // Sent without waiting for an answer, since a destructor cannot await one. Auto-start is off
    // because a service that has gone took its sessions with it, and starting it just to close one
    // would be pointless.
    QDBusMessage close = callOf(path_.path(), kSessionInterface, QStringLiteral("Close"), {});
    close.setAutoStartService(false);
    QDBusConnection::sessionBus().send(close);
  }

  // The Secret carries this session's path, by which the service knows how to read the value, so
  // it has to be sent while the session is still open.
  Secret secretOf(const QString& text) const {
    const QByteArray plain = text.toUtf8();
    if (!transfer_)
      return Secret{path_, {}, plain, QStringLiteral("text/plain")};
    const std::optional<SecretTransfer::Sealed> sealed = transfer_->seal(plain);
    if (!sealed) {
      throw SecureStorageException(QStringLiteral("OtherError"),
                                   QStringLiteral("could not encrypt the item for the keychain"));
    }
    return Secret{path_, sealed->iv, sealed->ciphertext, QStringLiteral("text/plain")};
  }

  // Takes a secret that was fetched for this very session; one from another session was enciphered
  // with a different key.
  QString textOf(const Secret& secret) const {
    if (!transfer_)
      return QString::fromUtf8(secret.value);
    const std::optional<QByteArray> plain = transfer_->open(secret.parameters, secret.value);
    if (!plain) {
      throw SecureStorageException(QStringLiteral("OtherError"),
                                   QStringLiteral("could not decrypt the keychain's answer"));
    }
    return QString::fromUtf8(*plain);
  }

  // Finishes the exchange the session was opened with; false when its key is unusable.
  bool keyWith(SecretTransfer transfer, const QByteArray& servicePublicKey) {
    if (!transfer.complete(servicePublicKey))
      return false;
    // Stored only after the key is derived, so that a transfer_ with a value can be used. While it
    // is empty, secretOf() and textOf() handle the value as plain UTF-8, so a session for which
    // this method returned false must be dropped.
    transfer_ = std::move(transfer);
    return true;
  }

  const QDBusObjectPath& path() const { return path_; }

 private:
  QDBusObjectPath path_;
  std::optional<SecretTransfer> transfer_;
};

QCoro::Task<std::unique_ptr<Session>> openSession() {
  // An exchange whose shared value cannot be used is dropped for a fresh one; a few in a row
  // are vanishingly unlikely.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::optional<SecretTransfer> transfer = SecretTransfer::begin();
    if (!transfer)
      break;
    // Uses answerTo() and not ask(), which would turn NotSupported into a general "OtherError"
    // exception before it could be told apart below.
    const QDBusMessage answer =
        co_await answerTo(callOf(kServicePath, kServiceInterface, QStringLiteral("OpenSession"),
                                 {QString::fromLatin1(SecretTransfer::kAlgorithm),
                                  QVariant::fromValue(QDBusVariant(transfer->publicKey()))}));
    if (answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.NotSupported"))
      break;
    if (answer.type() != QDBusMessage::ReplyMessage)
      throw failureOf(answer);
    // The answer holds the service's public key first and the session's path second. The Session
    // is made before the key is checked, so that a rejected attempt still closes what the service
    // opened.
    auto session = std::make_unique<Session>(pathIn(answer.arguments().value(1)));
    const QByteArray theirs =
        qdbus_cast<QByteArray>(qdbus_cast<QDBusVariant>(answer.arguments().value(0)).variant());
    if (session->keyWith(std::move(*transfer), theirs))
      co_return session;
  }
  // No key is set on this session, so its values pass as they are. The first part of the answer
  // has no use here; the path is again the second.
  const QDBusMessage answer =
      co_await ask(kServicePath, kServiceInterface, QStringLiteral("OpenSession"),
                   {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
  co_return std::make_unique<Session>(pathIn(answer.arguments().value(1)));
}

struct Found {
  QList<QDBusObjectPath> unlocked;
  QList<QDBusObjectPath> locked;
};

// The service matches items that have at least the given attributes, so the schema that
// writeItem() adds does not keep an item from being found here.
QCoro::Task<Found> search(Attributes attributes) {
  const QDBusMessage answer =
      co_await ask(kServicePath, kServiceInterface, QStringLiteral("SearchItems"),
                   {QVariant::fromValue(attributes)});
  co_return Found{pathsIn(answer.arguments().value(0)), pathsIn(answer.arguments().value(1))};
}

// The keychain library's attributes for an item: with the type when reading or writing its
// text, without when deleting, as the library deletes.
Attributes attributesOf(const QString& service, const QString& key, bool typed) {
  // For the service "mail" and the key "token" this gives user=token and server=mail. Leaving out
  // the type widens the match to items of that pair stored with another type.
  Attributes attributes{{QStringLiteral("user"), key}, {QStringLiteral("server"), service}};
  if (typed)
    attributes.insert(QStringLiteral("type"), QStringLiteral("plaintext"));
  return attributes;
}

// The default collection, made (through the keychain's prompt) where there is none yet.
QCoro::Task<QDBusObjectPath> defaultCollection() {
  const QDBusMessage alias = co_await ask(kServicePath, kServiceInterface,
                                          QStringLiteral("ReadAlias"), {QStringLiteral("default")});
  const QDBusObjectPath collection = pathIn(alias.arguments().value(0));
  if (!isNone(collection))
    co_return collection;
  const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Collection.Label"),
                                QStringLiteral("Default keyring")}};
  // The second argument gives the new collection the alias "default", so the next ReadAlias finds
  // it and no second one is made.
  const QDBusMessage made =
      co_await ask(kServicePath, kServiceInterface, QStringLiteral("CreateCollection"),
                   {properties, QStringLiteral("default")});
  co_return co_await madeBy(made, QStringLiteral("the keychain made no collection to keep it in"));
}

}  // namespace

QCoro::Task<std::optional<QString>> readItem(QString service, QString key) {
  registerTypes();
  const Found found = co_await search(attributesOf(service, key, true));
  QList<QDBusObjectPath> items = found.unlocked;
  // An item that is open already is preferred, which spares the user a prompt. If all are locked,
  // just the first is unlocked, as just one is read.
  if (items.isEmpty() && !found.locked.isEmpty()) {
    const QList<QDBusObjectPath> one{found.locked.first()};
    co_await unlockEach(one);
    items = one;
  }
  if (items.isEmpty())
    co_return std::nullopt;
  // Has to outlive the decoding below, because it holds the key that textOf() needs; it closes on
  // leaving the function, by return or exception.
  const std::unique_ptr<Session> session = co_await openSession();
  try {
    const QDBusMessage answer =
        co_await ask(items.first().path(), kItemInterface, QStringLiteral("GetSecret"),
                     {QVariant::fromValue(session->path())});
    co_return session->textOf(qdbus_cast<Secret>(answer.arguments().value(0)));
  } catch (const SecureStorageException& error) {
    // Deleted since it was found.
    if (error.code() != QLatin1String("EntryNotFound"))
      throw;
  }
  co_return std::nullopt;
}

QCoro::Task<void> writeItem(QString service, QString key, QString text) {
  registerTypes();
  const QDBusObjectPath collection = co_await defaultCollection();
  // Comes before CreateItem, which a locked collection would refuse.
  co_await unlockEach({collection});
  const std::unique_ptr<Session> session = co_await openSession();
  Attributes attributes = attributesOf(service, key, true);
  // Added for writing alone; attributesOf() leaves it out, so searches do not depend on it.
  attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
  const QVariantMap properties{
      {QStringLiteral("org.freedesktop.Secret.Item.Label"), key + QLatin1Char('@') + service},
      {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)}};
  const Secret secret = session->secretOf(text);
  // The final true asks the service to replace an item with the same attributes instead of adding
  // another beside it.
  const QDBusMessage answer =
      co_await ask(collection.path(), kCollectionInterface, QStringLiteral("CreateItem"),
                   {properties, QVariant::fromValue(secret), true});
  // The new item's path is not needed, but the call still matters: it runs a prompt if there is
  // one and fails if no item came of it.
  co_await madeBy(answer, QStringLiteral("the keychain did not keep the item"));
}

QCoro::Task<void> removeItem(QString service, QString key) {
  registerTypes();
  const Found found = co_await search(attributesOf(service, key, false));
  // Unlocks all locked matches in one call, before the first deletion: if one stays locked, the
  // exception leaves every item in place.
  if (!found.locked.isEmpty())
    co_await unlockEach(found.locked);
  for (const QDBusObjectPath& item : found.unlocked + found.locked) {
    // Caught per item, so that one already gone does not keep the rest from being deleted. Another
    // failure ends the loop, with the earlier items already deleted.
    try {
      const QDBusMessage answer =
          co_await ask(item.path(), kItemInterface, QStringLiteral("Delete"));
      // Delete makes no object, so here the prompt is the first argument and not the second.
      const QDBusObjectPath prompt = pathIn(answer.arguments().value(0));
      if (!isNone(prompt))
        co_await prompted(answer.service(), prompt);
    } catch (const SecureStorageException& error) {
      // Gone already is what was asked for.
      if (error.code() != QLatin1String("EntryNotFound"))
        throw;
    }
  }
}

}  // namespace tavisor::secret_service

#include "secret_service_item.moc"
