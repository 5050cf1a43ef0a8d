/*
 * Runs the graph of provider states: elements are created on first lookup, built when read while
 * dirty, and linked by the dependencies their builds declare. Marking an element dirty disposes
 * its old state and queues it; a flush then rebuilds the queued elements that are still dirty and
 * in use. Each disposal raises the element's generation, which is how a Ref taken for an earlier
 * state finds out that it no longer counts. The core owns the elements, while the edges, the queue
 * and the build order hold plain pointers, so teardown empties these before it lets the elements
 * go.
 */
#include "state/provider_scope.h"

#include <async/unawaited.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>

#include <algorithm>

namespace tavisor {

namespace detail {

void reportFailure(std::exception_ptr error) {
  reportUnawaitedFailure(QStringLiteral("state"), std::move(error));
}

// ---- Element ----

void Element::ensureFresh() {
  // Checked before `dirty_`, which rebuild() has already cleared: a state that reads itself while
  // building would otherwise pass as fresh.
  if (building_) {
    throw core_ ? core_->cycleError(*this)
                : StateError(QStringLiteral("dependency cycle: ") + name());
  }
  if (!dirty_)
    return;
  if (!core_ || core_->isTornDown()) {
    throw StateError(name() + QStringLiteral(" was read after its provider scope was disposed"));
  }
  rebuild();
}

void Element::rebuild() {
  auto keep = shared_from_this();
  ContainerCore* core = core_;
  snapshot();
  dirty_ = false;
  building_ = true;
  rebuildRequested_ = false;
  core->pushBuild(this);
  try {
    performBuild();
  } catch (...) {
    // Builds keep their failures as state; anything escaping is a fault of this package.
    reportFailure(std::current_exception());
  }
  core->popBuild();
  building_ = false;
  // Recorded once, when the first build ends. States built on the way, inside performBuild(), have
  // finished by then and so come earlier in the order teardown() relies on.
  if (!everBuilt_) {
    everBuilt_ = true;
    core->recordBuilt(this);
  }
  finishBuild();
  if (rebuildRequested_ && core_) {
    // Thrown away by its own build: rebuilding now would loop, so it waits for the next
    // turn of the event loop (or the next read).
    rebuildRequested_ = false;
    dispose();
    dirty_ = true;
    core->scheduleLater(this);
  }
  if (core_)
    core_->requestFlush();
}

void Element::markDirty() {
  // Disposing now would pull the state from under the running build, so the request is only noted
  // and rebuild() acts on it at the end.
  if (building_) {
    rebuildRequested_ = true;
    return;
  }
  if (dirty_)
    return;
  dispose();
  dirty_ = true;
  if (core_)
    core_->schedule(this);
}

void Element::markDependentsDirty() {
  const auto dependents = dependents_;  // marking one drops its edge to this element
  for (auto* dependent : dependents)
    dependent->markDirty();
}

// Searches depth first for a route from this element to `other`. On success `path` holds the
// route, both ends included; on failure this element is taken off again. `seen` keeps a dependency
// shared by several branches from being searched twice.
bool Element::dependsOn(const Element& other, std::vector<const Element*>& path,
                        std::vector<const Element*>& seen) const {
  if (std::find(seen.begin(), seen.end(), this) != seen.end())
    return false;
  seen.push_back(this);
  path.push_back(this);
  for (const auto* dependency : dependencies_) {
    if (dependency == &other) {
      path.push_back(dependency);
      return true;
    }
    if (dependency->dependsOn(other, path, seen))
      return true;
  }
  path.pop_back();
  return false;
}

void Element::addDependency(Element& target) {
  if (&target == this) {
    throw StateError(QStringLiteral("dependency cycle: %1 -> %1").arg(name()));
  }
  if (std::find(dependencies_.begin(), dependencies_.end(), &target) != dependencies_.end()) {
    return;
  }
  std::vector<const Element*> path;
  std::vector<const Element*> seen;
  // Tested before either edge is added, so a refused dependency leaves the graph as it was. If B
  // depends on C and C on A, adding B to A finds the path B, C, A and reports "A -> B -> C -> A".
  if (target.dependsOn(*this, path, seen)) {
    QStringList names{name()};
    for (const auto* element : path)
      names << element->name();
    throw StateError(QStringLiteral("dependency cycle: ") + names.join(QStringLiteral(" -> ")));
  }
  dependencies_.push_back(&target);
  target.dependents_.push_back(this);
}

void Element::addDisposer(std::function<void()> callback) {
  disposers_.push_back(std::move(callback));
}

void Element::removeListener(const std::shared_ptr<ListenerBase>& listener) {
  std::erase(listeners_, listener);
}

void Element::dispose() {
  ++generation_;  // every Ref of the old state stops being mounted, late outcomes are dropped
  // The list is moved out first, so a callback that touches the element cannot disturb the loop.
  // Callbacks run last registered first, and one that throws is reported without stopping the
  // rest.
  auto disposers = std::exchange(disposers_, {});
  for (auto it = disposers.rbegin(); it != disposers.rend(); ++it) {
    try {
      (*it)();
    } catch (...) {
      reportFailure(std::current_exception());
    }
  }
  for (auto* dependency : dependencies_)
    std::erase(dependency->dependents_, this);
  dependencies_.clear();
}

Ref Element::ref() {
  return Ref(weak_from_this(), generation_);
}

// ---- ContainerCore ----

ContainerCore::ContainerCore(const std::vector<Override>& overrides) {
  for (const auto& entry : overrides) {
    // Keyed by the provider's address, not its name: two providers of the same name are separate
    // entries.
    if (!overrides_.emplace(&entry.provider(), entry.factory()).second) {
      throw ArgumentError(entry.provider().name() +
                          QStringLiteral(" is overridden more than once"));
    }
  }
}

ContainerCore::~ContainerCore() {
  teardown();
}

Element& ContainerCore::elementFor(const ProviderBase& provider) {
  if (auto it = elements_.find(&provider); it != elements_.end())
    return *it->second;
  if (tornDown_) {
    throw StateError(provider.name() +
                     QStringLiteral(" was read after its provider scope was disposed"));
  }
  std::shared_ptr<Element> element;
  if (auto it = overrides_.find(&provider); it != overrides_.end()) {
    element = it->second(*this);
  } else {
    element = provider.createDefault(*this);
  }
  if (!element)
    throw StateError(provider.name() + QStringLiteral(" must be overridden"));
  // Only stored here; the first build waits for ensureFresh().
  elements_.emplace(&provider, element);
  created_.push_back(element.get());
  return *element;
}

Element* ContainerCore::existing(const ProviderBase& provider) const {
  auto it = elements_.find(&provider);
  return it == elements_.end() ? nullptr : it->second.get();
}

void ContainerCore::scheduleLater(Element* element) {
  auto* app = QCoreApplication::instance();
  if (!app)
    return;  // stays stale until the next read
  // Weak on both sides, because the scope or the element may be gone when the event loop gets to
  // this call.
  std::weak_ptr<ContainerCore> weakCore = weak_from_this();
  std::weak_ptr<Element> weakElement = element->weak_from_this();
  QMetaObject::invokeMethod(
      app,
      [weakCore, weakElement] {
        auto core = weakCore.lock();
        auto alive = weakElement.lock();
        if (!core || !alive || core->tornDown_)
          return;
        core->pending_.push_back(alive.get());
        core->requestFlush();
      },
      Qt::QueuedConnection);
}

void ContainerCore::requestFlush() {
  // A request made during a flush is served by the loop already running, and one made during a
  // build by the rebuild() that empties the build stack.
  if (flushing_ || tornDown_ || !buildStack_.empty())
    return;
  auto keep = weak_from_this().lock();  // a listener may destroy the scope
  flushing_ = true;
  while (!pending_.empty() && !tornDown_) {
    Element* element = pending_.front();
    pending_.pop_front();
    // An entry may have been rebuilt by a read since it was queued; one that nobody uses stays
    // dirty until it is read.
    if (element->isDirty() && element->inUse())
      element->rebuild();
  }
  flushing_ = false;
}

StateError ContainerCore::cycleError(const Element& target) const {
  QStringList names;
  bool onPath = false;
  // Names start at the target's own place on the stack: with A, B, C building and C reading B, the
  // message says "B -> C -> B".
  for (const auto* element : buildStack_) {
    if (element == &target)
      onPath = true;
    if (onPath)
      names << element->name();
  }
  names << target.name();
  return StateError(QStringLiteral("dependency cycle: ") + names.join(QStringLiteral(" -> ")));
}

void ContainerCore::teardown() {
  if (tornDown_)
    return;
  // Set first, so that Refs stop being mounted and disposers cannot start new builds.
  tornDown_ = true;
  pending_.clear();
  // A state is built after what it watched has finished building, so the reverse of that
  // order disposes the dependants first.
  std::vector<Element*> order;
  // Elements that never built go in front and so end up last after the reversal.
  for (auto* element : created_) {
    if (std::find(built_.begin(), built_.end(), element) == built_.end())
      order.push_back(element);
  }
  order.insert(order.end(), built_.begin(), built_.end());
  std::reverse(order.begin(), order.end());
  for (auto* element : order)
    element->dispose();
  // Ownership moves here so that the elements are destroyed one by one in the same order, after
  // the core's containers are empty.
  std::vector<std::shared_ptr<Element>> doomed;
  doomed.reserve(order.size());
  for (auto* element : order) {
    element->detach();
    doomed.push_back(elements_.at(&element->provider()));
  }
  elements_.clear();
  created_.clear();
  built_.clear();
  for (auto& element : doomed)
    element.reset();
}

}  // namespace detail

// ---- Ref ----

bool Ref::mounted() const {
  auto alive = element_.lock();
  return alive && alive->core() && !alive->core()->isTornDown() &&
         alive->generation() == generation_;
}

detail::Element& Ref::self() const {
  auto alive = element_.lock();
  if (!alive || !alive->core() || alive->core()->isTornDown() ||
      alive->generation() != generation_) {
    const QString who = alive ? alive->name() : QStringLiteral("a provider");
    throw StateError(who + QStringLiteral(": its ref was used after its state was disposed"));
  }
  return *alive;  // the scope keeps it alive
}

void Ref::onDispose(std::function<void()> callback) const {
  if (!callback)
    return;
  if (mounted()) {
    element_.lock()->addDisposer(std::move(callback));
    return;
  }
  // Too late to register, so the callback runs at once: what a build acquires after an await is
  // still released.
  try {
    callback();
  } catch (...) {
    detail::reportFailure(std::current_exception());
  }
}

void Ref::invalidateSelf() const {
  if (!mounted())
    return;
  auto alive = element_.lock();
  alive->markDirty();
  alive->core()->requestFlush();
}

// ---- ProviderScope ----

ProviderScope::ProviderScope(std::vector<Override> overrides)
    : core_(std::make_shared<detail::ContainerCore>(overrides)) {}

ProviderScope::~ProviderScope() {
  // Explicit, since a flush under way may hold the core beyond this point; the core's own
  // destructor then finds nothing left to do.
  core_->teardown();
}

}  // namespace tavisor
