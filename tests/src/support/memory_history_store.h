#pragma once

// A history store that keeps its entries in memory, for pictures and benchmarks of the
// History page.

#include "features/state/history/history_store.h"

namespace tavisor::testing {

class MemoryHistoryStore : public HistoryStore {
 public:
  QList<HistoryEntry> entries;
  QCoro::Task<QList<HistoryEntry>> load() override {
    QList<HistoryEntry> copy = entries;  // QCoro 0.8 moves a returned member away
    co_return copy;
  }
  QCoro::Task<void> save(QList<HistoryEntry> kept) override {
    entries = std::move(kept);
    co_return;
  }
  QCoro::Task<void> clear() override {
    entries.clear();
    co_return;
  }
};

}  // namespace tavisor::testing
