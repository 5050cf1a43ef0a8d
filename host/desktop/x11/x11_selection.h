#pragma once

#include "desktop/x11/x11_connection.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;
union _XEvent;

namespace tavisor::x11 {

// One target of a selection with its data, as the owner hands it over: the target's name
// ("UTF8_STRING", "text/html"), the type of the property it came in, and the bytes.
struct SelectionEntry {
  QByteArray target;
  QByteArray type;
  QByteArray data;  // the property's items as Xlib hands them out (longs for format 32)
  int format = 8;

  friend bool operator==(const SelectionEntry&, const SelectionEntry&) = default;
};

// The entries that stand for a text: UTF8_STRING, the UTF-8 MIME type, STRING and TEXT.
QList<SelectionEntry> textEntries(const QString& text);
// The targets that carry the text itself, in one encoding or another.
bool isTextTarget(const QByteArray& target);
// The targets of textEntries().
bool isTextEntryTarget(const QByteArray& target);

// Serves what one window owns of the selections: TARGETS, TIMESTAMP, MULTIPLE and every
// entry, large ones in INCR chunks. Used by the desktop and by the process that keeps the
// clipboard after the program quits.
class SelectionServer {
 public:
  SelectionServer(_XDisplay* display, WindowId window);

  void setOwned(AtomId selection, QList<SelectionEntry> entries, unsigned long time);
  void forget(AtomId selection) { owned_.remove(selection); }
  const QList<SelectionEntry>* owned(AtomId selection) const;

  // Handles a request, a clearing of ownership or a property deletion of a transfer; true
  // when the event was one of them. `dataRead` is set when a program took data (not merely
  // the list of targets) of a selection, and `requestor` to the window it asked from.
  bool handle(_XEvent& event, AtomId* dataRead = nullptr, WindowId* requestor = nullptr);

 private:
  struct Owned {
    QList<SelectionEntry> entries;
    unsigned long time = 0;
  };
  struct Transfer {
    WindowId requestor = 0;
    AtomId property = 0;
    AtomId type = 0;
    QByteArray data;
    qsizetype sent = 0;
  };
  AtomId atom(const char* name);
  // False when the target cannot be given.
  bool answer(const Owned& owned, WindowId requestor, AtomId target, AtomId property, bool* isData);

  _XDisplay* display_;
  WindowId window_;
  QHash<AtomId, Owned> owned_;
  QList<Transfer> transfers_;
  QHash<QByteArray, AtomId> atoms_;
  QHash<AtomId, QByteArray> names_;
};

// How long one target may take to come, how long the whole reading may take (targets not
// begun by then are left out), the most one target may hold and the most all of them may
// (a target past either is left out): the paste is never held long for what it gives back.
struct ClipboardReadLimits {
  std::chrono::milliseconds target{1000};
  std::chrono::milliseconds total{2000};
  qsizetype targetBytes = 32 * 1024 * 1024;
  qsizetype totalBytes = 64 * 1024 * 1024;
  // For a reader that keeps the text once: once UTF8_STRING is in, the other targets of
  // textEntries() are left out.
  bool textOnce = false;
};

// The CLIPBOARD and PRIMARY selections on a connection of their own: what another program
// owns is read without blocking (each target within a short limit, INCR transfers too), and
// what this program puts there is served by its own window, which tells when another program
// read it. A change count follows the CLIPBOARD: one for each of our takes and one for every
// other owner's.
class Clipboard : public QObject {
  Q_OBJECT

 public:
  using ReadLimits = ClipboardReadLimits;

  // On `display` when one is given (the clipboard's then, closed with it), else on a
  // connection it opens; none when that cannot be opened.
  static std::unique_ptr<Clipboard> open(QObject* parent = nullptr, _XDisplay* display = nullptr);
  ~Clipboard() override;

  // The owner's entries, without TARGETS, TIMESTAMP, SAVE_TARGETS, MULTIPLE and the other
  // requests that are no data; empty without an owner. A target the owner does not deliver
  // within the limits is left out and the others kept, text targets read first; none when
  // the owner did not give its list of targets, or gave none of the data it listed. `done`
  // is called on a later turn.
  // `primary`: the PRIMARY selection instead.
  void read(std::function<void(std::optional<QList<SelectionEntry>>)> done, ReadLimits limits = {},
            bool primary = false);

  // Takes the selection with these entries; false when the server did not give it.
  bool own(const QList<SelectionEntry>& entries, bool primary = false);
  // Gives the primary selection up, if this program has it.
  void releasePrimary();
  bool ownsClipboard() const;
  const QList<SelectionEntry>* ownedClipboard() const;

  // Every notice sent before now is counted first.
  std::int64_t changeCount();

  // At quit: what this program owns of the CLIPBOARD goes to the clipboard manager
  // (SAVE_TARGETS) when one runs, else to a small process of our own that serves it until
  // another program takes the clipboard. A manager that has not begun to read within
  // `firstRequest` is given up on; one that reads has `limit` in all. An empty clipboard of
  // ours is let go instead.
  void handOver(std::chrono::milliseconds firstRequest = std::chrono::milliseconds(500),
                std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

 signals:
  // Another program took data of what this program put on a selection, asking from the
  // window `requestor`.
  void dataRead(unsigned long requestor);

 private:
  Clipboard(_XDisplay* display, QObject* parent);
  struct Reading;

  void readEvents();
  void drainLater();
  void handle(_XEvent& event);
  void convertNext();
  void finishReading(bool answered);
  void restartTimer();
  void convert(AtomId target);
  bool saveWithManager(std::chrono::milliseconds firstRequest, std::chrono::milliseconds limit);
  bool keepInProcess(const QList<SelectionEntry>& entries);
  AtomId atom(const char* name);
  QByteArray nameOf(AtomId atom);

  _XDisplay* display_;
  WindowId window_ = 0;
  int fixesEventBase_ = 0;
  std::unique_ptr<SelectionServer> server_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* timer_ = nullptr;
  std::unique_ptr<Reading> reading_;
  QList<std::pair<std::function<void(std::optional<QList<SelectionEntry>>)>,
                  std::pair<ReadLimits, bool>>>
      queued_;
  // Each request gets a property of its own, so that a late answer to one never passes for
  // the answer to the next.
  unsigned requests_ = 0;
  std::int64_t changeCount_ = 0;
  bool drainQueued_ = false;
  QHash<QByteArray, AtomId> atoms_;
  QHash<AtomId, QByteArray> names_;
};

}  // namespace tavisor::x11
