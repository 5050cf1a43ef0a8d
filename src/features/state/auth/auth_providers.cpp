/*
 * Publishes the service's current user once someone listens, then forwards its change events,
 * dropping one that equals the user published last.
 */
#include "features/state/auth/auth_providers.h"

namespace tavisor {

namespace {

struct CurrentUserFeed {
  std::shared_ptr<AuthService> service;
  StreamController<std::optional<AuthUser>> controller;
  Subscription changes;
  std::optional<AuthUser> last;
};

}  // namespace

Stream<std::optional<AuthUser>> currentUserStream(Ref ref) {
  auto feed = std::make_shared<CurrentUserFeed>();
  feed->service = ref.watch(authServiceProvider);
  // The feed owns the controller, so a strong pointer in its callback would form a cycle.
  std::weak_ptr<CurrentUserFeed> weak = feed;
  feed->controller.setOnListen([weak] {
    auto feed = weak.lock();
    if (!feed)
      return;
    if (!feed->service) {
      feed->controller.add(std::nullopt);
      return;
    }
    feed->last = feed->service->currentUser();
    feed->controller.add(feed->last);
    // The same user again (a replayed event, a token refresh) is not news.
    feed->changes = feed->service->changes().listen([weak](const std::optional<AuthUser>& user) {
      auto feed = weak.lock();
      if (!feed || user == feed->last)
        return;
      feed->last = user;
      feed->controller.add(user);
    });
  });
  // This capture keeps the feed alive after the function returns; the callbacks hold it only
  // weakly.
  ref.onDispose([feed] { feed->changes.cancel(); });
  return feed->controller.stream();
}

}  // namespace tavisor
