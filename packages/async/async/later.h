#pragma once

#include <exception>
#include <functional>

namespace tavisor {

// Runs `work` on a later turn of the application's event loop, after whatever was posted
// before it. Nothing posted is lost when the program ends: work still waiting when the
// application goes runs on a last turn, from the application's destructor before any of it
// is torn down (everything the program built on the application is gone by then).
void runLater(std::function<void()> work);

namespace detail {

// What coroutines wait on when only a later turn can wake them. On the last turn nothing
// will any more: they are woken with the failure `why` then, so that they end (their owners
// are gone; their own guards see it) instead of staying suspended for ever.
class Parking {
 public:
  virtual void abandon(std::exception_ptr why) = 0;

 protected:
  ~Parking() = default;
};

// The queue of one loaded module: the program and each library that carries its own copy of
// this code keep their own and each drains it on the last turn. Whatever parks or posts
// keeps the loop it began with, so its end is seen by the same one.
class Loop;
Loop& currentLoop();
void post(Loop& loop, std::function<void()> work);
void park(Loop& loop, Parking* parking);
void unpark(Loop& loop, Parking* parking);

}  // namespace detail

}  // namespace tavisor
