/*
 * Turns a stop request into a Cancelled throw at each checkpoint, polling the stop function on the
 * constructing thread at most once per interval.
 */
#include "pre_processor/common/cancellation.h"

#include <utility>

namespace pre_processor {

Cancellation::Cancellation(std::function<bool()> poll, Clock::duration poll_interval)
    : poll_(std::move(poll)),
      poll_interval_(poll_interval),
      next_poll_(Clock::now() + poll_interval),
      home_thread_(std::this_thread::get_id()) {}

void Cancellation::check() {
  // Only the home thread polls, so only it reads or writes next_poll_.
  if (!requested() && poll_ && std::this_thread::get_id() == home_thread_) poll_if_due();
  if (requested()) throw Cancelled();
}

void Cancellation::poll_if_due() {
  const Clock::time_point now = Clock::now();
  // The first poll waits a full interval after construction.
  if (now < next_poll_) return;
  next_poll_ = now + poll_interval_;
  if (poll_()) requested_.store(true, std::memory_order_relaxed);
}

}  // namespace pre_processor
