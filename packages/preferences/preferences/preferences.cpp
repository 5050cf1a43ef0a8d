#include "preferences/preferences.h"

#include "preferences/preferences_file.h"

#include <files/saved_file.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <cmath>

namespace tavisor {

namespace {

Q_LOGGING_CATEGORY(lcPreferences, "tavisor.preferences")

using Values = PreferenceValues;

// Past this the file is not the program's own: it is set aside unread rather than parsed
// whole and rewritten at every change.
constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;

// Moves an unreadable file out of the way under a name not taken yet; gives that name, or
// none when it could not be moved.
std::optional<QString> setAside(const QString& path) {
  const QString base = path + QStringLiteral(".unreadable");
  QString aside = base;
  for (int n = 1; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n) {
    aside = base + QLatin1Char('.') + QString::number(n);
  }
  if (!QFile::rename(path, aside)) {
    qCWarning(lcPreferences).noquote()
        << "preferences file" << path << "is unreadable and could not be moved aside;"
        << "changes stay in memory";
    return std::nullopt;
  }
  qCWarning(lcPreferences).noquote()
      << "preferences file" << path << "is unreadable; kept as" << aside << "and starting empty";
  return aside;
}

QCoro::Task<bool> resultOf(Future<bool> write) {
  co_return co_await write;
}

QCoro::Task<bool> resultOf(bool value) {
  co_return value;
}

}  // namespace

QString Preferences::defaultPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/tavisor/preferences.json");
}

QCoro::Task<std::unique_ptr<Preferences>> Preferences::open(QString path) {
  Values values;
  bool writable = true;
  bool damaged = false;
  QString unreadableCopy;
  const QFileInfo info(path);
  // Copies a save killed half-way left behind.
  removeLeftoverCopies(path);
  if (info.exists() || info.isSymLink()) {
    std::optional<Values> decoded;
    const FileRead read = readFile(path, kMaxFileBytes);
    if (read.status == FileRead::Status::ok)
      decoded = decodePreferencesFile(read.bytes);
    if (decoded) {
      values = std::move(*decoded);
    } else {
      damaged = true;
      const auto aside = setAside(path);
      writable = aside.has_value();
      unreadableCopy = aside.value_or(QString());
    }
  }
  auto store = std::unique_ptr<Preferences>(new Preferences(path, std::move(values), writable));
  store->damaged_ = damaged;
  store->unreadableCopy_ = unreadableCopy;
  co_return store;
}

std::unique_ptr<Preferences> Preferences::inMemory(QMap<QString, PreferenceValue> initial) {
  for (auto it = initial.begin(); it != initial.end();) {
    const auto* number = std::get_if<double>(&it.value());
    it = number && !std::isfinite(*number) ? initial.erase(it) : std::next(it);
  }
  return std::unique_ptr<Preferences>(new Preferences(QString(), std::move(initial), true));
}

Preferences::Preferences(QString path, QMap<QString, PreferenceValue> values, bool writable)
    : path_(std::move(path)), values_(std::move(values)), writable_(writable) {}

Preferences::~Preferences() {
  // A write that was asked for still reaches the file.
  flush();
}

template <typename T>
std::optional<T> Preferences::getAs(const QString& key) const {
  const auto it = values_.constFind(key);
  if (it == values_.cend())
    return std::nullopt;
  if (const auto* value = std::get_if<T>(&it.value()))
    return *value;
  return std::nullopt;
}

std::optional<bool> Preferences::getBool(const QString& key) const {
  return getAs<bool>(key);
}

std::optional<qint64> Preferences::getInt(const QString& key) const {
  return getAs<qint64>(key);
}

std::optional<double> Preferences::getDouble(const QString& key) const {
  return getAs<double>(key);
}

std::optional<QString> Preferences::getString(const QString& key) const {
  return getAs<QString>(key);
}

std::optional<QStringList> Preferences::getStringList(const QString& key) const {
  return getAs<QStringList>(key);
}

std::optional<PreferenceValue> Preferences::get(const QString& key) const {
  const auto it = values_.constFind(key);
  if (it == values_.cend())
    return std::nullopt;
  return it.value();
}

QCoro::Task<bool> Preferences::setBool(const QString& key, bool value) {
  return set(key, PreferenceValue(value));
}

QCoro::Task<bool> Preferences::setInt(const QString& key, qint64 value) {
  return set(key, PreferenceValue(value));
}

QCoro::Task<bool> Preferences::setDouble(const QString& key, double value) {
  return set(key, PreferenceValue(value));
}

QCoro::Task<bool> Preferences::setString(const QString& key, const QString& value) {
  return set(key, PreferenceValue(value));
}

QCoro::Task<bool> Preferences::setStringList(const QString& key, const QStringList& value) {
  return set(key, PreferenceValue(value));
}

// Not coroutines: memory changes before the caller gets the task, whether or not it is
// ever awaited.
QCoro::Task<bool> Preferences::set(const QString& key, PreferenceValue value) {
  if (const auto* number = std::get_if<double>(&value); number && !std::isfinite(*number)) {
    qCWarning(lcPreferences).noquote() << "refused a value that is not a finite number for" << key;
    return resultOf(false);
  }
  values_.insert(key, std::move(value));
  return persist();
}

QCoro::Task<bool> Preferences::remove(const QString& key) {
  values_.remove(key);
  return persist();
}

QCoro::Task<bool> Preferences::clear() {
  values_.clear();
  return persist();
}

QCoro::Task<bool> Preferences::persist() {
  if (path_.isEmpty())
    return resultOf(true);
  if (!pendingWrite_) {
    pendingWrite_.emplace();
    QTimer::singleShot(0, this, &Preferences::flush);
  }
  return resultOf(pendingWrite_->future());
}

void Preferences::flush() {
  if (!pendingWrite_)
    return;
  Completer<bool> done = std::move(*pendingWrite_);
  pendingWrite_.reset();
  done.complete(writeFile());
}

bool Preferences::writeFile() const {
  if (!writable_)
    return false;
  QByteArray bytes;
  try {
    bytes = encodePreferencesFile(values_);
  } catch (const nlohmann::json::exception&) {
    qCWarning(lcPreferences) << "could not encode the preferences";
    return false;
  }
  const QString folder = QFileInfo(path_).absolutePath();
  if (!QDir().mkpath(folder)) {
    qCWarning(lcPreferences).noquote() << "could not create the preferences folder" << folder;
    return false;
  }
  // The store holds what was learned from dictated text (names among it): only the user
  // may read it, also when an older file was readable by others.
  if (const auto error = saveFile(path_, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    qCWarning(lcPreferences).noquote()
        << "could not write preferences to" << path_ << ":" << *error;
    return false;
  }
  return true;
}

}  // namespace tavisor
