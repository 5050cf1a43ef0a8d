// Prints, for the History page with 1,000 entries and the Dictionary page with 2,000 terms,
// the time from making the page to its end painted (opened, then scrolled to the end) and the
// longest frame while scrolling through the whole list 120 px a frame, against what a Qt
// developer would write for the same texts (a word-wrapped list view; one label a row) and
// against the same window showing the empty page, all measured in turn in the same run.
#include "app/locale.h"
#include "app/theme.h"
#include "core/backend/backend_provider.h"
#include "core/preferences_provider.h"
#include "features/pages/dictionary/dictionary_page.h"
#include "features/pages/history/history_page.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"
#include "features/state/dictionary/vocabulary.h"
#include "features/state/history/history_notifier.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/scroll_page.h"
#include "support/memory_history_store.h"

#include <preferences/preferences.h>
#include <state/state.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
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
using Json = nlohmann::ordered_json;

namespace {

QDateTime now() {
  return QDateTime(QDate(2026, 6, 10), QTime(17, 30));
}

struct Figures {
  double total = 0;    // ms from making the page to the end of the scroll
  double longest = 0;  // ms, the longest frame while scrolling
};

bool spinUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 20000)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The texts each list shows, one a row: what the floors are given.
QStringList historyTexts(int items) {
  QStringList texts;
  for (int i = 0; i < items; ++i)
    texts << QStringLiteral("Dictation number %1: ").arg(i) +
                 QStringLiteral("please send the draft to the team before lunch. ")
                     .repeated(i % 4 + 1);
  return texts;
}

QStringList dictionaryTexts(int items) {
  QStringList texts;
  for (int i = 0; i < items; ++i)
    texts << QStringLiteral("Term number %1").arg(i);
  return texts;
}

// A page in its window, and the scroll bar that moves through it.
struct Shown {
  QWidget* page = nullptr;
  QScrollBar* bar = nullptr;
};
using MakePage = std::function<Shown(QWidget* window)>;

// From making the page to its end painted, then back from the top one wheel's worth a
// frame, as a person scrolls.
Figures measureShown(const MakePage& make) {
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
  layout->addWidget(shown.page);
  QCoreApplication::processEvents();
  window.repaint();
  // To the end at once, as the scroll bar's end or the End key does.
  QScrollBar* bar = shown.bar;
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  window.repaint();
  Figures figures;
  figures.total = clock.nsecsElapsed() / 1e6;

  bar->setValue(0);
  QCoreApplication::processEvents();
  window.repaint();
  while (bar->value() < bar->maximum()) {
    QElapsedTimer frame;
    frame.start();
    bar->setValue(std::min(bar->maximum(), bar->value() + 120));
    QCoreApplication::processEvents();
    window.repaint();
    figures.longest = std::max(figures.longest, frame.nsecsElapsed() / 1e6);
  }
  return figures;
}

template <typename Page>
Figures measure(int items, bool history) {
  auto preferences = Preferences::inMemory(
      {{QStringLiteral("settings.historyRetention"), QStringLiteral("forever")}});
  auto store = std::make_shared<MemoryHistoryStore>();
  if (history) {
    const QStringList texts = historyTexts(items);
    for (int i = 0; i < items; ++i)
      store->entries.append(HistoryEntry(now().addSecs(-97LL * i), texts[i]));
  } else if (items > 0) {
    Json list = Json::array();
    for (int i = 0; i < items; ++i)
      list.push_back({{"id", QStringLiteral("b-%1").arg(i).toStdString()},
                      {"term", QStringLiteral("Term number %1").arg(i).toStdString()},
                      {"neverTranslate", i % 5 == 0}});
    preferences->setString(Vocabulary::localKey, QString::fromStdString(list.dump()));
  }
  ProviderScope scope({
      preferencesProvider.overrideWithValue(preferences.get()),
      currentUserProvider.overrideWithValue(std::optional<AuthUser>()),
      backendProvider.overrideWithValue(std::shared_ptr<TavisorBackend>()),
      historyStoreProvider.overrideWithValue(std::static_pointer_cast<HistoryStore>(store)),
      clockProvider.overrideWithValue([] { return now(); }),
  });
  // The stored lists are read before the clock starts: the page is what is measured.
  if (history)
    spinUntil([&] { return scope.read(historyProvider).hasValue(); });
  else
    spinUntil([&] { return scope.read(vocabularyProvider).hasValue(); });
  return measureShown([&scope](QWidget* window) {
    auto* page = new Page(scope, window);
    return Shown{page, page->scrollArea()->verticalScrollBar()};
  });
}

// The floor a Qt developer reaches for first: a word-wrapped list view over the texts.
Figures measureListView(const QStringList& texts) {
  return measureShown([&texts](QWidget* window) {
    auto* view = new QListView(window);
    auto* model = new QStringListModel(texts, view);
    view->setModel(model);
    view->setWordWrap(true);
    view->setUniformItemSizes(false);
    view->setFont(uiFont(14));
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    return Shown{view, view->verticalScrollBar()};
  });
}

// The other floor: a scroll area holding one word-wrapped label per row.
Figures measureLabels(const QStringList& texts) {
  return measureShown([&texts](QWidget* window) {
    auto* area = new QScrollArea(window);
    area->setWidgetResizable(true);
    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    for (const QString& text : texts) {
      auto* label = new QLabel(text, rows);
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      label->setFont(uiFont(14));
      column->addWidget(label);
    }
    area->setWidget(rows);
    return Shown{area, area->verticalScrollBar()};
  });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double worst(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

template <typename Page>
void report(const char* name, int items, bool history) {
  const QStringList texts = history ? historyTexts(items) : dictionaryTexts(items);
  // Warm the fonts and the caches.
  measure<Page>(0, history);
  measure<Page>(items, history);
  measureListView(texts);
  measureLabels(texts);
  // Rounds in turn, so that each figure's median spans the same moments of the machine.
  std::vector<double> empty, full, longest, list, listLongest, labels, labelsLongest;
  for (int run = 0; run < 7; ++run) {
    empty.push_back(measure<Page>(0, history).total);
    const Figures f = measure<Page>(items, history);
    full.push_back(f.total);
    longest.push_back(f.longest);
    const Figures l = measureListView(texts);
    list.push_back(l.total);
    listLongest.push_back(l.longest);
    const Figures b = measureLabels(texts);
    labels.push_back(b.total);
    labelsLongest.push_back(b.longest);
  }
  const double total = median(full);
  std::printf("%s, %d items, opened and scrolled to the end (median of 7):\n", name, items);
  std::printf("  the page          %8.1f ms; longest frame scrolling %6.1f ms (worst %6.1f)\n",
              total, median(longest), worst(longest));
  std::printf("  word-wrapped list %8.1f ms (page %.2fx); longest frame %6.1f ms (worst %6.1f)\n",
              median(list), total / median(list), median(listLongest), worst(listLongest));
  std::printf("  a label a row     %8.1f ms (page %.2fx); longest frame %6.1f ms (worst %6.1f)\n",
              median(labels), total / median(labels), median(labelsLongest), worst(labelsLongest));
  std::printf("  the empty page    %8.1f ms (page %.2fx)\n", median(empty), total / median(empty));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  fixLocale();
  report<HistoryPage>("History page", 1000, true);
  report<DictionaryPage>("Dictionary page", 2000, false);
  return 0;
}
