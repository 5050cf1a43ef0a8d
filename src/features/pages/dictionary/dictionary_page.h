#pragma once

#include "core/account/vocabulary_term.h"
#include "features/state/personalization/word_suggestions.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLineEdit;

namespace tavisor {

class Consumer;
class ElidedLabel;
class FlowLayout;
class GlyphButton;
class GlyphMark;
class LazyTiles;
class PaletteLabel;
class PillButton;
class ProviderScope;
class ScrollPage;

// The number of grid columns for the width the grid has.
int dictionaryColumnsFor(int width);

// One term: whether it is translated, the term on one line, and its menu.
class TermTile : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(const QString& id)> toggleNeverTranslate;
    std::function<void(const QString& id)> remove;
  };
  explicit TermTile(Actions actions, QWidget* parent = nullptr);
  // A term not saved (the backend refused it) shows so in place of its translate mark.
  void setTerm(const VocabularyTerm& term, bool saved = true);
  const VocabularyTerm& term() const { return term_; }
  bool saved() const { return saved_; }
  ElidedLabel* label() const { return label_; }
  GlyphMark* mark() const { return mark_; }
  GlyphButton* menuButton() const { return more_; }
  // The menu while it is open.
  QMenu* menu() const { return menu_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void openMenu();
  void updateToolTip();

  Actions actions_;
  VocabularyTerm term_;
  bool saved_ = true;
  GlyphMark* mark_;
  ElidedLabel* label_;
  GlyphButton* more_;
  QPointer<QMenu> menu_;
};

// A suggested word with how often it was heard, to add or dismiss.
class SuggestionChip : public QWidget {
  Q_OBJECT

 public:
  SuggestionChip(std::function<void(const QString&)> onAdd,
                 std::function<void(const QString&)> onDismiss, QWidget* parent = nullptr);
  void setSuggestion(const WordSuggestion& suggestion);
  const WordSuggestion& suggestion() const { return suggestion_; }
  GlyphButton* addButton() const { return add_; }
  GlyphButton* dismissButton() const { return dismiss_; }
  QString shownWord() const;
  QString countText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  WordSuggestion suggestion_;
  ElidedLabel* word_;
  PaletteLabel* count_;
  GlyphButton* add_;
  GlyphButton* dismiss_;
};

// A turning arc while something loads.
class Spinner : public QWidget {
  Q_OBJECT

 public:
  explicit Spinner(QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(28, 28); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int step_ = 0;
};

// Route "/dictionary": the personal dictionary as a grid of terms with a live search, the
// new-word dialog, the pending-sync note and the word suggestions.
class DictionaryPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSuggestionChips = 3;

  explicit DictionaryPage(ProviderScope& scope, QWidget* parent = nullptr);

  PillButton* newWordButton() const { return newWord_; }
  GlyphButton* searchButton() const { return searchToggle_; }
  QLineEdit* searchField() const { return search_; }
  bool searchOpen() const { return searchOpen_; }
  QWidget* pendingRow() const { return pending_; }
  PaletteLabel* pendingText() const { return pendingText_; }
  QWidget* suggestionsPanel() const { return suggestionsPanel_; }
  QList<SuggestionChip*> chips() const;
  LazyTiles* grid() const { return grid_; }
  ScrollPage* scrollArea() const { return scroll_; }
  // The body's message (no words, no match, could not load), empty while the grid shows.
  QString message() const;
  PillButton* tryAgainButton() const { return tryAgain_; }
  Spinner* spinner() const { return spinner_; }
  // The terms the grid shows, in its order.
  const QList<VocabularyTerm>& shownTerms() const { return shown_; }
  // The tile that shows the term at the index now, or null while it is out of view.
  TermTile* tileAt(int index) const;

  void setSearchOpen(bool open);
  // Asks for a new word and adds it.
  void addWord();

 private:
  void refresh();
  void showBody(QWidget* body);
  // Runs a dictionary action; its refusal is told in a snack bar while the page is shown.
  void attempt(QCoro::Task<void> action);
  QCoro::Task<void> askAndAdd();

  Consumer* consumer_;
  ScrollPage* scroll_;
  PillButton* newWord_;
  QLineEdit* search_;
  GlyphButton* searchToggle_;
  bool searchOpen_ = false;
  QWidget* pending_;
  PaletteLabel* pendingText_;
  QWidget* suggestionsPanel_;
  QWidget* chipRow_;
  FlowLayout* chipFlow_;
  QList<SuggestionChip*> chips_;
  Spinner* spinner_;
  QWidget* failed_;
  PillButton* tryAgain_;
  PaletteLabel* message_;
  LazyTiles* grid_;
  QList<VocabularyTerm> shown_;
  QStringList notSaved_;
};

}  // namespace tavisor
