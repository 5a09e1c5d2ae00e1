// How many workers a stream gets for a requested thread count.
#ifndef KP_THREAD_COUNT_H
#define KP_THREAD_COUNT_H

// The most workers one stream runs; more would only add memory.
constexpr int KP_MAX_THREADS = 64;

// 0 means every processor this process may run on: its CPU affinity mask,
// narrowed by a cgroup CPU quota where one is set. Larger requests are capped
// at KP_MAX_THREADS. The request must not be negative.
int resolveThreadCount(int nThreads);

// The processors available to this process, as above; at least 1.
int availableProcessors();

#endif  // KP_THREAD_COUNT_H
