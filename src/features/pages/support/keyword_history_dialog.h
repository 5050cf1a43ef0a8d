#pragma once

#include "core/backend/tavisor_backend.h"
#include "platform/ui/support_controls.h"

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>

#include <optional>

class QScrollArea;

namespace tavisor {

class LazyTiles;
class PaletteLabel;
class PillButton;
class ProviderScope;

// "2025-03-05, 14:00 · en · email": the hour an entry was said (never its minutes), its
// language and its application category when it has them.
QString keywordEntryWhen(const KeywordEntry& entry);

// One kept entry: its words, when it was said, and a button that deletes it. A row is
// given one entry after another as the list scrolls.
class KeywordEntryRow : public QWidget {
  Q_OBJECT

 public:
  KeywordEntryRow(std::function<void(qint64 id)> onDelete, QWidget* parent = nullptr);
  // `last`: the row at the end of the list, without the line under it.
  void setEntry(const KeywordEntry& entry, bool last);
  qint64 id() const { return id_; }
  void setDeleting(bool deleting);
  bool deleting() const { return deleting_; }
  QAbstractButton* deleteButton() const { return delete_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qint64 id_ = 0;
  bool last_ = false;
  bool deleting_ = false;
  PaletteLabel* words_ = nullptr;
  PaletteLabel* when_ = nullptr;
  QAbstractButton* delete_ = nullptr;
};

// The few subject words the backend keeps of each dictation, with a way to delete one
// entry or all of them. An entry leaves the list only once the backend said it is gone.
// Rows are made only for the entries in view, so a long list opens as fast as a short one.
class KeywordHistoryDialog : public DialogCard {
  Q_OBJECT

 public:
  KeywordHistoryDialog(ProviderScope& scope, QWidget* parent = nullptr);

  const std::optional<QList<KeywordEntry>>& entries() const { return entries_; }
  const std::optional<QString>& error() const { return error_; }
  bool deletingAll() const { return deletingAll_; }
  bool deleting(qint64 id) const { return deleting_.contains(id); }
  // The rows showing entries now, in the list's order: those in view and a little
  // either side.
  QList<KeywordEntryRow*> rows() const;
  // Every row made so far, those showing entries and the spares.
  int madeRows() const;
  QScrollArea* scrollArea() const { return scroll_; }

  // Fetches the list; the dialog does it when it opens.
  void load();
  void forget(qint64 id);
  void forgetEverything();

 signals:
  void finished();
  // A load, a deletion or a delete-all has ended (for whoever waits on it).
  void settled();

 private:
  QCoro::Task<> runLoad();
  QCoro::Task<> runForget(qint64 id);
  QCoro::Task<> runForgetEverything();
  void refresh();
  void rebuildRows();
  int rowHeight(int index, int width);
  int estimateHeight(int index, int width) const;

  ProviderScope& scope_;
  std::optional<QList<KeywordEntry>> entries_;
  std::optional<QString> error_;
  bool loading_ = false;
  bool deletingAll_ = false;
  QSet<qint64> deleting_;

  ErrorLine* errorLine_ = nullptr;
  ProgressCircle* progress_ = nullptr;
  PaletteLabel* empty_ = nullptr;
  LazyTiles* tiles_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QList<KeywordEntryRow*> made_;
  // A hidden row that measures entries' heights; heights are kept by entry for one width.
  KeywordEntryRow* measurer_ = nullptr;
  int heightsWidth_ = -1;
  QHash<qint64, int> heights_;
  SupportButton* deleteAll_ = nullptr;
  PillButton* close_ = nullptr;
};

// Opens the dialog over the context's window; completes when it closes. A click on the
// barrier or Escape closes it.
QCoro::Task<> showKeywordHistoryDialog(QWidget* context, ProviderScope& scope);

}  // namespace tavisor
