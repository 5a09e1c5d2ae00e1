// Runs one measurement in a child process of its own, so that the child's
// peak resident memory belongs to that measurement alone, and copies a plain
// result record back to the parent through a pipe.
#ifndef KP2_BENCH_CHILD_RUN_H
#define KP2_BENCH_CHILD_RUN_H

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>

namespace kpbench {

// Calls fill(result) in a forked child and copies the size bytes at result
// back. Returns false with *error set when the child could not be run, died,
// or exited without delivering the whole record.
bool runInChildRaw(const std::function<void(void *)> &fill, void *result, std::size_t size,
                   std::string *error);

template <class Record>
bool runInChild(const std::function<void(Record *)> &fill, Record *result, std::string *error) {
  static_assert(std::is_trivially_copyable_v<Record>);
  return runInChildRaw([&](void *p) { fill(static_cast<Record *>(p)); }, result, sizeof(Record),
                       error);
}

// The peak resident set size of the calling process so far, in KiB.
long maxRssKiB();

}  // namespace kpbench

#endif  // KP2_BENCH_CHILD_RUN_H
