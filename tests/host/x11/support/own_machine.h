#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

// The machine as an X11 test sees it, all of the test's own and made afresh for each run: a
// home, the data folders, and a PATH that holds only the programs the tests start (linked
// in from where this machine keeps them, each with the desktop entries that start it, which
// is the list of applications and terminals the program under test can find). Installing
// another calculator, editor or terminal here changes nothing the tests see.
//
// The data folders other than applications/ (icons, themes, schemas and the like) are this
// machine's own, so that the programs started look as they always do.
class OwnMachine {
 public:
  // What every X11 test starts, by name. xkbcomp is what setxkbmap runs; sh, stty and cat
  // run inside xterm.
  static QStringList commonPrograms() {
    return {QStringLiteral("sh"),        QStringLiteral("cat"),
            QStringLiteral("stty"),      QStringLiteral("grep"),
            QStringLiteral("xprop"),     QStringLiteral("xterm"),
            QStringLiteral("wish"),      QStringLiteral("xclip"),
            QStringLiteral("setxkbmap"), QStringLiteral("xkbcomp"),
            QStringLiteral("xcompmgr"),  QStringLiteral("desktop-file-validate"),
            QStringLiteral("galculator")};
  }

  // Makes the folders and moves this process's environment onto them; its children, the
  // program under test among them, inherit it. False, with the reason, when it cannot.
  bool make(QString* why) {
    systemPath_ = qEnvironmentVariable("PATH");
    systemDataDirs_ = qEnvironmentVariable("XDG_DATA_DIRS");
    if (systemDataDirs_.isEmpty())
      systemDataDirs_ = QStringLiteral("/usr/local/share:/usr/share");
    if (!root_.isValid())
      return fail(why, QStringLiteral("no temporary folder"));
    for (const QString& dir : {home(), bin(), applications(), runtime(), configDirs()}) {
      if (!QDir().mkpath(dir))
        return fail(why, QStringLiteral("cannot make ") + dir);
    }
    // Qt wants the runtime folder to be the user's alone.
    QFile::setPermissions(runtime(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const QString& name :
         {QStringLiteral("icons"), QStringLiteral("themes"), QStringLiteral("glib-2.0"),
          QStringLiteral("mime"), QStringLiteral("pixmaps"), QStringLiteral("sounds")}) {
      const QString found = firstSystemData(name);
      if (!found.isEmpty())
        QFile::link(found, data() + u'/' + name);
    }
    for (const QString& program : commonPrograms())
      link(program);
    const auto set = [](const char* name, const QString& value) {
      ::setenv(name, QFile::encodeName(value).constData(), 1);
    };
    set("PATH", bin());
    set("HOME", home());
    set("XDG_CONFIG_HOME", home() + QStringLiteral("/.config"));
    set("XDG_DATA_HOME", home() + QStringLiteral("/.local/share"));
    set("XDG_CACHE_HOME", home() + QStringLiteral("/.cache"));
    set("XDG_STATE_HOME", home() + QStringLiteral("/.local/state"));
    set("XDG_RUNTIME_DIR", runtime());
    set("XDG_DATA_DIRS", data());
    set("XDG_CONFIG_DIRS", configDirs());
    return true;
  }

  // Links `program`, found on this machine's PATH, into the test's PATH, and copies the
  // desktop entries that start it into the test's applications folder. False when this
  // machine has no such program.
  bool link(const QString& program) {
    const QString found = QStandardPaths::findExecutable(program, systemPath_.split(u':'));
    if (found.isEmpty())
      return false;
    QFile::link(found, bin() + u'/' + program);
    for (const QString& entry : systemEntriesStarting(program))
      QFile::copy(entry, applications() + u'/' + QFileInfo(entry).fileName());
    return true;
  }

  // Writes a desktop entry of the test's own.
  bool addDesktopEntry(const QString& id, const QByteArray& text) {
    QFile file(applications() + u'/' + id + QStringLiteral(".desktop"));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
  }

  QString home() const { return root_.filePath(QStringLiteral("home")); }
  QString bin() const { return root_.filePath(QStringLiteral("bin")); }
  QString data() const { return root_.filePath(QStringLiteral("share")); }
  QString applications() const { return data() + QStringLiteral("/applications"); }
  // This machine's own PATH, from before the test's took its place.
  QString systemPath() const { return systemPath_; }

 private:
  QString runtime() const { return root_.filePath(QStringLiteral("run")); }
  QString configDirs() const { return root_.filePath(QStringLiteral("etc/xdg")); }

  QString firstSystemData(const QString& name) const {
    for (const QString& dir : systemDataDirs_.split(u':', Qt::SkipEmptyParts)) {
      const QString path = QDir(dir).filePath(name);
      if (QFileInfo(path).isDir())
        return path;
    }
    return {};
  }

  // This machine's desktop entries whose Exec or TryExec names `program`.
  QStringList systemEntriesStarting(const QString& program) const {
    QStringList entries;
    for (const QString& dir : systemDataDirs_.split(u':', Qt::SkipEmptyParts)) {
      QDirIterator it(QDir(dir).filePath(QStringLiteral("applications")),
                      {QStringLiteral("*.desktop")}, QDir::Files);
      while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
          continue;
        for (const QByteArray& raw : file.readAll().split('\n')) {
          const QByteArray line = raw.trimmed();
          if (!line.startsWith("Exec=") && !line.startsWith("TryExec="))
            continue;
          const QByteArray command = line.mid(line.indexOf('=') + 1).trimmed().split(' ').value(0);
          if (QFileInfo(QString::fromUtf8(command)).fileName() == program) {
            entries << path;
            break;
          }
        }
      }
    }
    return entries;
  }

  static bool fail(QString* why, const QString& reason) {
    if (why)
      *why = reason;
    return false;
  }

  QTemporaryDir root_{QDir::tempPath() + QStringLiteral("/tavisor-x11-XXXXXX")};
  QString systemPath_;
  QString systemDataDirs_;
};

// The machine of the running X11 test (made by X11_TEST_MAIN).
inline OwnMachine& ownMachine() {
  static OwnMachine machine;
  return machine;
}
