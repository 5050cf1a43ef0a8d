#pragma once

// A backend that passes every call on to another one, but can hold the account-settings
// calls back until the test lets them go, to see what overlapping steps do, and can refuse
// dictionary changes for good as the hosted database does.

#include "core/backend/tavisor_backend.h"

#include <async/completer.h>
#include <supabase/errors.h>

#include <QList>

#include <functional>

#include <memory>

namespace tavisor::testing {

class HeldBackend : public TavisorBackend {
 public:
  explicit HeldBackend(std::shared_ptr<TavisorBackend> inner) : inner_(std::move(inner)) {}

  bool holdFetches = false;
  bool holdUpdates = false;
  QList<Completer<void>> fetchGates;
  QList<Completer<void>> updateGates;
  // The adds (by term) and never-translate changes (by id) that the database refuses with
  // 400 "22P05", as it does a text holding U+0000.
  std::function<bool(const QString&)> refuses;

  // Lets the oldest held call of the list go on.
  static void releaseFirst(QList<Completer<void>>& gates) {
    if (!gates.isEmpty())
      gates.takeFirst().complete();
  }
  // Lets every held call of the list go on, oldest first.
  static void releaseAll(QList<Completer<void>>& gates) {
    while (!gates.isEmpty())
      gates.takeFirst().complete();
  }

  QCoro::Task<AccountSettings> fetchAccountSettings() override {
    // The row is read first and answered late, as a slow network would.
    AccountSettings row = co_await inner_->fetchAccountSettings();
    if (holdFetches)
      co_await held(fetchGates);
    co_return row;
  }
  QCoro::Task<void> updateAccountSettings(nlohmann::ordered_json columns) override {
    if (holdUpdates)
      co_await held(updateGates);
    co_await inner_->updateAccountSettings(std::move(columns));
  }

  QCoro::Task<QList<DayActivity>> fetchActivity(std::chrono::seconds offset) override {
    return inner_->fetchActivity(offset);
  }
  QCoro::Task<QList<VocabularyTerm>> fetchVocabulary() override {
    return inner_->fetchVocabulary();
  }
  QCoro::Task<VocabularyTerm> addTerm(QString term, bool neverTranslate) override {
    if (refuses && refuses(term))
      throw refusal();
    co_return co_await inner_->addTerm(std::move(term), neverTranslate);
  }
  QCoro::Task<void> setNeverTranslate(QString id, bool neverTranslate) override {
    if (refuses && refuses(id))
      throw refusal();
    co_await inner_->setNeverTranslate(std::move(id), neverTranslate);
  }
  QCoro::Task<void> deleteTerm(QString id) override { return inner_->deleteTerm(std::move(id)); }
  QCoro::Task<QMap<AppCategory, StyleProfile>> fetchStyleProfiles() override {
    return inner_->fetchStyleProfiles();
  }
  QCoro::Task<void> resetLearnedStyle() override { return inner_->resetLearnedStyle(); }
  QCoro::Task<QList<KeywordEntry>> fetchKeywordHistory() override {
    return inner_->fetchKeywordHistory();
  }
  QCoro::Task<bool> forgetKeywords(qint64 id) override { return inner_->forgetKeywords(id); }
  QCoro::Task<qint64> forgetAllKeywords() override { return inner_->forgetAllKeywords(); }
  QCoro::Task<void> reportBug(QString subject, QString body,
                              std::optional<QByteArray> image) override {
    return inner_->reportBug(std::move(subject), std::move(body), std::move(image));
  }
  QCoro::Task<void> warmUp() override { return inner_->warmUp(); }
  QCoro::Task<DictationGrant> fetchDictationGrant() override {
    return inner_->fetchDictationGrant();
  }
  QCoro::Task<QString> process(CleanupRequest request) override {
    return inner_->process(std::move(request));
  }
  QCoro::Task<AutopilotDecision> autopilot(AutopilotRequest request,
                                           AutopilotDiagnostics diagnostics, bool complexTasks,
                                           bool looksComplex) override {
    return inner_->autopilot(std::move(request), std::move(diagnostics), complexTasks,
                             looksComplex);
  }
  QCoro::Task<RunTurn> autopilotRun(AutopilotRequest request,
                                    std::optional<AutopilotDiagnostics> diagnostics,
                                    AutopilotRunState run) override {
    return inner_->autopilotRun(std::move(request), std::move(diagnostics), std::move(run));
  }
  QCoro::Task<void> reportAutopilot(QString stage, std::optional<QString> detail,
                                    AutopilotDiagnostics diagnostics) override {
    return inner_->reportAutopilot(std::move(stage), std::move(detail), std::move(diagnostics));
  }

 private:
  static PostgrestException refusal() {
    return PostgrestException(400, QStringLiteral("22P05"),
                              QStringLiteral("unsupported Unicode escape sequence"));
  }

  static QCoro::Task<void> held(QList<Completer<void>>& gates) {
    Completer<void> gate;
    gates << gate;
    co_await gate.future();
  }

  std::shared_ptr<TavisorBackend> inner_;
};

}  // namespace tavisor::testing
