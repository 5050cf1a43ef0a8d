#include "features/state/history/history_notifier.h"

#include "core/logging.h"
#include "core/preferences_provider.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"

#include <preferences/preferences.h>

#include <QSet>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("history");

struct Claim {
  bool claimed = false;
  QString setAsideAs;
};

// Clears what another user dictated before this one sees or adds anything, then stores who
// the history belongs to now (in that order: a crash between leaves nothing to show). When
// the owner cannot be told any more (the record has the wrong type, or went with a
// preferences file that could not be read), the history is set aside unshown instead.
QCoro::Task<Claim> claimFor(const std::optional<QString>& userId, HistoryStore& store,
                            Preferences& preferences) {
  if (!userId)
    co_return Claim{};
  const std::optional<PreferenceValue> owner = preferences.get(HistoryNotifier::ownerKey);
  const QString* ownerText = owner ? std::get_if<QString>(&*owner) : nullptr;
  if (ownerText && *ownerText == *userId)
    co_return Claim{};
  const bool unknown = owner ? ownerText == nullptr : preferences.startedFromUnreadableFile();
  Claim claim{true, {}};
  if (unknown) {
    claim.setAsideAs = co_await store.setAside();
    if (!claim.setAsideAs.isEmpty())
      logWarn(kTag,
              QStringLiteral("set aside a history whose owner is unknown as ") + claim.setAsideAs);
  } else {
    co_await store.clear();
  }
  co_await preferences.setString(HistoryNotifier::ownerKey, *userId);
  co_return claim;
}

QString reasonOf(const std::exception& error) {
  if (const auto* known = dynamic_cast<const Exception*>(&error))
    return known->message();
  return QString::fromLocal8Bit(error.what());
}

// Every entry of both lists once.
QList<HistoryEntry> merged(QList<HistoryEntry> loaded, const QList<HistoryEntry>& unsaved) {
  QSet<QString> seen;
  auto keyOf = [](const HistoryEntry& entry) {
    return QString::number(entry.at().toMSecsSinceEpoch()) + QLatin1Char(' ') + entry.text();
  };
  for (const HistoryEntry& entry : loaded)
    seen.insert(keyOf(entry));
  for (const HistoryEntry& entry : unsaved) {
    if (!seen.contains(keyOf(entry)))
      loaded << entry;
  }
  return loaded;
}

}  // namespace

HistoryNotifier::HistoryNotifier() : alive_(std::make_shared<bool>(true)) {}

HistoryNotifier::~HistoryNotifier() {
  *alive_ = false;
}

QCoro::Task<void> HistoryNotifier::saveOrKeep(HistoryStore& store, QList<HistoryEntry> entries,
                                              Ref ref) {
  const std::shared_ptr<bool> alive = alive_;
  std::optional<QString> failure;
  try {
    co_await store.save(entries);
  } catch (const std::exception& error) {
    failure = reasonOf(error);
  }
  if (!*alive || !ref.mounted())
    co_return;
  HistoryNoticeNotifier& notices = ref.notifier(historyNoticeProvider);
  if (failure) {
    if (!notices.state().saveFailure)
      logWarn(kTag, QStringLiteral("could not save the history: FileSystemException"));
    unsaved_ = std::move(entries);
  } else {
    unsaved_.reset();
  }
  notices.update([&](HistoryNotice& notice) { notice.saveFailure = failure; });
}

QCoro::Task<QList<HistoryEntry>> HistoryNotifier::build(Ref ref) {
  const HistoryRetention retention = ref.watch(historyRetentionProvider);
  const std::shared_ptr<HistoryStore> store = ref.watch(historyStoreProvider);
  const Clock clock = ref.read(clockProvider);
  const std::optional<QString> user = ref.watch(signedInUserIdProvider);
  Preferences* preferences = ref.read(preferencesProvider);
  auto turn = co_await storeQueue_.turn();
  const Claim claim = co_await claimFor(user, *store, *preferences);
  if (!ref.mounted())
    co_return QList<HistoryEntry>();
  if (claim.claimed)
    unsaved_.reset();
  HistoryNoticeNotifier& notices = ref.notifier(historyNoticeProvider);
  // A setting that cannot be read is no choice of the user's: nothing is deleted for it.
  const bool settingUnreadable =
      retention == HistoryRetention::never && historyRetentionUnreadable(*preferences);
  notices.update([&](HistoryNotice& notice) {
    notice.settingUnreadable = settingUnreadable;
    if (!claim.setAsideAs.isEmpty())
      notice.setAsideAs = claim.setAsideAs;
  });
  if (retention == HistoryRetention::never) {
    if (settingUnreadable)
      co_return QList<HistoryEntry>();
    co_await store->clear();
    unsaved_.reset();
    if (ref.mounted())
      ref.notifier(historyNoticeProvider).update([](HistoryNotice& notice) {
        notice.saveFailure.reset();
        notice.load = {};
      });
    co_return QList<HistoryEntry>();
  }
  const QList<HistoryEntry> loaded = co_await store->load();
  if (!ref.mounted())
    co_return loaded;  // thrown away meanwhile; the clock may be gone with the scope
  const HistoryLoadNote note = store->lastLoadNote();
  ref.notifier(historyNoticeProvider).update([&](HistoryNotice& notice) {
    if (note != HistoryLoadNote())
      notice.load = note;
  });
  const bool pending = unsaved_.has_value();
  QList<HistoryEntry> kept =
      applyRetention(pending ? merged(loaded, *unsaved_) : loaded, retention, clock());
  if (pending || kept != loaded)
    co_await saveOrKeep(*store, kept, ref);
  co_return kept;
}

QCoro::Task<void> HistoryNotifier::add(QString text) {
  const Ref handle = ref();
  const HistoryRetention retention = handle.read(historyRetentionProvider);
  if (retention == HistoryRetention::never || text.trimmed().isEmpty())
    co_return;
  const std::shared_ptr<HistoryStore> store = handle.read(historyStoreProvider);
  const Clock clock = handle.read(clockProvider);
  const std::optional<QString> user = handle.read(signedInUserIdProvider);
  Preferences* preferences = handle.read(preferencesProvider);
  const std::shared_ptr<bool> alive = alive_;

  co_await future();  // the first load, so an early add appends to what was kept
  if (!*alive)
    co_return;
  auto turn = co_await storeQueue_.turn();
  if (!*alive)
    co_return;
  // Read under the turn: an add that ran meanwhile has published its list. A list built for
  // someone else is not added to.
  const AsyncValue<QList<HistoryEntry>> current = state();
  QList<HistoryEntry> entries = current.value();
  const Claim claim = co_await claimFor(user, *store, *preferences);
  if (!*alive)
    co_return;
  if (claim.claimed) {
    entries.clear();
    unsaved_.reset();
    if (!claim.setAsideAs.isEmpty())
      handle.notifier(historyNoticeProvider).update([&](HistoryNotice& notice) {
        notice.setAsideAs = claim.setAsideAs;
      });
  }
  const QDateTime now = clock();
  entries.prepend(HistoryEntry(now, text));
  const QList<HistoryEntry> kept = applyRetention(std::move(entries), retention, now);
  co_await saveOrKeep(*store, kept, handle);
  // A build waiting behind this turn publishes what it loads (with what is unsaved), which
  // holds this entry.
  if (*alive && !state().isLoading())
    setState(AsyncValue<QList<HistoryEntry>>::data(kept));
}

QCoro::Task<void> HistoryNotifier::clearAll() {
  const Ref handle = ref();
  const std::shared_ptr<HistoryStore> store = handle.read(historyStoreProvider);
  const std::shared_ptr<bool> alive = alive_;
  auto turn = co_await storeQueue_.turn();
  if (!*alive)
    co_return;
  std::optional<QString> failure;
  try {
    co_await store->clear();
  } catch (const std::exception& error) {
    failure = reasonOf(error);
  }
  if (!*alive)
    co_return;
  unsaved_.reset();
  if (!failure) {
    handle.notifier(historyNoticeProvider).update([](HistoryNotice& notice) {
      notice = HistoryNotice{};
    });
    setState(AsyncValue<QList<HistoryEntry>>::data({}));
    co_return;
  }
  logWarn(kTag, QStringLiteral("could not delete the history: FileSystemException"));
  handle.notifier(historyNoticeProvider).update([&](HistoryNotice& notice) {
    notice.clearFailure = failure;
  });
  // The page shows what the disk still holds.
  QList<HistoryEntry> left;
  try {
    left = co_await store->load();
  } catch (const std::exception&) {
  }
  if (!*alive)
    co_return;
  setState(AsyncValue<QList<HistoryEntry>>::data(left));
  throw FileSystemException(*failure);
}

}  // namespace tavisor
