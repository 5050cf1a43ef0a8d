/*
 * Checks the conversions between X11's terms and the desktop layer's: keysyms to virtual key codes
 * and back, key codes to modifier flags, window properties to an application's identity, and X
 * coordinates to the Quartz and Cocoa systems. Qt Test runs a slot once for each row that its
 * _data twin adds, and QFETCH reads that row's columns by name. The seeding test has no table,
 * because it follows one object through several changes. Inputs are plain values built in the
 * test, so no slot depends on another having run.
 */
#include "desktop/desktop_types.h"
#include "desktop/x11/client_windows.h"
#include "desktop/x11/desktop_space.h"
#include "desktop/x11/x11_keys.h"

#include <QtTest>

#include <X11/keysym.h>

using namespace tavisor;
using namespace tavisor::x11;

using KeyFlags = QHash<std::uint32_t, std::uint64_t>;

// How X keys, windows and coordinates read in the desktop layer's terms, without a display.
class X11MappingTest : public QObject {
  Q_OBJECT

 private slots:
  void keysymsAreTheAnsiKeysTheHostNames_data() {
    // A column's type must match what the rows stream into it exactly, or Qt Test aborts. The XK_
    // constants are int literals, hence the cast in each row.
    QTest::addColumn<unsigned long>("keysym");
    QTest::addColumn<int>("keyCode");
    // Both cases of a letter share one key: v and V give 9.
    QTest::newRow("lower-case letter") << static_cast<unsigned long>(XK_v) << 9;
    QTest::newRow("upper-case letter") << static_cast<unsigned long>(XK_V) << 9;
    QTest::newRow("digit") << static_cast<unsigned long>(XK_5) << 23;
    QTest::newRow("escape") << static_cast<unsigned long>(XK_Escape) << 53;
    QTest::newRow("equal") << static_cast<unsigned long>(XK_equal) << 24;
    QTest::newRow("no such key") << static_cast<unsigned long>(XK_F13) << -1;
    // Plus shares a key with equal, yet only equal maps (to 24). Folding a shifted form onto its
    // key is done for letters, not for symbols.
    QTest::newRow("shifted symbol is no key of its own")
        << static_cast<unsigned long>(XK_plus) << -1;
  }
  void keysymsAreTheAnsiKeysTheHostNames() {
    QFETCH(unsigned long, keysym);
    QFETCH(int, keyCode);
    const std::optional<std::uint16_t> code = virtualKeyForKeysym(keysym);
    // No key is written as -1 because 0 is a real key code, so it could not stand for an empty
    // result.
    QCOMPARE(code ? int(*code) : -1, keyCode);
    // Posting goes the other way, to the unshifted keysym.
    const unsigned long unshifted =
        keysym >= XK_A && keysym <= XK_Z ? keysym + (XK_a - XK_A) : keysym;
    // The way back loses the case: V gives 9, and 9 gives v. Rows without a key have nothing to
    // convert back.
    if (code)
      QCOMPARE(keysymForVirtualKey(*code), std::optional<unsigned long>(unshifted));
  }

  void modifierKeysGiveTheirFlags_data() {
    QTest::addColumn<QList<std::uint32_t>>("pressed");
    QTest::addColumn<QList<std::uint32_t>>("released");
    QTest::addColumn<std::uint64_t>("flags");
    QTest::addColumn<bool>("lastChanged");
    // 50 Shift_L, 62 Shift_R, 37 Control_L, 105 Control_R (the fn key), 66 Caps Lock.
    QTest::newRow("fn key alone is fn, not control")
        << QList<std::uint32_t>{105} << QList<std::uint32_t>{} << event_flags::secondaryFn << true;
    QTest::newRow("fn with shift") << QList<std::uint32_t>{105, 50} << QList<std::uint32_t>{}
                                   << (event_flags::secondaryFn | event_flags::shift) << true;
    QTest::newRow("second shift key changes nothing")
        << QList<std::uint32_t>{50, 62} << QList<std::uint32_t>{} << event_flags::shift << false;
    // Flags depend on which keys are still held: 62 goes up, but 50 still gives shift, so the
    // flags stay the same and the release reports no change.
    QTest::newRow("one of two shift keys up keeps shift")
        << QList<std::uint32_t>{50, 62} << QList<std::uint32_t>{62} << event_flags::shift << false;
    QTest::newRow("all up") << QList<std::uint32_t>{37, 105} << QList<std::uint32_t>{37, 105}
                            << std::uint64_t{0} << true;
    // Key 66 is in the map with no flags, while 38 in the last row is not in the map at all. Both
    // must leave the flags at 0 and report no change.
    QTest::newRow("lock key adds nothing")
        << QList<std::uint32_t>{66} << QList<std::uint32_t>{} << std::uint64_t{0} << false;
    QTest::newRow("ordinary key is no modifier")
        << QList<std::uint32_t>{38} << QList<std::uint32_t>{} << std::uint64_t{0} << false;
  }
  void modifierKeysGiveTheirFlags() {
    QFETCH(QList<std::uint32_t>, pressed);
    QFETCH(QList<std::uint32_t>, released);
    QFETCH(std::uint64_t, flags);
    QFETCH(bool, lastChanged);
    ModifierKeys keys;
    keys.setKeyFlags({{50, event_flags::shift},
                      {62, event_flags::shift},
                      {37, event_flags::control},
                      {105, event_flags::secondaryFn},
                      {66, 0}});
    // Each call overwrites this, so only the last press or release is judged. For two shift keys,
    // the first press reports true and the second false.
    bool changed = false;
    for (std::uint32_t key : pressed)
      changed = keys.press(key);
    for (std::uint32_t key : released)
      changed = keys.release(key);
    QCOMPARE(keys.flags(), flags);
    QCOMPARE(changed, lastChanged);
  }

  void seedingTakesTheHeldModifiersOnly() {
    ModifierKeys keys;
    keys.setKeyFlags({{50, event_flags::shift}, {105, event_flags::secondaryFn}});
    keys.press(50);
    // Seeding replaces the held set instead of adding to it: shift from key 50 is gone afterwards,
    // and 38 is ignored since the map has no entry for it.
    keys.seed({105, 38});
    QCOMPARE(keys.flags(), event_flags::secondaryFn);
    // A new map forgets keys that are no modifiers any more.
    keys.setKeyFlags({{50, event_flags::shift}});
    QCOMPARE(keys.flags(), std::uint64_t{0});
    // Key 105 was dropped along with its map entry, so its late release reports no change.
    QVERIFY(!keys.release(105));
  }

  void modifierKeysymsAreTheChordModifiers_data() {
    QTest::addColumn<unsigned long>("keysym");
    QTest::addColumn<std::uint64_t>("flag");
    // Right Control is plain control here. Its role as fn comes only from the map given to
    // ModifierKeys, where key 105 carries secondaryFn.
    QTest::newRow("right control")
        << static_cast<unsigned long>(XK_Control_R) << event_flags::control;
    QTest::newRow("alt") << static_cast<unsigned long>(XK_Alt_L) << event_flags::alternate;
    QTest::newRow("alt gr") << static_cast<unsigned long>(XK_ISO_Level3_Shift)
                            << event_flags::alternate;
    QTest::newRow("super") << static_cast<unsigned long>(XK_Super_R) << event_flags::command;
    QTest::newRow("caps lock") << static_cast<unsigned long>(XK_Caps_Lock) << std::uint64_t{0};
    QTest::newRow("letter") << static_cast<unsigned long>(XK_a) << std::uint64_t{0};
  }
  void modifierKeysymsAreTheChordModifiers() {
    QFETCH(unsigned long, keysym);
    QFETCH(std::uint64_t, flag);
    QCOMPARE(modifierFlagForKeysym(keysym), flag);
  }

  void windowsNameTheirApplication_data() {
    QTest::addColumn<QString>("desktopFile");
    QTest::addColumn<QString>("wmClass");
    QTest::addColumn<QString>("wmInstance");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("terminal");
    // The id prefers the desktop file, then the class, then the instance. The name comes from the
    // class even when a desktop file is given, and falls back to the instance.
    QTest::newRow("desktop file wins") << "org.gnome.TextEditor"
                                       << "Gnome-text-editor"
                                       << "gnome-text-editor"
                                       << "org.gnome.TextEditor"
                                       << "Gnome-text-editor" << false;
    QTest::newRow("class") << ""
                           << "Firefox"
                           << "Navigator"
                           << "Firefox"
                           << "Firefox" << false;
    QTest::newRow("instance only") << ""
                                   << ""
                                   << "notes"
                                   << "notes"
                                   << "notes" << false;
    QTest::newRow("xterm") << ""
                           << "XTerm"
                           << "xterm"
                           << "XTerm"
                           << "XTerm" << true;
    QTest::newRow("terminal by desktop file") << "org.gnome.Terminal"
                                              << "Gnome-terminal"
                                              << "gnome-terminal-server"
                                              << "org.gnome.Terminal"
                                              << "Gnome-terminal" << true;
    // With no property set, the id and the name are empty and the window does not count as a
    // terminal.
    QTest::newRow("nothing said") << ""
                                  << ""
                                  << ""
                                  << ""
                                  << "" << false;
  }
  void windowsNameTheirApplication() {
    QFETCH(QString, desktopFile);
    QFETCH(QString, wmClass);
    QFETCH(QString, wmInstance);
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(bool, terminal);
    ClientWindow window;
    window.desktopFileId = desktopFile;
    window.wmClass = wmClass;
    window.wmInstance = wmInstance;
    QCOMPARE(applicationId(window), id);
    QCOMPARE(applicationName(window), name);
    QCOMPARE(isTerminal(window), terminal);
  }

  void coordinatesFollowTheFirstScreen_data() {
    QTest::addColumn<QRect>("first");
    QTest::addColumn<QRectF>("x");
    QTest::addColumn<QRectF>("quartz");
    QTest::addColumn<QRectF>("cocoa");
    // Cocoa measures up from the first screen's bottom edge to the rectangle's lower edge: 800 -
    // 50 - 100 = 650.
    QTest::newRow("at the origin") << QRect(0, 0, 1280, 800) << QRectF(100, 50, 200, 100)
                                   << QRectF(100, 50, 200, 100) << QRectF(100, 650, 200, 100);
    // The first screen's corner is the origin, so x becomes 100 - 1920 = -1820.
    QTest::newRow("first screen right of another")
        << QRect(1920, 0, 1280, 800) << QRectF(100, 50, 200, 100) << QRectF(-1820, 50, 200, 100)
        << QRectF(-1820, 650, 200, 100);
    // Below the first screen Cocoa's y turns negative: 800 - 900 - 100 = -200.
    QTest::newRow("below the first screen")
        << QRect(0, 0, 1280, 800) << QRectF(0, 900, 300, 100) << QRectF(0, 900, 300, 100)
        << QRectF(0, -200, 300, 100);
  }
  void coordinatesFollowTheFirstScreen() {
    QFETCH(QRect, first);
    QFETCH(QRectF, x);
    QFETCH(QRectF, quartz);
    QFETCH(QRectF, cocoa);
    const DesktopSpace space(first);
    QCOMPARE(space.quartzRect(x), quartz);
    QCOMPARE(space.cocoaRect(x), cocoa);
    QCOMPARE(space.xRectFromCocoa(cocoa), x);
    QCOMPARE(space.xPointFromQuartz(quartz.topLeft()), x.topLeft());
    // With y pointing up, the top edge has the larger y, which QRectF calls the bottom. In the
    // first row X's y of 50 becomes 750, which is 650 + 100.
    QCOMPARE(space.cocoaPoint(x.topLeft()), cocoa.bottomLeft());
  }
};

// The guiless main creates a QCoreApplication, which needs no connection to an X server.
QTEST_GUILESS_MAIN(X11MappingTest)
#include "x11_mapping_test.moc"
