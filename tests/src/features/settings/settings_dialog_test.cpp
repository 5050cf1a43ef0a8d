// The settings dialog as a user meets it: its size for the window, the section column, the
// Account, About and Help pages in each of their faces (with pictures of every section),
// and the Help page's status rows with their fixes.

#include "features/screens/settings/settings_dialog.h"

#include "app/theme.h"
#include "fake_app_platform.h"
#include "features/screens/settings/settings_about_section.h"
#include "features/screens/settings/settings_account_section.h"
#include "features/screens/settings/settings_help_section.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/dictation/shortcuts_setting.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/scroll_page.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/support_controls.h"
#include "support/animation_clock.h"
#include "support/dashboard_scope.h"
#include "support/layout_faults.h"

#include <async/completer.h>
#include <async/unawaited.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

// A host whose permissions the test sets; a read can be held to see what overlaps.
class StatusPlatform : public FakeAppPlatform {
 public:
  // Starts with nothing granted, so that the rows have a fix to offer. Tests change it while the
  // page is open, and the next read reports the change.
  PlatformPermissions state{false, MicrophoneAccess::undetermined};
  GlobeKeyAction globe = GlobeKeyAction::showEmoji;
  bool grantOnRequest = true;
  bool failRequest = false;
  int reads = 0;
  int requests = 0;
  bool hold = false;
  // One gate for each read that is waiting, oldest first. Setting hold back to false does not free
  // them; the test has to complete each one.
  QList<Completer<void>> held;

  // The read is counted on arrival, but the state is copied only after the gate opens. A change
  // made while the read is held is therefore part of its answer.
  QCoro::Task<PlatformPermissions> permissions() override {
    ++reads;
    if (hold) {
      Completer<void> gate;
      held << gate;
      co_await gate.future();
    }
    co_return state;
  }
  // Counted even when it throws. A grant is stored in state, so the following permissions() read
  // agrees with the answer given here; a refusal leaves state as it was.
  QCoro::Task<bool> requestMicrophone() override {
    ++requests;
    if (failRequest)
      throw HostRefused(QStringLiteral("no"));
    if (grantOnRequest)
      state.microphone = MicrophoneAccess::granted;
    co_return grantOnRequest;
  }
  QCoro::Task<GlobeKeyAction> globeKeyAction() override { co_return globe; }
  // Stores the new action as well as returning it, so a later globeKeyAction() gives the same
  // answer.
  QCoro::Task<GlobeKeyAction> setGlobeKeyDoNothing() override {
    globe = GlobeKeyAction::doNothing;
    co_return globe;
  }
};

// Everything one test needs: the host, the provider scope, a shown window, and a record of the
// links and paths the dialog asked for. Tests set fields such as interval or platform->state
// before open(), then drive the dialog through the lookup helpers below.
struct Frame {
  explicit Frame(std::optional<AuthUser> user = std::nullopt, bool canCheck = true,
                 TargetPlatform platform = TargetPlatform::macOS, std::vector<Override> extra = {})
      : platform(std::make_shared<StatusPlatform>()),
        fixture(options(std::move(user), canCheck, platform, std::move(extra))) {
    window = std::make_unique<QWidget>();
    window->resize(1080, 720);
    useLook(TavisorPalette::light());
    window->show();
    // signOutSaysWhatGoes sends its key to QApplication::focusWidget(), which is null while no
    // window of the program is active.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
  }
  // Called from the initialiser list to build fixture, when platform is the only member that
  // exists. It must not touch window or anything else declared after fixture.
  DashboardScopeOptions options(std::optional<AuthUser> user, bool canCheck, TargetPlatform target,
                                std::vector<Override> extra) {
    DashboardScopeOptions o;
    o.user = std::move(user);
    o.canCheckForUpdates = canCheck;
    const bool ownVersion = !extra.empty();  // the tests that pass overrides pass a version
    o.extra = std::move(extra);
    o.extra.push_back(
        appPlatformProvider.overrideWithValue(std::shared_ptr<AppPlatform>(platform)));
    o.extra.push_back(hostPlatformProvider.overrideWithValue(target));
    // One override of any kind is enough to leave this default out. A test that passes only
    // desktop facts must therefore add a version too, as the tests for other desktops do.
    if (!ownVersion)
      o.extra.push_back(appVersionProvider.overrideWith(
          [](Ref) -> QCoro::Task<QString> { co_return QStringLiteral("v1.4.2"); }));
    return o;
  }
  // The window goes first, while opened and navigated still exist, since the dialog's callbacks
  // write to them through this. Plain member order would destroy those lists before the window.
  ~Frame() { window.reset(); }

  // Sets both the program's own palette and Qt's, and makes the window paint its background, so
  // that a grabbed picture has the look's colour behind the dialog.
  void useLook(const TavisorPalette& colors) {
    installTavisorPalette(window.get(), colors);
    window->setPalette(widgetPalette(colors));
    window->setAutoFillBackground(true);
  }
  // A caller may bring its own openUrl, but statusInterval is always replaced by interval.
  // Changing interval after this call has no effect on the open dialog.
  void open(SettingsSection section, SettingsDialogOptions options = {}) {
    if (!options.openUrl)
      options.openUrl = [this](const QUrl& url) {
        opened << url;
        return openSucceeds;
      };
    options.statusInterval = interval;
    // Not awaited, so this returns while the dialog is up and the test can go on to click in it.
    unawaited(showSettingsDialog(
                  window.get(), fixture.scope, section,
                  [this](const QString& path) { navigated << path; }, std::move(options)),
              QStringLiteral("test"));
  }
  // Looked up on each use and not kept, because a test may close the dialog and open another in
  // the same Frame. It gives null when there is none.
  SettingsDialog* dialog() const { return window->findChild<SettingsDialog*>(); }
  DialogHost* host() const { return DialogHost::of(window.get()); }
  // Gives null when the dialog has no such child, which the tests use to prove that a button is
  // absent. The dialog itself must be open, as dialog() is not checked here.
  template <typename W = QWidget>
  W* named(const char* name) const {
    return dialog()->findChild<W*>(QString::fromLatin1(name));
  }
  // Takes the second label that sits directly in the row, the first being its title; labels nested
  // deeper, as in a button or badge, do not count. The row must exist. A row with a title alone
  // gives an empty string.
  QString subtitleOf(const char* row) const {
    QList<PaletteLabel*> labels =
        named(row)->findChildren<PaletteLabel*>(QString(), Qt::FindDirectChildrenOnly);
    return labels.size() > 1 ? labels[1]->text() : QString();
  }

  // Declared before fixture, whose construction copies this pointer into the provider override.
  // The test and the dialog thus share one host.
  std::shared_ptr<StatusPlatform> platform;
  DashboardScope fixture;
  std::unique_ptr<QWidget> window;
  // A minute, so no periodic status read falls into a test that does not ask for it. Tests about
  // the ticks shorten it to 20 or 30 ms before open().
  std::chrono::milliseconds interval{60000};
  // Read each time a link is opened, so a test can change it while the dialog is up.
  bool openSucceeds = true;
  QList<QUrl> opened;
  QStringList navigated;
};

QString titleOf(QWidget* row) {
  const QList<PaletteLabel*> labels =
      row->findChildren<PaletteLabel*>(QString(), Qt::FindDirectChildrenOnly);
  return labels.isEmpty() ? QString() : labels.first()->text();
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows that
// QFETCH reads. The pictures helper stands outside the slots, so it runs only when a test calls
// it.
class SettingsDialogTest : public QObject {
  Q_OBJECT

  // Pictures of the dialog in both looks at the default and the smallest window, each
  // checked for its layout and its colours.
  // `arrange` runs at each size before the picture (a menu opens where that size puts it).
  void pictures(Frame& f, const QString& name, const std::function<void()>& arrange = {}) {
    // Relative to the working directory. Saving does not create folders, so the directory has to
    // exist first; mkpath also succeeds when it is already there.
    QDir().mkpath(QStringLiteral("screenshots"));
    for (const auto& [look, colors] : {std::pair{"light", &TavisorPalette::light()},
                                       std::pair{"dark", &TavisorPalette::dark()}}) {
      // Two looks at two sizes make four files for each name, for example
      // settings_account_signed_out_dark_880x600.png. A name used twice overwrites its files.
      for (const QSize size : {QSize(1080, 720), QSize(880, 600)}) {
        const QString file = QStringLiteral("screenshots/settings_%1_%2_%3x%4.png")
                                 .arg(name, QString::fromLatin1(look))
                                 .arg(size.width())
                                 .arg(size.height());
        f.useLook(*colors);
        f.window->resize(size);
        // Lets the resize reach the dialog and its layouts before arrange places a menu and before
        // the size is compared.
        QCoreApplication::processEvents();
        if (arrange)
          arrange();
        SettingsDialog* dialog = f.dialog();
        QCOMPARE(dialog->size(), settingsDialogSize(size));
        // With the menus open over it, as they are seen.
        QImage image = f.window->grab().toImage();
        // The areas covered by menus, in window coordinates, for leaving out colour samples that
        // would hit a menu instead of the dialog.
        QRegion menus;
        {
          // The enclosing block ends the painter before the image is saved and sampled.
          QPainter painter(&image);
          // A popup is a top-level window of its own and so is missing from the window's grab.
          // Each visible one is painted in at its place on the screen, translated to the window.
          for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != f.window.get() && top->isVisible() && top->windowType() == Qt::Popup) {
              const QPoint place = f.window->mapFromGlobal(top->pos());
              painter.drawPixmap(place, top->grab());
              menus += QRect(place, top->size());
            }
          }
        }
        QVERIFY(image.save(file));
        const QStringList faults = layoutFaults(dialog, [](const QWidget* w) {
          // cut with an ellipsis
          return qobject_cast<const SettingsNavRow*>(w) != nullptr ||
                 qobject_cast<const ElidedLabel*>(w) != nullptr;
        });
        QVERIFY2(faults.isEmpty(),
                 qPrintable(file + QStringLiteral(": ") + faults.join(QStringLiteral("\n"))));
        // Window coordinates are used directly as image pixels, which holds at a device pixel
        // ratio of 1.
        const auto at = [&](QWidget* w, QPoint p) {
          return image.pixelColor(w->mapTo(f.window.get(), p));
        };
        // A point under an open menu shows the menu.
        const auto open = [&](QWidget* w, QPoint p) {
          return !menus.contains(w->mapTo(f.window.get(), p));
        };
        // The page's card, the column's chip over it, the selected row; under a question on
        // top, all of it behind that question's barrier.
        const bool under = f.host()->depth() > 1;
        // The barrier is expected to take a colour 55% of the way to black, so a channel of 200
        // should be seen as about 90.
        const auto seenAs = [under](const QColor& c) {
          return under ? lerpColor(c, Qt::black, 0.55) : c;
        };
        // (Not where a dialog on top covers it.)
        const QPoint page(230 + 20, under ? dialog->height() - 24 : dialog->height() / 2);
        QWidget* top = f.host()->top();
        // At depth 1 the top dialog is the settings dialog itself, and its area holds the sample
        // point. That is why the condition below tests under first; without it the page's colour
        // would go unchecked in the plain case.
        const QRect topArea(top->mapTo(f.window.get(), QPoint()), top->size());
        if ((!under || !topArea.contains(dialog->mapTo(f.window.get(), page))) &&
            open(dialog, page))
          QVERIFY2(nearColour(at(dialog, page), seenAs(colors->card), 2), qPrintable(file));
        // The chip colour lies over the card at 45%: a card channel of 255 and a chip channel of
        // 235 give 246. The comparison allows a difference of 2.
        QColor column = colors->chip;
        const QPoint columnFoot(100, dialog->height() - 24);
        if (open(dialog, columnFoot))
          QVERIFY2(
              nearColour(at(dialog, columnFoot), seenAs(lerpColor(colors->card, column, 0.45)), 2),
              qPrintable(file));
        // (Under a question on top, the rows may be hidden.)
        for (SettingsNavRow* row :
             f.host()->depth() == 1 ? dialog->rows() : QList<SettingsNavRow*>()) {
          // A row whose sample point lies under an open menu would show the menu's colour, so it
          // is passed over.
          if (!open(row, QPoint(row->width() - 6, row->height() / 2)))
            continue;
          const QColor fill = at(row, QPoint(row->width() - 6, row->height() / 2));
          // A row that is not selected has no fill of its own and must show the column's colour
          // through it.
          const QColor wanted = row->selected() ? SettingsNavRow::selectedFill(*colors)
                                                : lerpColor(colors->card, column, 0.45);
          // The selected row stands out from the column in both looks.
          if (row->selected())
            QVERIFY2(!nearColour(wanted, lerpColor(colors->card, column, 0.45), 8),
                     qPrintable(file));
          QVERIFY2(nearColour(fill, wanted, 2),
                   qPrintable(file + QStringLiteral(" row ") + row->text() + fill.name()));
        }
      }
    }
    // Returns to the look and size that Frame starts with, so a caller can take pictures in the
    // middle of a test and go on from a known state.
    f.useLook(TavisorPalette::light());
    f.window->resize(1080, 720);
    QCoreApplication::processEvents();
  }

 private slots:
  // Qt Test calls this before each test function and each of its data rows. With the effect off, a
  // tooltip appears at once and not in steps.
  void init() { QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false); }

  // The expected sizes are the window less 64 px each way, held between 560x420 and 980x660. So
  // 800x500 gives 736x436, while 600x400 would give 536x336 and is raised to the minimum.
  void theDialogFitsTheWindow_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QSize>("dialog");
    QTest::newRow("large") << QSize(1400, 900) << QSize(980, 660);
    QTest::newRow("middle") << QSize(800, 500) << QSize(736, 436);
    QTest::newRow("small gives the minimum") << QSize(600, 400) << QSize(560, 420);
  }
  void theDialogFitsTheWindow() {
    QFETCH(QSize, window);
    QFETCH(QSize, dialog);
    // The rule is checked first as a plain function, then on a real dialog, so a failure shows
    // whether the sum or the resizing is at fault.
    QCOMPARE(settingsDialogSize(window), dialog);
    Frame f;
    f.window->resize(window);
    f.open(SettingsSection::about);
    QCoreApplication::processEvents();
    QCOMPARE(f.dialog()->size(), dialog);
    // It follows the window.
    f.window->resize(1080, 720);
    QCoreApplication::processEvents();
    // Only the width reaches its limit here: 1080 less 64 is 1016, cut to 980, while 720 less 64
    // is 656 and stays.
    QCOMPARE(f.dialog()->size(), QSize(980, 656));
  }

  void theColumnPicksTheSectionWithoutClosing() {
    Frame f;
    f.open(SettingsSection::help);
    QCOMPARE(f.dialog()->section(), SettingsSection::help);
    QStringList labels, selected;
    for (SettingsNavRow* row : f.dialog()->rows()) {
      labels << row->text();
      if (row->selected())
        selected << row->text();
    }
    QCOMPARE(labels, (QStringList{"Account", "Settings", "Personalization", "About", "Help"}));
    QCOMPARE(selected, QStringList{"Help"});
    QCOMPARE(f.named<SettingsHeading>("heading")->text(), QStringLiteral("Help"));
    QTest::mouseClick(f.dialog()->rows().first(), Qt::LeftButton);
    // Still one dialog: the click changed the page in place and neither closed the dialog nor
    // stacked a second one.
    QCOMPARE(f.host()->depth(), 1);
    QCOMPARE(f.dialog()->section(), SettingsSection::account);
    QCOMPARE(f.dialog()->page()->findChild<SettingsHeading*>()->text(), QStringLiteral("Account"));
    QVERIFY(f.dialog()->rows().first()->selected());
    QVERIFY(!f.dialog()->rows().last()->selected());
    // The Settings and Personalization sections are their own pages, with one title each.
    const QList<std::pair<SettingsSection, const char*>> ownPages{
        {SettingsSection::settings, "tavisor::SettingsPage"},
        {SettingsSection::personalization, "tavisor::PersonalizationSection"}};
    for (const auto& [section, className] : ownPages) {
      f.dialog()->showSection(section);
      QWidget* content = nullptr;
      for (QWidget* w : f.dialog()->page()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The page is recognised by its meta-object name, which includes the namespace, so its
        // header is not needed here. Renaming or moving either class means changing the strings
        // above.
        if (QLatin1String(w->metaObject()->className()) == QLatin1String(className))
          content = w;
      }
      QVERIFY2(content, className);
      // These pages bring their own title, so a SettingsHeading here would be a second one.
      QVERIFY(!f.dialog()->page()->findChild<SettingsHeading*>());
    }
    // The close button closes it; so does a click on the barrier.
    QCOMPARE(f.dialog()->closeButton()->toolTip(), QStringLiteral("Close"));
    QTest::mouseClick(f.dialog()->closeButton(), Qt::LeftButton);
    // Polled, as closing may need further turns of the event loop.
    QTRY_COMPARE(f.host()->depth(), 0);
    f.open(SettingsSection::about);
    // The host's corner, which the 980x656 dialog leaves free in a 1080x720 window.
    QTest::mouseClick(f.host(), Qt::LeftButton, {}, QPoint(4, 4));
    QTRY_COMPARE(f.host()->depth(), 0);
  }

  // Every section on a Mac, and on X11 with the desktop's facts and values that do not fit
  // (an address with no break point, long microphone names, CJK).
  void everySectionPictured_data() {
    // Goes in front of every picture name, so the second row does not overwrite the files of the
    // first.
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("x11");
    QTest::newRow("on a Mac") << QString() << false;
    QTest::newRow("on X11 with long values") << QStringLiteral("x11_long_") << true;
  }
  void everySectionPictured() {
    QFETCH(QString, prefix);
    QFETCH(bool, x11);
    std::vector<Override> extra;
    if (x11) {
      extra.push_back(desktopFactsProvider.overrideWith([](Ref) -> QCoro::Task<DesktopFacts> {
        co_return DesktopFacts{QStringLiteral("Right Ctrl"), QStringLiteral("Debian GNU/Linux"),
                               QStringLiteral("12"), false};
      }));
      // Needed because the desktop facts above already make extra non-empty, and Frame then adds
      // no version of its own.
      extra.push_back(appVersionProvider.overrideWith(
          [](Ref) -> QCoro::Task<QString> { co_return QStringLiteral("v1.4.2"); }));
    }
    // The long address has 132 characters: 120 letters and the 12 of "@example.com".
    const AuthUser user = x11 ? AuthUser(QStringLiteral("u-1"), QStringLiteral("a").repeated(120) +
                                                                    QStringLiteral("@example.com"))
                              : dashboardUser();
    Frame f(user, true, x11 ? TargetPlatform::other : TargetPlatform::macOS, std::move(extra));
    f.platform->state = {true, MicrophoneAccess::undetermined};
    if (x11)
      f.platform->devices = {
          {QStringLiteral("alsa_input.usb-Focusrite_Scarlett_18i20_3rd_Gen-00.multichannel"),
           QStringLiteral("Scarlett 18i20 USB Multichannel Audio Interface, Analog Surround "
                          "7.1 Input (Front Left, Front Right, Rear Left, Rear Right)")},
          {QStringLiteral("bluez_input.00_1B_66_A1_B2_C3"),
           QStringLiteral("ソニー WH-1000XM5 ワイヤレスノイズキャンセリングステレオヘッドセット "
                          "(ハンズフリー通話用マイク)")}};
    f.open(SettingsSection::account);
    // Pictures are compared with a tolerance of 2, so a colour caught halfway through an animation
    // would fail. Hence the settle() calls after a section or dialog has changed.
    AnimationClock animations;
    for (SettingsSection section : kSettingsSections) {
      f.dialog()->showSection(section);
      // The section reads its permissions from the host asynchronously. Without this wait the
      // picture could show the rows before the first answer.
      if (section == SettingsSection::help)
        QTRY_VERIFY(f.dialog()->findChild<SettingsHelpSection*>()->setupState().permissions);
      // Accessibility has no row off macOS. Waiting until it is gone makes sure that the picture
      // shows the final set of rows.
      if (x11 && section == SettingsSection::help)
        QTRY_VERIFY(
            !f.dialog()->findChild<SettingsHelpSection*>()->statusRow(SetupItem::accessibility));
      animations.settle();  // the row's colour has settled
      pictures(f, prefix + settingsSectionLabel(section).toLower());
      if (!x11)
        continue;
      // The menus with long values open, and a dialog over the dialog.
      if (section == SettingsSection::settings) {
        auto* microphone = f.dialog()->findChild<TavisorDropdown*>(QStringLiteral("microphone"));
        QVERIFY(microphone);
        // The two devices given above and one further entry that does not come from the host's
        // list. The list arrives asynchronously, hence the poll.
        QTRY_COMPARE(microphone->count(), 3);
        // Runs once for each look and size. The menu is closed and opened again because an open
        // popup stays where the previous size put it.
        pictures(f, prefix + QStringLiteral("microphone_menu"), [microphone] {
          microphone->hidePopup();
          for (QWidget* up = microphone->parentWidget(); up; up = up->parentWidget()) {
            if (auto* scroll = qobject_cast<ScrollPage*>(up)) {
              // Scrolls the nearest enclosing ScrollPage, keeping 120 px above and below the
              // control where the page allows it, so that the dropdown is in view before its menu
              // opens.
              scroll->ensureWidgetVisible(microphone, 0, 120);
              break;
            }
          }
          microphone->showPopup();
          QTRY_VERIFY(microphone->view()->isVisible());
        });
        // pictures paints in every visible popup, so a menu left open would turn up in the
        // pictures that follow.
        microphone->hidePopup();
      } else if (section == SettingsSection::personalization) {
        auto* tone = f.dialog()->findChild<TavisorDropdown*>(QStringLiteral("tone"));
        QVERIFY(tone);
        pictures(f, prefix + QStringLiteral("tone_menu"), [tone] {
          tone->hidePopup();
          tone->showPopup();
          QTRY_VERIFY(tone->view()->isVisible());
        });
        tone->hidePopup();
      } else if (section == SettingsSection::help) {
        // Works only because this test always has a user; signed out, the button is disabled.
        QTest::mouseClick(f.named<QAbstractButton>("reportBug"), Qt::LeftButton);
        QTRY_COMPARE(f.host()->depth(), 2);
        animations.settle();
        pictures(f, prefix + QStringLiteral("bug_report_over_help"));
        // Closes the topmost dialog only. The settings dialog must be alone again before the loop
        // or the lines after it go on.
        f.host()->close();
        QTRY_COMPARE(f.host()->depth(), 1);
      }
    }
    f.dialog()->showSection(SettingsSection::account);
    animations.settle();
  }

  void theAccountPageSignedOutAndIn() {
    {
      // The block ends this Frame, with its window and scope, before the signed-in one is made.
      Frame f;
      f.open(SettingsSection::account);
      QCOMPARE(f.subtitleOf("email"), QStringLiteral("Not signed in"));
      QVERIFY(f.named("signIn")->isVisible());
      QVERIFY(f.named("signUp")->isVisible());
      QVERIFY(!f.named("keywords"));
      QVERIFY(!f.named("signOut"));
      {
        AnimationClock animations;
        animations.settle();
        pictures(f, QStringLiteral("account_signed_out"));
      }
      // Sign in opens its dialog over this one.
      QTest::mouseClick(f.named<QAbstractButton>("signIn"), Qt::LeftButton);
      // Depth 2 means that the settings dialog is still open beneath the new one.
      QTRY_COMPARE(f.host()->depth(), 2);
      QCOMPARE(f.host()->top()->objectName(), QStringLiteral("SignInDialog"));
    }
    Frame f(dashboardUser());
    f.open(SettingsSection::account);
    QCOMPARE(f.subtitleOf("email"), QStringLiteral("ada@example.com"));
    QVERIFY(!f.named("signIn"));
    auto* keywords = f.named<QAbstractButton>("keywords");
    QCOMPARE(keywords->text(), QStringLiteral("What we keep from your dictation"));
    QVERIFY(keywords->toolTip().startsWith(QStringLiteral("The subject words we keep")));
    QVERIFY(f.named("signOut")->isVisible());
  }

  // Without a keychain the account page says, signed in or not, that the sign-in ends with
  // the program; with one it says nothing of it.
  void theAccountPageSaysASignInIsNotKept() {
    for (const bool signedIn : {true, false}) {
      Frame f(signedIn ? std::optional<AuthUser>(dashboardUser()) : std::nullopt);
      f.open(SettingsSection::account);
      QTRY_VERIFY(f.named("email"));
      QVERIFY(!f.named("sessionNotKept"));
      // Changed while the page is open, after the check that the note is absent, so the test also
      // proves that the page follows the provider without being opened again.
      f.fixture.scope.notifier(sessionKeptProvider).notKept();
      QTRY_VERIFY(f.named("sessionNotKept"));
      auto* told = f.named<QLabel>("sessionNotKept");
      QTRY_VERIFY(told->isVisible());
      // The wording depends on the user: someone signed in is told what will happen to the present
      // session, someone signed out what a new sign-in would get.
      QVERIFY2(told->text().contains(signedIn ? QStringLiteral("signed out when Tavisor quits")
                                              : QStringLiteral("lasts until Tavisor quits")),
               qPrintable(told->text()));
      QCOMPARE(f.named("signOut") != nullptr, signedIn);
      if (signedIn)
        pictures(f, QStringLiteral("account_not_kept"));
    }
  }

  // An address with no break point is cut in the middle and shown whole on hover; the page
  // keeps its width and "Sign out" stays in view, at the smallest window too.
  void aLongEmailNeverWidensThePage() {
    const QString email = QStringLiteral("a").repeated(120) + QStringLiteral("@example.com");
    Frame f(AuthUser(QStringLiteral("u-1"), email));
    f.window->resize(880, 600);
    f.open(SettingsSection::account);
    QTRY_VERIFY(f.named("signOut"));
    pictures(f, QStringLiteral("account_long_email"));
    for (const QSize size : {QSize(1080, 720), QSize(880, 600)}) {
      f.window->resize(size);
      QCoreApplication::processEvents();
      auto* line = f.named<ElidedLabel>("subtitleLine");
      QVERIFY(line);
      // text() keeps the whole address while shownText() is what fits. The checks below need an
      // ellipsis with both the first letter and the domain left, which only a cut in the middle
      // gives.
      QCOMPARE(line->text(), email);
      QVERIFY(line->shownText().contains(QChar(0x2026)));
      QVERIFY(line->shownText().startsWith(QLatin1Char('a')));
      QVERIFY(line->shownText().endsWith(QStringLiteral("example.com")));
      QVERIFY(line->toolTip().contains(email));
      QWidget* signOut = f.named("signOut");
      // The button's rectangle in the dialog's coordinates. If the address widened the page, the
      // button would be pushed past the right edge and contains() would fail.
      const QRect shown(signOut->mapTo(f.dialog(), QPoint()), signOut->size());
      QVERIFY2(f.dialog()->rect().contains(shown),
               qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    }
  }

  void signOutSaysWhatGoes_data() {
    QTest::addColumn<QString>("retention");
    QTest::addColumn<QString>("question");
    const QString kept = QStringLiteral(
        "This also deletes your history, your word suggestions and your cached settings on "
        "this device.");
    // With retention "never" there is no history to lose, so the question leaves it out. The other
    // two rows share one text, as the length of the retention does not matter to it.
    QTest::newRow("history off") << "never"
                                 << "This also deletes your word suggestions and your cached "
                                    "settings on this device. You can sign back in anytime.";
    QTest::newRow("a day") << "day" << kept;
    QTest::newRow("for ever") << "forever" << kept;
  }
  void signOutSaysWhatGoes() {
    QFETCH(QString, retention);
    QFETCH(QString, question);
    Frame f(dashboardUser());
    // Stored before the dialog opens, so the question is worded from this value and not from the
    // default.
    f.fixture.preferences->setString(QStringLiteral("settings.historyRetention"), retention);
    f.open(SettingsSection::account);
    QTest::mouseClick(f.named<QAbstractButton>("signOut"), Qt::LeftButton);
    QTRY_COMPARE(f.host()->depth(), 2);
    QWidget* alert = f.host()->top();
    QCOMPARE(alert->findChild<PaletteLabel*>(QStringLiteral("heading"))->text(),
             QStringLiteral("Sign out?"));
    QCOMPARE(alert->findChild<PaletteLabel*>(QStringLiteral("text"))->text(), question);
    QCOMPARE(alert->findChild<PillButton*>(QStringLiteral("no"))->text(), QStringLiteral("Cancel"));
    // One picture is enough: the rows would write to the same file names.
    if (retention == QLatin1String("day"))
      pictures(f, QStringLiteral("sign_out_question"));
    // Escape answers no: one dialog closes and the page is as it was.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_COMPARE(f.host()->depth(), 1);
    QCOMPARE(f.subtitleOf("email"), QStringLiteral("ada@example.com"));
  }

  void aboutSaysHowUpdatesCome_data() {
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("canCheck");
    QTest::addColumn<QString>("text");
    QTest::newRow("checks") << true << true << "v1.4.2. Tavisor checks for a new one once a day.";
    QTest::newRow("by hand") << true << false
                             << "v1.4.2. To update, install the new version from tavisor.app "
                                "over this one; your settings are kept.";
    // While the version is unknown an ellipsis, U+2026, stands in its place and the rest of the
    // sentence stays.
    QTest::newRow("unknown") << false << true << "\u2026. Tavisor checks for a new one once a day.";
  }
  void aboutSaysHowUpdatesCome() {
    QFETCH(bool, known);
    QFETCH(bool, canCheck);
    QFETCH(QString, text);
    QCOMPARE(aboutVersionText(known ? std::optional(QStringLiteral("v1.4.2")) : std::nullopt,
                              canCheck, QStringLiteral("tavisor.app")),
             text);
    std::vector<Override> extra;
    if (!known)
      // A version that never comes: its waiter fails once the scope, and the gate, go.
      extra.push_back(appVersionProvider.overrideWith(
          [gate = Completer<QString>()](Ref) -> QCoro::Task<QString> {
            // The future is a local because a lambda's captures live in the lambda object and not
            // in the coroutine's frame. After the suspension only the frame's own data is used.
            Future<QString> never = gate.future();
            co_return co_await never;
          }));
    // In the known rows extra is empty and Frame supplies v1.4.2. In the unknown row the override
    // above is there, so Frame adds none and the pending version stands.
    Frame f(std::nullopt, canCheck, TargetPlatform::macOS, std::move(extra));
    f.open(SettingsSection::about);
    QTRY_COMPARE(f.subtitleOf("version"), text);
    QCOMPARE(f.subtitleOf("privacy"),
             QStringLiteral("Your audio is never saved. Your text is never saved on our servers. "
                            "History, if you turn it on, stays on this device."));
    auto* check = f.named<PillButton>("checkForUpdates");
    // The button exists exactly when the program can check for itself; otherwise it is absent and
    // not merely disabled.
    QCOMPARE(check != nullptr, canCheck);
    if (check) {
      QTest::mouseClick(check, Qt::LeftButton);
      QTRY_COMPARE(f.fixture.updates->checks, 1);
    }
  }

  void helpShowsTheShortcutsAndTheSetup() {
    Frame f;
    f.open(SettingsSection::help);
    QStringList lines;
    // All shortcut rows share one object name. The comparison below is between lists, so it checks
    // the order of the rows as well as their keys.
    for (QWidget* row : f.dialog()->findChildren<QWidget*>(QStringLiteral("shortcut"))) {
      QStringList keys;
      for (KeyCap* cap : row->findChildren<KeyCap*>())
        keys << cap->key();
      lines << titleOf(row) + QLatin1Char(':') + keys.join(QLatin1Char('+'));
    }
    QCOMPARE(lines, (QStringList{"Dictate:Fn", "Translate:Fn+Shift", "Autopilot:Fn+Ctrl"}));
    QCOMPARE(f.named<PaletteLabel>("autopilotText")->text(),
             QStringLiteral("Autopilot: press it, say \"open Calculator and add 5 and 6\", press "
                            "it again."));
    // Signed out, the bug report waits for an account.
    auto* report = f.named<QAbstractButton>("reportBug");
    QVERIFY(!report->isEnabled());
    QCOMPARE(report->toolTip(), QStringLiteral("Sign in first, so we can write back about it."));
    // On macOS every row; each offers its fix until it is ready.
    auto* help = f.dialog()->findChild<SettingsHelpSection*>();
    QTRY_VERIFY(help->setupState().permissions.has_value());
    QCOMPARE(titleOf(help->statusRow(SetupItem::microphone)), QStringLiteral("Microphone"));
    QCOMPARE(titleOf(help->statusRow(SetupItem::globeKey)), QStringLiteral("The \U0001F310 key"));
    QCOMPARE(help->statusRow(SetupItem::accessibility)->findChild<PillButton*>()->text(),
             QStringLiteral("Allow"));
    // The fix reaches setGlobeKeyDoNothing(), which changes what the host reports, and the row
    // then has no button left.
    QTest::mouseClick(help->statusRow(SetupItem::globeKey)->findChild<PillButton*>(),
                      Qt::LeftButton);
    // The row is fetched again on each poll and not kept, so the check still holds if the section
    // replaces its rows when the status changes.
    QTRY_VERIFY(!help->statusRow(SetupItem::globeKey)->findChild<PillButton*>());
    QCOMPARE(help->statusRow(SetupItem::globeKey)->findChild<PaletteLabel*>()->text(),
             QStringLiteral("The \U0001F310 key"));

    // The setup guide: the dialog closes, then the window goes to the guide.
    QTest::mouseClick(f.named<QAbstractButton>("showSetupGuide"), Qt::LeftButton);
    QTRY_COMPARE(f.host()->depth(), 0);
    // Compared without waiting, so the path must already be recorded by the time the depth is 0.
    QCOMPARE(f.navigated, QStringList{"/welcome"});
  }

  void helpElsewhereShowsTheMicrophoneAndTheDesktopsKey() {
    auto facts = desktopFactsProvider.overrideWith([](Ref) -> QCoro::Task<DesktopFacts> {
      co_return DesktopFacts{QStringLiteral("Right Ctrl"), QStringLiteral("Debian GNU/Linux"),
                             QStringLiteral("12"), false};
    });
    std::vector<Override> extra;
    extra.push_back(std::move(facts));
    extra.push_back(appVersionProvider.overrideWith(
        [](Ref) -> QCoro::Task<QString> { co_return QStringLiteral("v1.4.2"); }));
    Frame f(dashboardUser(), true, TargetPlatform::other, std::move(extra));
    f.open(SettingsSection::help);
    auto* help = f.dialog()->findChild<SettingsHelpSection*>();
    QTRY_VERIFY(help->setupState().permissions.has_value());
    QVERIFY(help->statusRow(SetupItem::microphone));
    QVERIFY(!help->statusRow(SetupItem::accessibility));
    QVERIFY(!help->statusRow(SetupItem::globeKey));
    // The desktop's facts come from an asynchronous provider, so the first key may change after
    // the page has opened.
    QTRY_COMPARE(f.dialog()->findChildren<KeyCap*>().first()->key(), QStringLiteral("Right Ctrl"));
    auto* report = f.named<QAbstractButton>("reportBug");
    QVERIFY(report->isEnabled());
    QVERIFY(report->toolTip().startsWith(QStringLiteral("Tell us what happened")));
  }

  void theMicrophoneRowFixesWhatTheSystemAllows_data() {
    QTest::addColumn<MicrophoneAccess>("access");
    QTest::addColumn<bool>("opens");  // the settings page, not the system's question
    // The system's question can only be put while the user has not answered it. After a denial or
    // under a restriction the button leads to the system's settings instead.
    QTest::newRow("not asked yet") << MicrophoneAccess::undetermined << false;
    QTest::newRow("denied") << MicrophoneAccess::denied << true;
    QTest::newRow("restricted") << MicrophoneAccess::restricted << true;
  }
  void theMicrophoneRowFixesWhatTheSystemAllows() {
    QFETCH(MicrophoneAccess, access);
    QFETCH(bool, opens);
    Frame f;
    // Short, because in the rows that open the settings nothing tells the page of the grant; a
    // periodic read has to find it. Set before open(), which hands it over.
    f.interval = 30ms;
    f.platform->state.microphone = access;
    f.open(SettingsSection::help);
    auto* help = f.dialog()->findChild<SettingsHelpSection*>();
    QTRY_VERIFY(help->setupState().permissions.has_value());
    auto* allow = help->statusRow(SetupItem::microphone)->findChild<PillButton*>();
    QCOMPARE(allow->text(), QStringLiteral("Allow"));
    QTest::mouseClick(allow, Qt::LeftButton);
    if (opens) {
      QTRY_COMPARE(f.opened, QList<QUrl>{kMicrophoneSettingsUrl});
      QCOMPARE(f.platform->requests, 0);
      // Allowed in the system's settings: the row follows while the page is open.
      f.platform->state.microphone = MicrophoneAccess::granted;
    } else {
      // The host grants on request by default and stores the grant, so the wait below ends without
      // the test touching state.
      QTRY_COMPARE(f.platform->requests, 1);
      QVERIFY(f.opened.isEmpty());
    }
    QTRY_VERIFY(!help->statusRow(SetupItem::microphone)->findChild<PillButton*>());
    QCOMPARE(help->statusRow(SetupItem::microphone)
                 ->findChild<QWidget*>(QStringLiteral("ready"))
                 ->findChild<PaletteLabel*>()
                 ->text(),
             QStringLiteral("Allowed"));
    // The fix was made in place: the dialog neither closed nor got another on top.
    QCOMPARE(f.host()->depth(), 1);
  }

  void aFailedFixIsShownAndTheRowsStay() {
    Frame f;
    // The host counts the request and then throws, leaving the access undetermined.
    f.platform->failRequest = true;
    f.open(SettingsSection::help);
    auto* help = f.dialog()->findChild<SettingsHelpSection*>();
    QTRY_VERIFY(help->setupState().permissions.has_value());
    QSignalSpy settled(help, &SettingsHelpSection::statusSettled);
    QTest::mouseClick(help->statusRow(SetupItem::microphone)->findChild<PillButton*>(),
                      Qt::LeftButton);
    QTRY_VERIFY(SnackBarHost::of(f.window.get())->showing());
    QCOMPARE(SnackBarHost::of(f.window.get())->message(),
             QStringLiteral("Could not ask for the microphone. Try again in a moment."));
    // Nothing was granted, so the button has to stay for another attempt.
    QVERIFY(help->statusRow(SetupItem::microphone)->findChild<PillButton*>());

    // A settings page that does not open says so.
    f.platform->state.microphone = MicrophoneAccess::denied;
    f.openSucceeds = false;
    // Asked for by hand, since the default interval of a minute is far longer than QTRY waits.
    help->readStatus();
    QTRY_COMPARE(help->setupState().permissions->microphone, MicrophoneAccess::denied);
    QTest::mouseClick(help->statusRow(SetupItem::microphone)->findChild<PillButton*>(),
                      Qt::LeftButton);
    // Polled on the text and not on showing(), because the message from the first failure may
    // still be up.
    QTRY_VERIFY(SnackBarHost::of(f.window.get())
                    ->message()
                    .startsWith(QStringLiteral("Could not open the microphone settings.")));
  }

  void aReadUnderWayIsNotStartedAgain() {
    Frame f;
    // Over the 120 ms wait below this makes about six ticks, each of which would start a read if
    // the one under way did not prevent it.
    f.interval = 20ms;
    f.platform->hold = true;
    f.open(SettingsSection::help);
    QTRY_COMPARE(f.platform->held.size(), 1);
    QTest::qWait(120);  // several ticks
    QCOMPARE(f.platform->reads, 1);
    // The order matters. With hold off first, later reads are not caught at a gate; with the state
    // set before the gate opens, the held read already answers with the grant.
    f.platform->hold = false;
    f.platform->state.microphone = MicrophoneAccess::granted;
    f.platform->held.takeFirst().complete();
    auto* help = f.dialog()->findChild<SettingsHelpSection*>();
    QTRY_VERIFY(help->setupState().permissions.has_value());
    // The held read and at least two more, which shows that finishing it let the periodic reads
    // resume.
    QTRY_VERIFY(f.platform->reads > 2);  // and the ticks go on
  }
};

// Supplies main() with a QApplication. The .moc include after it is needed because the Q_OBJECT
// class is defined in a source file and not in a header.
QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
