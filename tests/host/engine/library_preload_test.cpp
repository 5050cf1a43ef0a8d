#include "engine/library_preload.h"

#include <QtTest>

#include <pthread.h>

#include <dlfcn.h>

using tavisor::LibraryPreload;

namespace {

// The fixture's handle when something in the process has loaded it; null otherwise.
void* loadedFixture() {
  return dlopen(PRELOAD_FIXTURE, RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace

// The preload's thread is made first and loads only the library it is later told of, on
// that thread; a preload never told loads nothing and still ends (the host returns early
// when another copy runs).
class LibraryPreloadTest : public QObject {
  Q_OBJECT

 private slots:
  // First: each case needs the fixture not yet loaded in this process.
  void aPreloadNeverToldOrToldOfNothingLoadsNothingAndEnds_data() {
    // The paths it is told of, in turn.
    QTest::addColumn<QStringList>("loads");
    QTest::newRow("never told") << QStringList();
    QTest::newRow("an empty path") << QStringList{QString()};
    QTest::newRow("a missing file") << QStringList{QStringLiteral(PRELOAD_FIXTURE ".missing")};
    QTest::newRow("told twice: the first counts")
        << QStringList{QString(), QStringLiteral(PRELOAD_FIXTURE)};
  }
  void aPreloadNeverToldOrToldOfNothingLoadsNothingAndEnds() {
    QFETCH(QStringList, loads);
    {
      LibraryPreload preload;
      for (const QString& path : loads)
        preload.load(path);
    }
    QVERIFY(!loadedFixture());
  }

  void theNamedLibraryIsLoadedOnThePreloadsThreadAndStays() {
    QVERIFY(!loadedFixture());
    {
      LibraryPreload preload;
      preload.load(QStringLiteral(PRELOAD_FIXTURE));
    }
    void* handle = loadedFixture();
    QVERIFY(handle);
    using Thread = pthread_t (*)();
    const auto loadedOn = reinterpret_cast<Thread>(dlsym(handle, "tavisorPreloadFixtureThread"));
    QVERIFY(loadedOn);
    QVERIFY(!pthread_equal(loadedOn(), pthread_self()));
    dlclose(handle);
  }
};

QTEST_GUILESS_MAIN(LibraryPreloadTest)
#include "library_preload_test.moc"
