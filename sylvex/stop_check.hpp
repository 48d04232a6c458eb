#pragma once

#include <cstdint>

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

// Throws the failure of a load that a stop check asked to end.
[[noreturn]] void throw_cancelled();

// How a loop over the trees of a text asks its stop check: once per 256 KiB
// read, since a tree reads in less time than a look at the clock takes.
class StopBetweenTrees {
 public:
  explicit StopBetweenTrees(StopCheck stop, std::uint64_t bytes_read = 0) noexcept
      : stop_(stop), next_question_(bytes_read + interval) {}

  // Called after each tree with the bytes read so far; throws the cancelled
  // failure when the check says stop.
  void after_tree(std::uint64_t bytes_read) {
    if (bytes_read < next_question_) return;
    next_question_ = bytes_read + interval;
    if (stop_.requested()) throw_cancelled();
  }

 private:
  static constexpr std::uint64_t interval = 256 * 1024;
  StopCheck stop_;
  std::uint64_t next_question_;
};

}  // namespace sylvex
