#include "features/pages/support/keyword_history_dialog.h"

#include "core/backend/backend_provider.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/lazy_tiles.h"
#include "platform/ui/scroll_page.h"

#include <async/unawaited.h>
#include <state/provider_scope.h>

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("support");
const QString kSignIn = QStringLiteral("Sign in to see this.");
const QString kUnreachable = QStringLiteral("Could not reach the server.");
const QString kNotDeleted = QStringLiteral("Could not delete that. Nothing was changed.");
const QString kNotAllDeleted = QStringLiteral("Could not delete it. Nothing was changed.");

QString two(int n) {
  return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// A row's box: its padding, the gaps and the delete button beside the words.
constexpr int kRowLeft = 4;
constexpr int kRowPadY = 10;
constexpr int kRowGap = 12;
constexpr int kLineGap = 3;
constexpr int kDeleteSize = 32;

QFont wordsFont() {
  return uiFont(14.5, 500);
}

QFont whenFont() {
  return uiFont(12.5);
}

}  // namespace

QString keywordEntryWhen(const KeywordEntry& entry) {
  const QDateTime at = entry.saidAt.toLocalTime();
  QString text = QString::number(at.date().year()) + QLatin1Char('-') + two(at.date().month()) +
                 QLatin1Char('-') + two(at.date().day()) + QStringLiteral(", ") +
                 two(at.time().hour()) + QStringLiteral(":00");
  if (entry.language)
    text += QStringLiteral(" \u00B7 ") + *entry.language;
  if (entry.appCategory)
    text += QStringLiteral(" \u00B7 ") + *entry.appCategory;
  return text;
}

// ---------------------------------------------------------------------------------------

KeywordEntryRow::KeywordEntryRow(std::function<void(qint64)> onDelete, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("entry"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kRowLeft, kRowPadY, 0, kRowPadY);
  row->setSpacing(kRowGap);
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kLineGap);
  words_ = new PaletteLabel(QString(), &TavisorPalette::foreground, wordsFont(), content);
  words_->setObjectName(QStringLiteral("words"));
  words_->setWordWrap(true);
  column->addWidget(words_);
  when_ = new PaletteLabel(QString(), &TavisorPalette::muted, whenFont(), content);
  when_->setObjectName(QStringLiteral("when"));
  column->addWidget(when_);
  row->addWidget(content, 1);
  delete_ = new SupportIconButton(
      SupportGlyph::trash, QStringLiteral("Delete this one"), &TavisorPalette::muted,
      [this, onDelete = std::move(onDelete)] { onDelete(id_); }, kDeleteSize, this);
  delete_->setObjectName(QStringLiteral("delete"));
  row->addWidget(delete_, 0, Qt::AlignVCenter);
}

void KeywordEntryRow::setEntry(const KeywordEntry& entry, bool last) {
  id_ = entry.id;
  words_->setText(entry.words.join(QStringLiteral(" \u00B7 ")));
  when_->setText(keywordEntryWhen(entry));
  setAccessibleName(words_->text());
  if (last != last_) {
    last_ = last;
    update();
  }
}

void KeywordEntryRow::setDeleting(bool deleting) {
  if (deleting == deleting_)
    return;
  deleting_ = deleting;
  if (deleting) {
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.4);
    setGraphicsEffect(effect);
  } else {
    setGraphicsEffect(nullptr);
  }
  delete_->setEnabled(!deleting);
}

void KeywordEntryRow::paintEvent(QPaintEvent*) {
  // The thin line under every row but the last.
  if (last_)
    return;
  QPainter painter(this);
  painter.setPen(QPen(tavisorPalette(this).line, 1));
  painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

// ---------------------------------------------------------------------------------------

KeywordHistoryDialog::KeywordHistoryDialog(ProviderScope& scope, QWidget* parent)
    : DialogCard(parent, 20), scope_(scope) {
  setObjectName(QStringLiteral("KeywordHistoryDialog"));
  setFixedWidth(520 + 2 * 28);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 26, 28, 22);
  column->setSpacing(14);
  auto* heading = new PaletteLabel(QStringLiteral("What we keep from your dictation"),
                                   &TavisorPalette::foreground, uiFont(22, 700), this);
  heading->setObjectName(QStringLiteral("heading"));
  heading->setWordWrap(true);
  column->addWidget(heading);
  auto* intro = new PaletteLabel(
      QStringLiteral("A few subject words from each dictation, so we can see what people use "
                     "Tavisor for. Never the audio, which is never recorded, and never the text "
                     "itself."),
      &TavisorPalette::muted, uiFont(14), this);
  intro->setWordWrap(true);
  column->addWidget(intro);
  errorLine_ = new ErrorLine(this);
  column->addWidget(errorLine_);
  progress_ = new ProgressCircle(28, &TavisorPalette::accent, this);
  column->addWidget(progress_, 0, Qt::AlignHCenter);
  empty_ = new PaletteLabel(QStringLiteral("Nothing is kept for your account."),
                            &TavisorPalette::muted, uiFont(14), this);
  empty_->setObjectName(QStringLiteral("empty"));
  column->addWidget(empty_);

  measurer_ = new KeywordEntryRow([](qint64) {}, this);
  measurer_->hide();
  LazyTiles::Delegate delegate;
  delegate.make = [this](QWidget* parent) {
    auto* row = new KeywordEntryRow([this](qint64 id) { forget(id); }, parent);
    made_.append(row);
    return row;
  };
  delegate.bind = [this](QWidget* tile, int index) {
    auto* row = static_cast<KeywordEntryRow*>(tile);
    row->setEntry((*entries_)[index], index == entries_->size() - 1);
    row->setDeleting(deleting_.contains(row->id()));
  };
  delegate.height = [this](int index, int width) { return rowHeight(index, width); };
  delegate.estimate = [this](int index, int width) { return estimateHeight(index, width); };
  tiles_ = new LazyTiles(std::move(delegate));
  tiles_->setObjectName(QStringLiteral("entries"));
  tiles_->setSpacing(0);
  scroll_ = new DialogScroll(tiles_, 520, 340);
  column->addWidget(scroll_, 1);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  deleteAll_ = new SupportButton(
      std::nullopt, QStringLiteral("Delete all"), SupportButton::Style::danger,
      [this] { forgetEverything(); }, this);
  deleteAll_->setObjectName(QStringLiteral("deleteAll"));
  actions->addWidget(deleteAll_);
  actions->addStretch(1);
  close_ = new PillButton(
      QStringLiteral("Close"), [this] { emit finished(); }, std::nullopt, true);
  close_->setObjectName(QStringLiteral("close"));
  actions->addWidget(close_);
  column->addLayout(actions);
  setFocusProxy(close_);
  refresh();
  load();
}

void KeywordHistoryDialog::load() {
  if (!scope_.read(backendProvider)) {
    error_ = kSignIn;
    refresh();
    emit settled();
    return;
  }
  unawaited(runLoad(), kTag);
}

QCoro::Task<> KeywordHistoryDialog::runLoad() {
  const std::shared_ptr<TavisorBackend> backend = scope_.read(backendProvider);
  QPointer<KeywordHistoryDialog> self(this);
  loading_ = true;
  refresh();
  std::optional<QList<KeywordEntry>> fetched;
  try {
    fetched = co_await backend->fetchKeywordHistory();
  } catch (...) {
    fetched.reset();
  }
  if (!self)
    co_return;
  loading_ = false;
  if (fetched) {
    entries_ = std::move(fetched);
    heights_.clear();
    error_.reset();
  } else {
    error_ = kUnreachable;
  }
  rebuildRows();
  refresh();
  emit settled();
}

void KeywordHistoryDialog::forget(qint64 id) {
  if (!scope_.read(backendProvider) || deleting_.contains(id) || deletingAll_)
    return;
  deleting_.insert(id);
  refresh();
  unawaited(runForget(id), kTag);
}

QCoro::Task<> KeywordHistoryDialog::runForget(qint64 id) {
  const std::shared_ptr<TavisorBackend> backend = scope_.read(backendProvider);
  QPointer<KeywordHistoryDialog> self(this);
  std::optional<bool> gone;
  try {
    gone = co_await backend->forgetKeywords(id);
  } catch (...) {
    gone.reset();
  }
  if (!self)
    co_return;
  deleting_.remove(id);
  // A delete the backend answered leaves the list, also when it deleted nothing (0 or
  // null: the entry had gone already, deleted elsewhere); only a failure keeps it.
  if (gone.has_value()) {
    if (entries_)
      entries_->removeIf([id](const KeywordEntry& entry) { return entry.id == id; });
    rebuildRows();
  } else {
    error_ = kNotDeleted;
  }
  refresh();
  emit settled();
}

void KeywordHistoryDialog::forgetEverything() {
  // While the question is open its barrier keeps this button out of reach.
  if (!scope_.read(backendProvider) || deletingAll_)
    return;
  unawaited(runForgetEverything(), kTag);
}

QCoro::Task<> KeywordHistoryDialog::runForgetEverything() {
  QPointer<KeywordHistoryDialog> self(this);
  const bool yes = co_await askToConfirm(
      this, QStringLiteral("Delete all of it?"),
      QStringLiteral("Every keyword we hold for your account goes, and it cannot be undone. "
                     "Nothing you have already dictated changes, and nothing stops working."),
      QStringLiteral("Keep it"), QStringLiteral("Delete all"));
  if (!self)
    co_return;
  const std::shared_ptr<TavisorBackend> backend = scope_.read(backendProvider);
  if (!yes || !backend)
    co_return;
  deletingAll_ = true;
  refresh();
  bool done = true;
  try {
    co_await backend->forgetAllKeywords();
  } catch (...) {
    done = false;
  }
  if (!self)
    co_return;
  deletingAll_ = false;
  if (!done) {
    error_ = kNotAllDeleted;
    refresh();
    emit settled();
    co_return;
  }
  // Everything went, as the backend confirmed: the list is empty whatever a reload says.
  entries_ = QList<KeywordEntry>();
  error_.reset();
  rebuildRows();
  refresh();
  // The list as the backend now holds it (something said meanwhile); a reload that fails
  // leaves the empty list.
  const std::shared_ptr<TavisorBackend> again = scope_.read(backendProvider);
  std::optional<QList<KeywordEntry>> fetched;
  try {
    if (again)
      fetched = co_await again->fetchKeywordHistory();
  } catch (...) {
    fetched.reset();
  }
  if (!self)
    co_return;
  if (fetched)
    entries_ = std::move(fetched);
  rebuildRows();
  refresh();
  emit settled();
}

void KeywordHistoryDialog::rebuildRows() {
  tiles_->reset(entries_ ? static_cast<int>(entries_->size()) : 0);
}

QList<KeywordEntryRow*> KeywordHistoryDialog::rows() const {
  QList<std::pair<int, KeywordEntryRow*>> shown;
  for (KeywordEntryRow* row : made_) {
    if (const int index = tiles_->indexOf(row); index >= 0)
      shown.append({index, row});
  }
  std::sort(shown.begin(), shown.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<KeywordEntryRow*> out;
  for (const auto& [index, row] : shown)
    out.append(row);
  return out;
}

int KeywordHistoryDialog::madeRows() const {
  return tiles_->madeTiles();
}

int KeywordHistoryDialog::rowHeight(int index, int width) {
  if (width != heightsWidth_) {
    heights_.clear();
    heightsWidth_ = width;
  }
  const KeywordEntry& entry = (*entries_)[index];
  if (const auto found = heights_.constFind(entry.id); found != heights_.constEnd())
    return *found;
  measurer_->setEntry(entry, false);
  const int height = measurer_->heightForWidth(width);
  heights_.insert(entry.id, height);
  return height;
}

int KeywordHistoryDialog::estimateHeight(int index, int width) const {
  const KeywordEntry& entry = (*entries_)[index];
  if (width == heightsWidth_) {
    if (const auto found = heights_.constFind(entry.id); found != heights_.constEnd())
      return *found;
  }
  // The words wrap at about this many characters a line; the hour always takes one.
  static const QFontMetrics words(wordsFont());
  static const QFontMetrics when(whenFont());
  const int lineWidth = std::max(1, width - kRowLeft - kRowGap - kDeleteSize);
  qsizetype chars = 0;
  for (const QString& word : entry.words)
    chars += word.size() + 3;
  const int lines = static_cast<int>(
      std::max<qsizetype>(1, (chars * words.averageCharWidth() + lineWidth - 1) / lineWidth));
  return std::max(lines * words.lineSpacing() + kLineGap + when.height(), kDeleteSize) +
         2 * kRowPadY;
}

void KeywordHistoryDialog::refresh() {
  errorLine_->setError(error_);
  const bool hasEntries = entries_ && !entries_->isEmpty();
  progress_->setVisible(!entries_ && !error_);
  empty_->setVisible(entries_ && entries_->isEmpty());
  scroll_->setVisible(hasEntries);
  for (KeywordEntryRow* row : rows())
    row->setDeleting(deleting_.contains(row->id()));
  deleteAll_->setVisible(hasEntries);
  deleteAll_->setEnabled(!deletingAll_);
  refitDialog(this);
}

QCoro::Task<> showKeywordHistoryDialog(QWidget* context, ProviderScope& scope) {
  DialogHost* host = DialogHost::of(context);
  auto* dialog = new KeywordHistoryDialog(scope);
  QObject::connect(dialog, &KeywordHistoryDialog::finished, host,
                   [host, dialog] { host->close(dialog); });
  co_await host->exec(dialog, true);
}

}  // namespace tavisor
