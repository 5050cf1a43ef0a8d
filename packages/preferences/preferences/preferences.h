#pragma once

#include "preferences/preferences_file.h"

#include <async/completer.h>

#include <qcoro/qcorotask.h>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

namespace tavisor {

// The key-value store of small typed values under text keys, kept in one JSON file.
//
// Reads answer from memory at once. A write changes memory first, then the file is
// rewritten whole and atomically on a later turn of the event loop; writes made in the
// same turn share one rewrite, and rewrites happen in the order of the writes. The task of
// a write gives false when the file could not be written; the new value stays in memory
// and the next write tries again with everything.
class Preferences : public QObject {
  Q_OBJECT

 public:
  // The file under the user's configuration folder ($XDG_CONFIG_HOME/tavisor on Linux).
  static QString defaultPath();

  // Loads the file at `path`. A missing file gives an empty store. A file that cannot be
  // read or parsed, or is larger than 8 MiB, is renamed aside (".unreadable", then ".unreadable.1",
  // ...) and the store starts empty; it is never overwritten. Never fails.
  static QCoro::Task<std::unique_ptr<Preferences>> open(QString path = defaultPath());

  // A store that lives in memory only: for tests and for running without a disk.
  static std::unique_ptr<Preferences> inMemory(QMap<QString, PreferenceValue> initial = {});

  ~Preferences() override;

  // The file behind the store; empty for a store in memory.
  QString path() const { return path_; }
  // Whether the file could not be read when the store was opened: what it held is unknown,
  // so an absent value is no choice of the user's.
  bool startedFromUnreadableFile() const { return damaged_; }
  // Where that file was kept aside; empty when it was not (or could not be).
  QString unreadableCopy() const { return unreadableCopy_; }

  // A value of another type than asked for reads as none.
  std::optional<bool> getBool(const QString& key) const;
  std::optional<qint64> getInt(const QString& key) const;
  std::optional<double> getDouble(const QString& key) const;
  std::optional<QString> getString(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;
  std::optional<PreferenceValue> get(const QString& key) const;

  bool containsKey(const QString& key) const { return values_.contains(key); }
  QStringList keys() const { return values_.keys(); }

  QCoro::Task<bool> setBool(const QString& key, bool value);
  QCoro::Task<bool> setInt(const QString& key, qint64 value);
  // NaN and the infinities have no place in the file: they are refused (false) and
  // change nothing.
  QCoro::Task<bool> setDouble(const QString& key, double value);
  QCoro::Task<bool> setString(const QString& key, const QString& value);
  QCoro::Task<bool> setStringList(const QString& key, const QStringList& value);
  QCoro::Task<bool> set(const QString& key, PreferenceValue value);
  QCoro::Task<bool> remove(const QString& key);
  QCoro::Task<bool> clear();

 private:
  Preferences(QString path, QMap<QString, PreferenceValue> values, bool writable);

  template <typename T>
  std::optional<T> getAs(const QString& key) const;

  QCoro::Task<bool> persist();
  void flush();
  bool writeFile() const;

  QString path_;
  QMap<QString, PreferenceValue> values_;
  std::optional<Completer<bool>> pendingWrite_;
  // False when an unreadable file could not be moved aside: writing would destroy it.
  bool writable_ = true;
  bool damaged_ = false;
  QString unreadableCopy_;
};

}  // namespace tavisor
