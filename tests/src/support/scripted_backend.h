#pragma once

// A backend whose answers a test sets, for the parts that read the account's activity,
// settings and learned style. Calls it was not scripted for fail with UnsupportedError.

#include "core/backend/tavisor_backend.h"

#include <async/failure.h>

#include <QList>
#include <QMap>

#include <chrono>
#include <exception>
#include <type_traits>

namespace tavisor::testing {

class ScriptedBackend : public TavisorBackend {
 public:
  QList<DayActivity> activity;
  std::exception_ptr activityFailure;
  QList<std::chrono::seconds> activityOffsets;  // what each fetch asked for

  QMap<AppCategory, StyleProfile> profiles;
  std::exception_ptr profilesFailure;
  int profileFetches = 0;
  std::exception_ptr resetFailure;
  int resets = 0;

  AccountSettings settings;  // the user's row
  QList<nlohmann::ordered_json> settingsUpdates;

  QCoro::Task<QList<DayActivity>> fetchActivity(std::chrono::seconds utcOffset) override {
    activityOffsets << utcOffset;
    if (activityFailure)
      std::rethrow_exception(activityFailure);
    QList<DayActivity> answer = activity;  // QCoro 0.8 moves a returned member away
    co_return answer;
  }

  QCoro::Task<QMap<AppCategory, StyleProfile>> fetchStyleProfiles() override {
    ++profileFetches;
    if (profilesFailure)
      std::rethrow_exception(profilesFailure);
    QMap<AppCategory, StyleProfile> answer = profiles;
    co_return answer;
  }

  QCoro::Task<void> resetLearnedStyle() override {
    if (resetFailure)
      std::rethrow_exception(resetFailure);
    ++resets;
    profiles.clear();
    co_return;
  }

  QCoro::Task<QList<VocabularyTerm>> fetchVocabulary() override {
    return unscripted<QList<VocabularyTerm>>();
  }
  QCoro::Task<VocabularyTerm> addTerm(QString, bool) override {
    return unscripted<VocabularyTerm>();
  }
  QCoro::Task<void> setNeverTranslate(QString, bool) override { return unscripted<void>(); }
  QCoro::Task<void> deleteTerm(QString) override { return unscripted<void>(); }
  QCoro::Task<AccountSettings> fetchAccountSettings() override {
    AccountSettings answer = settings;
    co_return answer;
  }
  QCoro::Task<void> updateAccountSettings(nlohmann::ordered_json columns) override {
    settingsUpdates << columns;
    co_return;
  }
  QCoro::Task<QList<KeywordEntry>> fetchKeywordHistory() override {
    return unscripted<QList<KeywordEntry>>();
  }
  QCoro::Task<bool> forgetKeywords(qint64) override { return unscripted<bool>(); }
  QCoro::Task<qint64> forgetAllKeywords() override { return unscripted<qint64>(); }
  QCoro::Task<void> reportBug(QString, QString, std::optional<QByteArray>) override {
    return unscripted<void>();
  }
  QCoro::Task<void> warmUp() override { co_return; }
  QCoro::Task<DictationGrant> fetchDictationGrant() override {
    return unscripted<DictationGrant>();
  }
  QCoro::Task<QString> process(CleanupRequest) override { return unscripted<QString>(); }
  QCoro::Task<AutopilotDecision> autopilot(AutopilotRequest, AutopilotDiagnostics, bool,
                                           bool) override {
    return unscripted<AutopilotDecision>();
  }
  QCoro::Task<RunTurn> autopilotRun(AutopilotRequest, std::optional<AutopilotDiagnostics>,
                                    AutopilotRunState) override {
    return unscripted<RunTurn>();
  }
  QCoro::Task<void> reportAutopilot(QString, std::optional<QString>,
                                    AutopilotDiagnostics) override {
    return unscripted<void>();
  }

 private:
  template <typename T>
  static QCoro::Task<T> unscripted() {
    throw UnsupportedError(QStringLiteral("not scripted"));
    if constexpr (std::is_void_v<T>) {
      co_return;
    } else {
      co_return T();
    }
  }
};

}  // namespace tavisor::testing
