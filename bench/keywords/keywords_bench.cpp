// Prints, for the kept-keywords dialog with 20,000 entries, the time from making the dialog to
// its list's end painted (opened, then scrolled to the end), the longest frame scrolling
// through the first 200 rows, and the rows it made, against a word-wrapped list view over the
// same texts and the same dialog with no entries, all measured in turn in the same run.
#include "app/locale.h"
#include "app/theme.h"
#include "common/spin_until.h"
#include "core/backend/backend_provider.h"
#include "features/pages/support/keyword_history_dialog.h"
#include "platform/fonts/ui_fonts.h"
#include "support/scripted_backend.h"

#include <state/provider_scope.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace tavisor;
using namespace tavisor::testing;

namespace {

// The backend's answer, at once: the dialog is what is measured, not the network.
class ListedBackend : public ScriptedBackend {
 public:
  explicit ListedBackend(QList<KeywordEntry> entries) : entries_(std::move(entries)) {}
  QCoro::Task<QList<KeywordEntry>> fetchKeywordHistory() override {
    QList<KeywordEntry> answer = entries_;
    co_return answer;
  }

 private:
  QList<KeywordEntry> entries_;
};

QList<KeywordEntry> entries(int count) {
  const QDateTime base(QDate(2026, 6, 10), QTime(17, 0));
  QList<KeywordEntry> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    out.append(KeywordEntry{i + 1,
                            base.addSecs(-600LL * i),
                            {QStringLiteral("invoice"), QStringLiteral("topic %1").arg(i)},
                            QStringLiteral("en"),
                            QStringLiteral("email")});
  }
  return out;
}

// What the floor is given: each entry's words and its hour, as the dialog shows them.
QStringList texts(const QList<KeywordEntry>& list) {
  QStringList out;
  out.reserve(list.size());
  for (const KeywordEntry& entry : list)
    out << entry.words.join(QStringLiteral(" \u00B7 ")) + QLatin1Char('\n') +
               keywordEntryWhen(entry);
  return out;
}

struct Figures {
  double total = 0;    // ms from making the list to its end painted
  double longest = 0;  // ms, the longest frame scrolling through the first rows
  int made = 0;        // rows made, for the dialog
};

struct Shown {
  QWidget* widget = nullptr;
  QScrollBar* bar = nullptr;
  std::function<int()> made;
};
using Make = std::function<Shown(QWidget* window)>;

Figures measureShown(const Make& make) {
  QWidget window;
  installTavisorPalette(&window, TavisorPalette::light());
  window.setPalette(widgetPalette(TavisorPalette::light()));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  window.resize(844, 720);
  window.show();
  QCoreApplication::processEvents();

  QElapsedTimer clock;
  clock.start();
  const Shown shown = make(&window);
  layout->addWidget(shown.widget, 0, Qt::AlignCenter);
  QCoreApplication::processEvents();
  window.repaint();
  // To the end at once, as the scroll bar's end does; rows measured on the way may move it.
  QScrollBar* bar = shown.bar;
  for (int round = 0; round < 4 && bar->value() != bar->maximum(); ++round) {
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
  }
  window.repaint();
  Figures figures;
  figures.total = clock.nsecsElapsed() / 1e6;

  bar->setValue(0);
  QCoreApplication::processEvents();
  window.repaint();
  // About 200 rows, 120 px a frame, as a person scrolls with the wheel.
  for (int frames = 0; frames < 100 && bar->value() < bar->maximum(); ++frames) {
    QElapsedTimer frame;
    frame.start();
    bar->setValue(std::min(bar->maximum(), bar->value() + 120));
    QCoreApplication::processEvents();
    window.repaint();
    figures.longest = std::max(figures.longest, frame.nsecsElapsed() / 1e6);
  }
  if (shown.made)
    figures.made = shown.made();
  return figures;
}

Figures measureDialog(const QList<KeywordEntry>& list) {
  ProviderScope scope({
      backendProvider.overrideWithValue(
          std::static_pointer_cast<TavisorBackend>(std::make_shared<ListedBackend>(list))),
  });
  return measureShown([&scope, &list](QWidget* window) {
    auto* dialog = new KeywordHistoryDialog(scope, window);
    bench::spinUntil([&] { return dialog->entries().has_value(); });
    if (dialog->entries()->size() != list.size())
      std::fprintf(stderr, "the dialog listed %lld entries\n",
                   static_cast<long long>(dialog->entries()->size()));
    return Shown{dialog, dialog->scrollArea()->verticalScrollBar(),
                 [dialog] { return dialog->madeRows(); }};
  });
}

// The floor a Qt developer reaches for first: a word-wrapped list view over the texts, as
// wide and as high as the dialog's list.
Figures measureListView(const QStringList& list) {
  return measureShown([&list](QWidget* window) {
    auto* view = new QListView(window);
    view->setModel(new QStringListModel(list, view));
    view->setWordWrap(true);
    view->setUniformItemSizes(false);
    view->setFont(uiFont(14.5, 500));
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setFixedSize(520, 340);
    return Shown{view, view->verticalScrollBar(), {}};
  });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double worst(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  fixLocale();
  constexpr int kEntries = 20000;
  const QList<KeywordEntry> full = entries(kEntries);
  const QList<KeywordEntry> none;
  const QStringList floorTexts = texts(full);
  // Warm the fonts and the caches.
  measureDialog(none);
  measureDialog(full);
  measureListView(floorTexts);
  // Rounds in turn, so that each figure's median spans the same moments of the machine.
  std::vector<double> empty, dialog, longest, list, listLongest;
  int made = 0;
  for (int run = 0; run < 7; ++run) {
    empty.push_back(measureDialog(none).total);
    const Figures d = measureDialog(full);
    dialog.push_back(d.total);
    longest.push_back(d.longest);
    made = std::max(made, d.made);
    const Figures l = measureListView(floorTexts);
    list.push_back(l.total);
    listLongest.push_back(l.longest);
  }
  const double total = median(dialog);
  std::printf("Kept-keywords dialog, %d entries, opened and scrolled to the end (median of 7):\n",
              kEntries);
  std::printf(
      "  the dialog        %8.1f ms; longest frame scrolling %6.1f ms (worst %6.1f); "
      "%d rows made\n",
      total, median(longest), worst(longest), made);
  std::printf("  word-wrapped list %8.1f ms (dialog %.2fx); longest frame %6.1f ms (worst %6.1f)\n",
              median(list), total / median(list), median(listLongest), worst(listLongest));
  std::printf("  the empty dialog  %8.1f ms (dialog %.2fx)\n", median(empty),
              total / median(empty));
  return 0;
}
