#pragma once

#include <Python.h>

#include <chrono>

#include "lca/indexed_load.hpp"

namespace torvane::exposure {

// Releases the interpreter lock for its lifetime; the destructor takes it
// back, whichever way the scope is left, so a C++ exception cannot leave
// the thread without it.
class ReleasedLock {
 public:
  ReleasedLock() noexcept : state_(PyEval_SaveThread()) {}
  ~ReleasedLock() { PyEval_RestoreThread(state_); }
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;

  // Takes the lock back for a moment to run the interpreter's signal
  // handlers; false when one raised (its exception is then set).
  bool check_signals() noexcept {
    PyEval_RestoreThread(state_);
    const bool fine = PyErr_CheckSignals() == 0;
    state_ = PyEval_SaveThread();
    return fine;
  }

 private:
  PyThreadState* state_;
};

// Asks for a stop once a signal handler has raised (Ctrl-C's
// KeyboardInterrupt), looking at the first question and then at most every
// 50 ms: the lock is taken only for that look.
class SignalStopCheck {
 public:
  explicit SignalStopCheck(ReleasedLock& lock) noexcept : lock_(lock) {}

  StopCheck hook() noexcept { return StopCheck{&SignalStopCheck::should_stop, this}; }
  // Whether a handler raised: its exception is set, and the load was stopped for it.
  bool interrupted() const noexcept { return interrupted_; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds interval{50};

  static bool should_stop(void* context) noexcept {
    auto& self = *static_cast<SignalStopCheck*>(context);
    const Clock::time_point now = Clock::now();
    if (now < self.next_look_) return false;
    self.next_look_ = now + interval;
    self.interrupted_ = !self.lock_.check_signals();
    return self.interrupted_;
  }

  ReleasedLock& lock_;
  Clock::time_point next_look_ = Clock::now();
  bool interrupted_ = false;
};

}  // namespace torvane::exposure
