#pragma once

#include <cmath>

// A signed-in account on the backend peer behind a window, with the scope the settings and
// support dialogs read: the peer's backend, the sign-in service, a history file, the
// desktop's own words and a fixed version.

#include "../auth/auth_fixture.h"
#include "app/theme.h"
#include "core/backend/backend_provider.h"
#include "core/backend/supabase_backend.h"
#include "core/preferences_provider.h"
#include "features/state/device/app_providers.h"
#include "features/state/history/history_store.h"
#include "platform/ui/dialog_host.h"
#include "platform/updates/update_service.h"

#include <preferences/preferences.h>
#include <state/provider_scope.h>

#include "support/layout_faults.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <vector>

namespace tavisor::testing {

inline const QString kSupportEmail = QStringLiteral("ada@example.com");

inline DesktopFacts debianFacts() {
  return DesktopFacts{QStringLiteral("Right Ctrl"), QStringLiteral("Debian GNU/Linux"),
                      QStringLiteral("12"), false};
}

struct SupportFixtureOptions {
  bool signIn = true;
  bool withBackend = true;  // false: the backend is none, as in a build without one
  // The history's store; none: a file in the fixture's folder.
  std::shared_ptr<HistoryStore> history;
  DesktopFacts facts = debianFacts();
  QMap<QString, PreferenceValue> preferences{
      {QStringLiteral("settings.historyRetention"), QStringLiteral("forever")}};
  std::vector<Override> extra;
};

struct SupportFixture {
  explicit SupportFixture(SupportFixtureOptions options = {}) {
    peer = std::make_unique<BackendPeer>();
    QVERIFY(peer->listen());
    peer->setClock(clock.function());
    userId = peer->createUser(kSupportEmail);
    connection = connectTo(*peer, session, clock);
    if (options.signIn) {
      QVERIFY(!failureOf(connection.authService->sendCode(kSupportEmail)));
      QVERIFY(!failureOf(
          connection.authService->verifyCode(peer->lastCodeFor(kSupportEmail), kSupportEmail)));
    }
    BackendEnvironment environment;
    environment.appVersion = [] { return std::optional<QString>(QStringLiteral("1.4.2")); };
    environment.osVersion = [] { return QStringLiteral("the backend's own guess"); };
    backend = std::make_shared<SupabaseBackend>(connection.client.get(), environment);
    preferences = Preferences::inMemory(options.preferences);
    historyFile = folder.filePath(QStringLiteral("history.json"));
    std::vector<Override> list{
        preferencesProvider.overrideWithValue(preferences.get()),
        authServiceProvider.overrideWithValue(connection.authService),
        backendProvider.overrideWithValue(options.withBackend
                                              ? std::shared_ptr<TavisorBackend>(backend)
                                              : std::shared_ptr<TavisorBackend>()),
        historyStoreProvider.overrideWithValue(
            options.history ? options.history : std::make_shared<FileHistoryStore>(historyFile)),
        clockProvider.overrideWithValue(Clock(clock.function())),
        appVersionProvider.overrideWith(
            [](Ref) -> QCoro::Task<QString> { co_return QStringLiteral("v1.4.2"); }),
        desktopFactsProvider.overrideWith(
            [facts = options.facts](Ref) -> QCoro::Task<DesktopFacts> { co_return facts; }),
    };
    for (Override& o : options.extra)
      list.push_back(std::move(o));
    scope = std::make_unique<ProviderScope>(std::move(list));
    window = std::make_unique<QWidget>();
    window->resize(1080, 720);
    useLook(TavisorPalette::light());
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
  }
  ~SupportFixture() {
    window.reset();
    scope.reset();
  }

  void useLook(const TavisorPalette& colors) {
    installTavisorPalette(window.get(), colors);
    window->setPalette(widgetPalette(colors));
    window->setAutoFillBackground(true);
  }
  DialogHost* host() const { return DialogHost::of(window.get()); }

  // Pictures of the window as it is now, in both looks at the default and the smallest
  // size, each checked for the layout of the top dialog, the barrier and the card's colour
  // at a point of the dialog's own margin.
  void pictures(const QString& name, QPoint cardPoint = QPoint(6, -1)) {
    QDir().mkpath(QStringLiteral("screenshots"));
    for (const auto& [look, colors] : {std::pair{"light", &TavisorPalette::light()},
                                       std::pair{"dark", &TavisorPalette::dark()}}) {
      for (const QSize size : {QSize(1080, 720), QSize(880, 600)}) {
        const QString file = QStringLiteral("screenshots/%1_%2_%3x%4.png")
                                 .arg(name, QString::fromLatin1(look))
                                 .arg(size.width())
                                 .arg(size.height());
        useLook(*colors);
        window->resize(size);
        QCoreApplication::processEvents();
        QWidget* panel = host()->top();
        QVERIFY(panel);
        const QImage image = window->grab().toImage();
        QVERIFY(image.save(file));
        QVERIFY2(window->rect().contains(panel->geometry()), qPrintable(file));
        const QStringList faults = layoutFaults(panel);
        QVERIFY2(faults.isEmpty(),
                 qPrintable(file + QStringLiteral(": ") + faults.join(QStringLiteral("\n"))));
        // Each barrier darkens what is beneath it by 55 % (a question over the dialog adds
        // its own); the dialog is drawn on the card.
        const QColor barrier = image.pixelColor(2, 2);
        const qreal kept = std::pow(0.45, host()->depth());
        QVERIFY2(nearColour(
                     barrier,
                     QColor::fromRgbF(colors->window.redF() * kept, colors->window.greenF() * kept,
                                      colors->window.blueF() * kept),
                     3),
                 qPrintable(file + QStringLiteral(" barrier ") + barrier.name()));
        const QPoint at(cardPoint.x(), cardPoint.y() < 0 ? panel->height() / 2 : cardPoint.y());
        const QColor card = image.pixelColor(panel->mapTo(window.get(), at));
        QVERIFY2(nearColour(card, colors->card, 2),
                 qPrintable(file + QStringLiteral(" card ") + card.name()));
      }
    }
    useLook(TavisorPalette::light());
    window->resize(1080, 720);
    QCoreApplication::processEvents();
  }
  template <typename W>
  W* find(const char* name = nullptr) const {
    return name ? window->findChild<W*>(QString::fromLatin1(name)) : window->findChild<W*>();
  }

  ManualClock clock;
  std::unique_ptr<BackendPeer> peer;
  QString userId;
  SessionTestStore session;
  BackendConnection connection;
  std::shared_ptr<SupabaseBackend> backend;
  std::unique_ptr<Preferences> preferences;
  QTemporaryDir folder;
  QString historyFile;
  std::unique_ptr<ProviderScope> scope;
  std::unique_ptr<QWidget> window;
};

}  // namespace tavisor::testing
