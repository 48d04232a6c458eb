#pragma once

#include <Python.h>

#include <chrono>

#include "exposure/shared/interpreter_lock.hpp"
#include "sylvex/stop_check.hpp"

namespace torvane::exposure {

// The stop hook of every native call that runs long with the interpreter
// lock released: asks for a stop once a signal handler has raised (Ctrl-C's
// KeyboardInterrupt), looking at most every 50 ms, the first time 50 ms
// after it was made, so that the lock is taken only for those looks and a
// short call never takes it. The work may ask as often as it likes.
class SignalStopCheck {
 public:
  explicit SignalStopCheck(ReleasedInterpreterLock& lock) noexcept : lock_(lock) {}

  // A handler that raised leaves its exception set for the caller to return.
  sylvex::StopCheck hook() noexcept { return sylvex::StopCheck{&SignalStopCheck::should_stop, this}; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds interval{50};

  static bool should_stop(void* context) noexcept {
    auto& self = *static_cast<SignalStopCheck*>(context);
    const Clock::time_point now = Clock::now();
    if (now < self.next_look_) return false;
    self.next_look_ = now + interval;
    return !self.lock_.no_signal_pending();
  }

  ReleasedInterpreterLock& lock_;
  Clock::time_point next_look_ = Clock::now() + interval;
};

}  // namespace torvane::exposure
