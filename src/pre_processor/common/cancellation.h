// Stopping a long call part-way.
//
// A caller that wants to be able to stop its work makes a Cancellation and
// keeps a CancellationScope open on its own thread while the work runs. The
// work calls checkpoint() where stopping is safe: before each pool task, between
// the items of a sequential loop, between the pieces of one long text. At a
// checkpoint on the caller's own thread, at most once per poll interval, the
// Cancellation asks its poll function whether to stop (the Python binding runs
// the interpreter's signal handlers there, so Ctrl-C is seen while the work
// runs). Once the answer is yes, every checkpoint of that call, on any thread,
// throws Cancelled. The work unwinds through its destructors and catch blocks,
// so every object is left as the exception guarantee of its operation says (a
// builder's batch counts entirely or not at all).
//
// Pool tasks carry the Cancellation of the call that submitted them (see
// thread_pool.h), so a task stolen by a thread that works for another call
// answers to its own call.
//
// Thread-safety: check() may be called from any thread; the poll function runs
// only on the thread that made the Cancellation.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

namespace pre_processor {

// Thrown out of a checkpoint once the call it belongs to is to stop.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the call was cancelled"; }
};

class Cancellation {
 public:
  using Clock = std::chrono::steady_clock;

  // `poll` returns true when the call is to stop. It may throw; the exception
  // leaves the checkpoint that polled.
  Cancellation(std::function<bool()> poll, Clock::duration poll_interval);
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Throws Cancelled when the call is to stop; polls when due on the home thread.
  void check();

  bool requested() const { return requested_.load(std::memory_order_relaxed); }

 private:
  void poll_if_due();

  std::function<bool()> poll_;
  Clock::duration poll_interval_;
  Clock::time_point next_poll_;
  std::thread::id home_thread_;
  std::atomic<bool> requested_{false};
};

namespace cancellation_detail {
inline thread_local Cancellation* current = nullptr;
}

// The Cancellation the current thread works for, or null.
inline Cancellation* current_cancellation() { return cancellation_detail::current; }

// Makes `cancellation` (possibly null) the one the current thread works for,
// until the scope ends; then the previous one again.
class CancellationScope {
 public:
  explicit CancellationScope(Cancellation* cancellation) : previous_(cancellation_detail::current) {
    cancellation_detail::current = cancellation;
  }
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;
  ~CancellationScope() { cancellation_detail::current = previous_; }

 private:
  Cancellation* previous_;
};

// Stops here if the call the current thread works for is to stop. Free when
// the thread works for no Cancellation.
inline void checkpoint() {
  if (Cancellation* cancellation = current_cancellation()) cancellation->check();
}

}  // namespace pre_processor
