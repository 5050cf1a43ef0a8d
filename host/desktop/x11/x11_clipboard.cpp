#include "desktop/x11/x11_desktop.h"

#include "desktop/x11/x11_selection.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>
#include <QStringDecoder>

#include <optional>

namespace tavisor {

namespace {

// The text an owner's text targets stand for, from the best of them: UTF-8 first, Latin-1
// STRING, then the others as UTF-8 where they are (ICCCM leaves TEXT's encoding to its type).
std::optional<QString> textOf(const QList<x11::SelectionEntry>& entries) {
  auto find = [&](auto matches) -> const x11::SelectionEntry* {
    for (const x11::SelectionEntry& entry : entries) {
      if (entry.format == 8 && matches(entry))
        return &entry;
    }
    return nullptr;
  };
  auto utf8 = [](const QByteArray& data) -> std::optional<QString> {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(data);
    return decoder.hasError() ? std::nullopt : std::optional<QString>(text);
  };
  if (const auto* entry = find([](const auto& e) { return e.target == "UTF8_STRING"; }))
    return QString::fromUtf8(entry->data);
  if (const auto* entry =
          find([](const auto& e) { return e.target.toLower() == "text/plain;charset=utf-8"; }))
    return QString::fromUtf8(entry->data);
  if (const auto* entry = find([](const auto& e) { return e.target == "STRING"; }))
    return QString::fromLatin1(entry->data);
  if (const auto* entry = find(
          [](const auto& e) { return e.target == "TEXT" || e.target.startsWith("text/plain"); })) {
    if (entry->type == "STRING")
      return QString::fromLatin1(entry->data);
    if (std::optional<QString> text = utf8(entry->data))
      return text;
    return QString::fromLatin1(entry->data);
  }
  return std::nullopt;
}

PasteboardItem itemOf(const QList<x11::SelectionEntry>& entries) {
  PasteboardItem item;
  // Every text target counts, whichever the owner offers; the text is there once, as the
  // string type, and text targets of other names keep their own data too.
  if (const std::optional<QString> text = textOf(entries))
    item.append({kPasteboardTypeString, text->toUtf8()});
  for (const x11::SelectionEntry& entry : entries) {
    // Only byte data comes back as it was.
    // The targets the text is served as again (textEntries) are kept once, as the string type.
    if (entry.format != 8 || x11::isTextEntryTarget(entry.target))
      continue;
    item.append({QString::fromLatin1(entry.target), entry.data});
  }
  return item;
}

QList<x11::SelectionEntry> entriesOf(const QList<PasteboardItem>& items) {
  // The selection has one set of targets: the items' types, the first of each target wins.
  QList<x11::SelectionEntry> entries;
  QSet<QByteArray> seen;
  auto add = [&](const x11::SelectionEntry& entry) {
    if (seen.contains(entry.target))
      return;
    seen.insert(entry.target);
    entries.append(entry);
  };
  for (const PasteboardItem& item : items) {
    for (const PasteboardEntry& entry : item) {
      if (entry.type == kPasteboardTypeString) {
        for (const x11::SelectionEntry& text : x11::textEntries(QString::fromUtf8(entry.data)))
          add(text);
      } else {
        const QByteArray target = entry.type.toLatin1();
        add({target, target, entry.data, 8});
      }
    }
  }
  return entries;
}

}  // namespace

QList<PasteboardItem> X11Desktop::pasteboardItems() const {
  // Another program's data is read with readPasteboardItems, without waiting on it.
  const QList<x11::SelectionEntry>* owned =
      clipboard_ && clipboard_->ownsClipboard() ? clipboard_->ownedClipboard() : nullptr;
  if (!owned)
    return {};
  const PasteboardItem item = itemOf(*owned);
  return item.isEmpty() ? QList<PasteboardItem>{} : QList<PasteboardItem>{item};
}

void X11Desktop::readPasteboardItems(
    std::function<void(std::optional<QList<PasteboardItem>>)> done) {
  if (!clipboard_) {
    QTimer::singleShot(0, this, [done = std::move(done)] { done(std::nullopt); });
    return;
  }
  const bool primaryToo = pastesThroughPrimary();
  const QPointer<X11Desktop> self(this);
  clipboard_->read(
      [self, primaryToo,
       done = std::move(done)](std::optional<QList<x11::SelectionEntry>> entries) mutable {
        std::optional<QList<PasteboardItem>> items;
        if (entries) {
          const PasteboardItem item = itemOf(*entries);
          items = item.isEmpty() ? QList<PasteboardItem>{} : QList<PasteboardItem>{item};
        }
        if (!self || !primaryToo || self->primaryShared_) {
          done(items);
          return;
        }
        // The paste will take PRIMARY too: what the user selected is kept to be given back.
        self->clipboard_->read(
            [self, items,
             done = std::move(done)](std::optional<QList<x11::SelectionEntry>> primary) {
              if (self)
                self->primaryBefore_ = std::move(primary);
              done(items);
            },
            {.target = std::chrono::milliseconds(300), .total = std::chrono::milliseconds(600)},
            true);
      },
      // The item keeps the text once, so its other encodings are not read.
      {.textOnce = true});
}

bool X11Desktop::pastesThroughPrimary() const {
  const std::optional<x11::ClientWindow> front = windows_.names(windows_.activeWindow());
  return !layoutHasV() || (front && x11::pasteKeysFor(*front) == x11::PasteKeys::shiftInsert);
}

void X11Desktop::givePrimaryBack() {
  if (!clipboard_ || !primaryShared_)
    return;
  primaryShared_ = false;
  if (primaryBefore_ && !primaryBefore_->isEmpty())
    clipboard_->own(*primaryBefore_, true);
  else
    clipboard_->releasePrimary();
}

std::int64_t X11Desktop::pasteboardChangeCount() const {
  return clipboard_ ? clipboard_->changeCount() : 0;
}

void X11Desktop::clearPasteboard() {
  // An empty selection of our own: other programs paste nothing, as from a cleared
  // pasteboard.
  writePasteboardItems({});
}

bool X11Desktop::writePasteboardString(const QString& text) {
  return writePasteboardItems({PasteboardItem{{kPasteboardTypeString, text.toUtf8()}}});
}

bool X11Desktop::writePasteboardItems(const QList<PasteboardItem>& items) {
  if (!clipboard_)
    return false;
  // A new text: nobody has pasted it yet.
  pasteTarget_ = 0;
  // A primary selection shared for a paste goes with what it shared.
  givePrimaryBack();
  return clipboard_->own(entriesOf(items));
}

void X11Desktop::shareClipboardAsPrimary() {
  if (!clipboard_)
    return;
  if (const QList<x11::SelectionEntry>* owned = clipboard_->ownedClipboard();
      owned && clipboard_->ownsClipboard() && clipboard_->own(*owned, true))
    primaryShared_ = true;
}

bool X11Desktop::isPasteTarget(x11::WindowId requestor) const {
  return pasteTarget_ && requestor && (requestor & ~clientMask_) == (pasteTarget_ & ~clientMask_);
}

void X11Desktop::handOverClipboard() {
  if (!clipboard_)
    return;
  // A text the program put on the clipboard through Qt (a failed paste's, a copied history
  // entry) would go with the program: our own connection takes it over.
  if (QClipboard* qt = QGuiApplication::clipboard(); qt && qt->ownsClipboard()) {
    QList<PasteboardItem> items{PasteboardItem{}};
    if (const QMimeData* data = qt->mimeData()) {
      if (data->hasText())
        items.first().append({kPasteboardTypeString, data->text().toUtf8()});
      for (const QString& format : data->formats()) {
        if (!format.startsWith(QLatin1String("text/plain")))
          items.first().append({format, data->data(format)});
      }
    }
    qt->clear();
    if (!items.first().isEmpty())
      writePasteboardItems(items);
  }
  clipboard_->handOver();
}

}  // namespace tavisor
