#pragma once

#include <Python.h>

#include <utility>

namespace torvane::exposure {

// Releases the interpreter lock for its lifetime and takes it back on every
// way out, exceptions included, so C++ code may run beside other Python
// threads. Nothing may touch a Python object while it is released, except
// inside with_lock.
class ReleasedInterpreterLock {
 public:
  ReleasedInterpreterLock() noexcept : state_(PyEval_SaveThread()) {}
  ~ReleasedInterpreterLock() { PyEval_RestoreThread(state_); }
  ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
  ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

  // Runs `work` with the lock held again, then releases it once more.
  template <class Work>
  auto with_lock(Work&& work) -> decltype(work()) {
    PyEval_RestoreThread(state_);
    struct Release {
      PyThreadState*& state;
      ~Release() { state = PyEval_SaveThread(); }
    } release{state_};
    return std::forward<Work>(work)();
  }

  // False once a signal handler has raised (Ctrl-C's KeyboardInterrupt),
  // whose exception then stays set for the caller to return.
  bool no_signal_pending() {
    return with_lock([] { return PyErr_CheckSignals() == 0; });
  }

 private:
  PyThreadState* state_;
};

}  // namespace torvane::exposure
