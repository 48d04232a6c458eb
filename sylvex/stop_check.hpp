#pragma once

namespace sylvex {

// Asked now and then, by a load while it waits or a long line grows and by
// long work between its blocks, whether to stop: a plain callback, so that
// the caller decides what stopping means (a signal, a deadline, a flag) and
// how often it really looks. Work asks where stopping is cheap, as often as
// it likes; a load that stops fails with a LoadFailure of problem
// `cancelled`, work returns Outcome::stopped.
struct StopCheck {
  bool (*should_stop)(void* context) = nullptr;
  void* context = nullptr;

  bool requested() const { return should_stop != nullptr && should_stop(context); }
};

}  // namespace sylvex
