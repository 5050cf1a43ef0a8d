#include "desktop/x11/x11_selection.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSet>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>

namespace tavisor::x11 {

namespace {

// Larger data goes in INCR chunks of this size.
constexpr qsizetype kChunk = 64 * 1024;

qsizetype itemSize(int format) {
  return format == 32   ? static_cast<qsizetype>(sizeof(long))
         : format == 16 ? static_cast<qsizetype>(sizeof(short))
                        : 1;
}

AtomId intern(Display* display, QHash<QByteArray, AtomId>& atoms, const char* name) {
  const QByteArray key(name);
  if (auto found = atoms.constFind(key); found != atoms.constEnd())
    return *found;
  const Atom atom = XInternAtom(display, name, False);
  atoms.insert(key, atom);
  return atom;
}

// An atom keeps its name for the life of the server: each is asked for once.
QByteArray atomName(Display* display, QHash<AtomId, QByteArray>& names, AtomId atom) {
  if (!atom)
    return {};
  if (auto found = names.constFind(atom); found != names.constEnd())
    return *found;
  char* name = XGetAtomName(display, atom);
  const QByteArray text(name ? name : "");
  if (name)
    XFree(name);
  names.insert(atom, text);
  return text;
}

struct Property {
  Atom type = None;
  int format = 0;
  QByteArray data;
};

// Reads and deletes a property of our own window.
std::optional<Property> takeProperty(Display* display, WindowId window, AtomId property) {
  Property out;
  QByteArray data;
  long offset = 0;
  unsigned long after = 0;
  do {
    unsigned long items = 0;
    unsigned char* chunk = nullptr;
    if (XGetWindowProperty(display, window, property, offset, 1 << 20, False, AnyPropertyType,
                           &out.type, &out.format, &items, &after, &chunk) != Success)
      return std::nullopt;
    if (chunk) {
      data.append(reinterpret_cast<const char*>(chunk),
                  static_cast<qsizetype>(items) * itemSize(out.format));
      XFree(chunk);
    }
    // Offsets count 32-bit units of the property's own bytes.
    offset += static_cast<long>(items * static_cast<unsigned long>(out.format) / 32);
  } while (after > 0);
  XDeleteProperty(display, window, property);
  out.data = data;
  return out;
}

// Requests that are no data of the selection.
bool isProtocolTarget(const QByteArray& name) {
  static const QSet<QByteArray> kProtocol{
      "TARGETS",          "TIMESTAMP",       "SAVE_TARGETS", "MULTIPLE", "DELETE",
      "INSERT_SELECTION", "INSERT_PROPERTY", "_GTK_DELETE",  "INCR",     "_KDE_DELETE"};
  return name.isEmpty() || kProtocol.contains(name);
}

}  // namespace

bool isTextTarget(const QByteArray& target) {
  return target == "UTF8_STRING" || target == "STRING" || target == "TEXT" ||
         target == "COMPOUND_TEXT" || target.startsWith("text/plain");
}

bool isTextEntryTarget(const QByteArray& target) {
  static const QSet<QByteArray> kTargets = [] {
    QSet<QByteArray> targets;
    for (const SelectionEntry& entry : textEntries(QString()))
      targets.insert(entry.target);
    return targets;
  }();
  return kTargets.contains(target);
}

QList<SelectionEntry> textEntries(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return {{"UTF8_STRING", "UTF8_STRING", utf8},
          {"text/plain;charset=utf-8", "text/plain;charset=utf-8", utf8},
          {"STRING", "STRING", text.toLatin1()},
          {"TEXT", "UTF8_STRING", utf8}};
}

// --- Serving ---

SelectionServer::SelectionServer(Display* display, WindowId window)
    : display_(display), window_(window) {}

AtomId SelectionServer::atom(const char* name) {
  return intern(display_, atoms_, name);
}

void SelectionServer::setOwned(AtomId selection, QList<SelectionEntry> entries,
                               unsigned long time) {
  owned_.insert(selection, {std::move(entries), time});
}

const QList<SelectionEntry>* SelectionServer::owned(AtomId selection) const {
  auto found = owned_.constFind(selection);
  return found == owned_.constEnd() ? nullptr : &found->entries;
}

bool SelectionServer::answer(const Owned& owned, WindowId requestor, AtomId target, AtomId property,
                             bool* isData) {
  if (target == atom("TARGETS")) {
    QList<Atom> targets{atom("TARGETS"), atom("TIMESTAMP"), atom("MULTIPLE")};
    for (const SelectionEntry& entry : owned.entries)
      targets.append(atom(entry.target.constData()));
    XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets.constData()),
                    static_cast<int>(targets.size()));
    return true;
  }
  if (target == atom("TIMESTAMP")) {
    const long time = static_cast<long>(owned.time);
    XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&time), 1);
    return true;
  }
  const QByteArray name = atomName(display_, names_, target);
  for (const SelectionEntry& entry : owned.entries) {
    if (entry.target != name)
      continue;
    const AtomId type = atom(entry.type.constData());
    if (isData)
      *isData = true;
    if (entry.data.size() > kChunk) {
      // Too large for one request: the requestor deletes each chunk to ask for the next.
      const long size = static_cast<long>(entry.data.size());
      XSelectInput(display_, requestor, PropertyChangeMask);
      XChangeProperty(display_, requestor, property, atom("INCR"), 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      transfers_.append({requestor, property, type, entry.data, 0});
      return true;
    }
    XChangeProperty(display_, requestor, property, type, entry.format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(entry.data.constData()),
                    static_cast<int>(entry.data.size() / itemSize(entry.format)));
    return true;
  }
  return false;
}

bool SelectionServer::handle(XEvent& event, AtomId* dataRead, WindowId* requestor) {
  if (event.type == SelectionClear) {
    owned_.remove(event.xselectionclear.selection);
    return true;
  }
  if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
    for (qsizetype i = 0; i < transfers_.size(); ++i) {
      Transfer& transfer = transfers_[i];
      if (transfer.requestor != event.xproperty.window || transfer.property != event.xproperty.atom)
        continue;
      // The next chunk; an empty one ends the transfer.
      const QByteArray chunk = transfer.data.mid(transfer.sent, kChunk);
      transfer.sent += chunk.size();
      XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(chunk.constData()),
                      static_cast<int>(chunk.size()));
      if (chunk.isEmpty()) {
        const WindowId requestor = transfer.requestor;
        transfers_.removeAt(i);
        // Other transfers to the same window still need to hear of its deletions.
        if (std::none_of(transfers_.cbegin(), transfers_.cend(),
                         [&](const Transfer& other) { return other.requestor == requestor; }))
          XSelectInput(display_, requestor, NoEventMask);
      }
      XFlush(display_);
      return true;
    }
    return false;
  }
  if (event.type != SelectionRequest)
    return false;
  const XSelectionRequestEvent& request = event.xselectionrequest;
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = display_;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = None;
  // Obsolete clients name no property: the target stands for it.
  const AtomId property = request.property ? request.property : request.target;
  auto found = owned_.constFind(request.selection);
  bool isData = false;
  if (found != owned_.constEnd() && request.owner == window_) {
    if (request.target == atom("MULTIPLE")) {
      // Pairs of target and property; a pair that cannot be given gets None as its property.
      if (std::optional<Property> pairs = [&]() -> std::optional<Property> {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, request.requestor, property, 0, 1 << 16, False,
                                   AnyPropertyType, &type, &format, &items, &after,
                                   &data) != Success ||
                !data)
              return std::nullopt;
            Property out{type, format,
                         QByteArray(reinterpret_cast<const char*>(data),
                                    static_cast<qsizetype>(items * sizeof(long)))};
            XFree(data);
            return out;
          }()) {
        auto* atoms = reinterpret_cast<long*>(pairs->data.data());
        const qsizetype count = pairs->data.size() / static_cast<qsizetype>(sizeof(long));
        for (qsizetype i = 0; i + 1 < count; i += 2) {
          if (!answer(*found, request.requestor, static_cast<AtomId>(atoms[i]),
                      static_cast<AtomId>(atoms[i + 1]), &isData))
            atoms[i + 1] = None;
        }
        XChangeProperty(display_, request.requestor, property, pairs->type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms), static_cast<int>(count));
        reply.xselection.property = property;
      }
    } else if (answer(*found, request.requestor, request.target, property, &isData)) {
      reply.xselection.property = property;
    }
  }
  XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  XFlush(display_);
  if (isData && dataRead)
    *dataRead = request.selection;
  if (isData && requestor)
    *requestor = request.requestor;
  return true;
}

// --- The clipboard ---

struct Clipboard::Reading {
  std::function<void(std::optional<QList<SelectionEntry>>)> done;
  ReadLimits limits;
  std::chrono::steady_clock::time_point deadline;
  AtomId selection = 0;
  bool targetsRead = false;
  QList<AtomId> targets;
  qsizetype next = 0;
  // The request under way: its target and the property of our window it comes in.
  AtomId target = 0;
  AtomId property = 0;
  QList<SelectionEntry> entries;
  qsizetype kept = 0;
  // What the target under way may hold.
  qsizetype room() const { return std::min(limits.targetBytes, limits.totalBytes - kept); }
  // An INCR transfer under way.
  bool incremental = false;
  Property incoming;

  bool hasUtf8() const {
    return std::any_of(entries.begin(), entries.end(), [](const SelectionEntry& entry) {
      return entry.target == "UTF8_STRING" && entry.format == 8;
    });
  }
};

std::unique_ptr<Clipboard> Clipboard::open(QObject* parent, Display* display) {
  if (!display)
    display = XOpenDisplay(nullptr);
  if (!display)
    return nullptr;
  return std::unique_ptr<Clipboard>(new Clipboard(display, parent));
}

Clipboard::Clipboard(Display* display, QObject* parent) : QObject(parent), display_(display) {
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display_, window_, PropertyChangeMask);
  server_ = std::make_unique<SelectionServer>(display_, window_);
  int error = 0;
  if (XFixesQueryExtension(display_, &fixesEventBase_, &error))
    XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), atom("CLIPBOARD"),
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  XFlush(display_);
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] {
    // No list of targets: the owner does not answer. A target that does not come is left out,
    // and once the whole reading's time is up what came is all there is.
    if (!reading_ || !reading_->targetsRead)
      finishReading(false);
    else if (std::chrono::steady_clock::now() >= reading_->deadline)
      finishReading(true);
    else
      convertNext();
  });
  notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &Clipboard::readEvents);
  // A request may have read events into Xlib's queue: they are handled before the loop
  // sleeps, not with the next byte on the socket.
  if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      if (XQLength(display_) > 0)
        readEvents();
    });
}

Clipboard::~Clipboard() {
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

AtomId Clipboard::atom(const char* name) {
  return intern(display_, atoms_, name);
}

QByteArray Clipboard::nameOf(AtomId atom) {
  return atomName(display_, names_, atom);
}

void Clipboard::drainLater() {
  // What a request's answer brought along waits in Xlib's queue, where the socket no longer
  // shows it.
  if (drainQueued_ || XQLength(display_) == 0)
    return;
  drainQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    drainQueued_ = false;
    readEvents();
  });
}

void Clipboard::readEvents() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    handle(event);
  }
}

void Clipboard::handle(XEvent& event) {
  if (fixesEventBase_ && event.type == fixesEventBase_ + XFixesSelectionNotify) {
    const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    // Our own takes were counted when made.
    if (notice.owner != window_)
      ++changeCount_;
    return;
  }
  AtomId read = 0;
  WindowId requestor = 0;
  if (server_->handle(event, &read, &requestor)) {
    if (read)
      emit dataRead(requestor);
    return;
  }
  if (!reading_)
    return;
  const AtomId property = reading_->property;
  if (event.type == SelectionNotify && event.xselection.requestor == window_ &&
      event.xselection.selection == reading_->selection) {
    // A late answer to a request given up on.
    if (event.xselection.target != reading_->target ||
        (event.xselection.property != None && event.xselection.property != property))
      return;
    if (event.xselection.property == None) {
      // The owner has no such target: the next one.
      if (!reading_->targetsRead) {
        reading_->targetsRead = true;
        finishReading(true);
      } else {
        convertNext();
      }
      return;
    }
    std::optional<Property> value = takeProperty(display_, window_, property);
    if (!value) {
      convertNext();
      return;
    }
    if (value->type == atom("INCR")) {
      // The size it announces is the least the data will hold.
      const long announced = value->format == 32 && value->data.size() >= qsizetype(sizeof(long))
                                 ? *reinterpret_cast<const long*>(value->data.constData())
                                 : 0;
      if (reading_->targetsRead && announced > reading_->room()) {
        convertNext();
        return;
      }
      // The deletion above asked for the first chunk.
      reading_->incremental = true;
      reading_->incoming = {};
      restartTimer();
      return;
    }
    reading_->incoming = *value;
  } else if (event.type == PropertyNotify && reading_->incremental &&
             event.xproperty.window == window_ && event.xproperty.atom == property &&
             event.xproperty.state == PropertyNewValue) {
    std::optional<Property> chunk = takeProperty(display_, window_, property);
    if (!chunk)
      return;
    if (!chunk->data.isEmpty()) {
      reading_->incoming.type = chunk->type;
      reading_->incoming.format = chunk->format;
      reading_->incoming.data.append(chunk->data);
      if (reading_->targetsRead && reading_->incoming.data.size() > reading_->room()) {
        // Too large to keep: the owner's transfer is left to time out.
        reading_->incoming = {};
        convertNext();
        return;
      }
      restartTimer();
      return;
    }
    reading_->incremental = false;
  } else {
    return;
  }

  const Property value = std::exchange(reading_->incoming, {});
  if (!reading_->targetsRead) {
    reading_->targetsRead = true;
    QSet<QByteArray> seen;
    QList<AtomId> text;
    QList<AtomId> others;
    const auto* atoms = reinterpret_cast<const long*>(value.data.constData());
    for (qsizetype i = 0; value.format == 32 && i < value.data.size() / qsizetype(sizeof(long));
         ++i) {
      const QByteArray name = nameOf(static_cast<AtomId>(atoms[i]));
      if (isProtocolTarget(name) || seen.contains(name))
        continue;
      seen.insert(name);
      // The text first: it is small and what the user most needs back, should the time run
      // out; UTF-8 first of all, which a reader of the text once needs alone.
      if (name == "UTF8_STRING")
        text.prepend(static_cast<AtomId>(atoms[i]));
      else
        (isTextTarget(name) ? text : others).append(static_cast<AtomId>(atoms[i]));
    }
    reading_->targets = text + others;
  } else if (value.data.size() <= reading_->room()) {
    reading_->kept += value.data.size();
    reading_->entries.append({nameOf(reading_->target), nameOf(value.type), value.data,
                              value.format ? value.format : 8});
  }
  convertNext();
}

void Clipboard::restartTimer() {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      reading_->deadline - std::chrono::steady_clock::now());
  timer_->start(std::clamp(left, std::chrono::milliseconds(0), reading_->limits.target));
}

void Clipboard::convert(AtomId target) {
  reading_->target = target;
  reading_->property =
      atom(("TAVISOR_SELECTION_" + QByteArray::number(requests_++ % 16)).constData());
  reading_->incremental = false;
  reading_->incoming = {};
  XDeleteProperty(display_, window_, reading_->property);
  XConvertSelection(display_, reading_->selection, target, reading_->property, window_,
                    CurrentTime);
  XFlush(display_);
  restartTimer();
}

void Clipboard::read(std::function<void(std::optional<QList<SelectionEntry>>)> done,
                     ReadLimits limits, bool primary) {
  if (reading_) {
    queued_.append({std::move(done), {limits, primary}});
    return;
  }
  const AtomId selection = atom(primary ? "PRIMARY" : "CLIPBOARD");
  const Window owner = XGetSelectionOwner(display_, selection);
  if (owner == None || owner == window_) {
    QList<SelectionEntry> entries;
    if (const QList<SelectionEntry>* owned = server_->owned(selection); owned && owner)
      entries = *owned;
    QTimer::singleShot(0, this, [done = std::move(done), entries] { done(entries); });
    return;
  }
  reading_ = std::make_unique<Reading>();
  reading_->selection = selection;
  reading_->done = std::move(done);
  reading_->limits = limits;
  reading_->deadline = std::chrono::steady_clock::now() + limits.total;
  convert(atom("TARGETS"));
  drainLater();
}

void Clipboard::convertNext() {
  if (!reading_)
    return;
  if (reading_->limits.textOnce && reading_->hasUtf8()) {
    // The other encodings of the text carry nothing the UTF-8 text does not.
    while (reading_->next < reading_->targets.size() &&
           isTextEntryTarget(nameOf(reading_->targets.at(reading_->next))))
      ++reading_->next;
  }
  // Past the whole reading's time the targets not begun are left out.
  if (reading_->next >= reading_->targets.size() ||
      std::chrono::steady_clock::now() >= reading_->deadline) {
    finishReading(true);
    return;
  }
  convert(reading_->targets.at(reading_->next++));
}

void Clipboard::finishReading(bool answered) {
  timer_->stop();
  if (!reading_)
    return;
  std::unique_ptr<Reading> reading = std::move(reading_);
  std::optional<QList<SelectionEntry>> entries;
  // An owner that listed data and delivered none of it has handed nothing over.
  if (answered && (reading->targets.isEmpty() || !reading->entries.isEmpty()))
    entries = std::move(reading->entries);
  reading->done(std::move(entries));
  if (!queued_.isEmpty() && !reading_) {
    auto [done, how] = queued_.takeFirst();
    read(std::move(done), how.first, how.second);
  }
}

bool Clipboard::own(const QList<SelectionEntry>& entries, bool primary) {
  const AtomId selection = atom(primary ? "PRIMARY" : "CLIPBOARD");
  XSetSelectionOwner(display_, selection, window_, CurrentTime);
  if (XGetSelectionOwner(display_, selection) != window_)
    return false;
  server_->setOwned(selection, entries, 0);
  if (!primary)
    ++changeCount_;
  drainLater();
  return true;
}

void Clipboard::releasePrimary() {
  const AtomId selection = atom("PRIMARY");
  if (!server_->owned(selection))
    return;
  server_->forget(selection);
  if (XGetSelectionOwner(display_, selection) == window_)
    XSetSelectionOwner(display_, selection, None, CurrentTime);
  XFlush(display_);
}

bool Clipboard::ownsClipboard() const {
  return const_cast<Clipboard*>(this)->ownedClipboard() &&
         XGetSelectionOwner(display_, const_cast<Clipboard*>(this)->atom("CLIPBOARD")) == window_;
}

const QList<SelectionEntry>* Clipboard::ownedClipboard() const {
  return server_->owned(const_cast<Clipboard*>(this)->atom("CLIPBOARD"));
}

std::int64_t Clipboard::changeCount() {
  XSync(display_, False);
  readEvents();
  return changeCount_;
}

void Clipboard::handOver(std::chrono::milliseconds firstRequest, std::chrono::milliseconds limit) {
  readEvents();
  if (!ownsClipboard())
    return;
  const QList<SelectionEntry> entries = *ownedClipboard();
  if (entries.isEmpty()) {
    // Nothing to keep: nobody should go on serving an empty clipboard.
    server_->forget(atom("CLIPBOARD"));
    XSetSelectionOwner(display_, atom("CLIPBOARD"), None, CurrentTime);
    XFlush(display_);
    return;
  }
  if (!saveWithManager(firstRequest, limit))
    keepInProcess(entries);
}

bool Clipboard::saveWithManager(std::chrono::milliseconds firstRequest,
                                std::chrono::milliseconds limit) {
  if (XGetSelectionOwner(display_, atom("CLIPBOARD_MANAGER")) == None)
    return false;
  XConvertSelection(display_, atom("CLIPBOARD_MANAGER"), atom("SAVE_TARGETS"),
                    atom("TAVISOR_SAVED"), window_, CurrentTime);
  XFlush(display_);
  // The manager reads every target from us meanwhile; one that never begins is not waited
  // for long.
  const auto start = std::chrono::steady_clock::now();
  bool reading = false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= start + (reading ? limit : firstRequest))
      return false;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionNotify && event.xselection.selection == atom("CLIPBOARD_MANAGER"))
        return event.xselection.property != None;
      if (event.type == SelectionRequest && event.xselectionrequest.selection == atom("CLIPBOARD"))
        reading = true;
      server_->handle(event);
    }
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, 20);
  }
}

namespace {

int quitQuietly(Display*) {
  ::_exit(0);
}

}  // namespace

bool Clipboard::keepInProcess(const QList<SelectionEntry>& entries) {
  int ready[2];
  if (::pipe(ready) != 0)
    return false;
  const QByteArray displayName(DisplayString(display_));
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return false;
  }
  if (child == 0) {
    // The keeper, as command-line clipboard tools do it: a process of its own, detached,
    // that serves the clipboard until another program takes it, and then ends.
    if (::fork() != 0)
      ::_exit(0);
    ::setsid();
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_IGN);
    for (int fd = 0; fd < 1024; ++fd) {
      if (fd != ready[1])
        ::close(fd);
    }
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    XSetIOErrorHandler(quitQuietly);
    Display* display = XOpenDisplay(displayName.constData());
    if (!display)
      ::_exit(1);
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    const bool owns = XGetSelectionOwner(display, clipboard) == window;
    const char answer = owns ? '1' : '0';
    (void)::write(ready[1], &answer, 1);
    ::close(ready[1]);
    if (!owns)
      ::_exit(0);
    SelectionServer server(display, window);
    server.setOwned(clipboard, entries, 0);
    for (;;) {
      XEvent event;
      XNextEvent(display, &event);
      server.handle(event);
      if (event.type == SelectionClear && event.xselectionclear.selection == clipboard)
        ::_exit(0);
    }
  }
  ::close(ready[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  char answer = '0';
  pollfd fd{ready[0], POLLIN, 0};
  if (::poll(&fd, 1, 2000) > 0 && ::read(ready[0], &answer, 1) != 1)
    answer = '0';
  ::close(ready[0]);
  return answer == '1';
}

}  // namespace tavisor::x11
