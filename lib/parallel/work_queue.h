// A fixed set of worker threads taking jobs from a bounded ring of job
// pointers. Nothing is allocated after start(): the ring and the thread
// records come from the stream's hooks, and jobs belong to the caller.
#ifndef KP_WORK_QUEUE_H
#define KP_WORK_QUEUE_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kplib.h"

// The part of a job the queue keeps: whether a worker has finished it. It is
// read and written only under the queue's lock.
struct WorkItem {
  bool done = false;
};

class WorkQueue {
 public:
  // Runs one job on worker number `worker` (0 .. workers-1).
  using Task = void (*)(void *owner, WorkItem *job, int worker);

  WorkQueue() = default;
  WorkQueue(const WorkQueue &) = delete;
  WorkQueue &operator=(const WorkQueue &) = delete;
  ~WorkQueue() { stop(); }

  // Starts the workers; false if memory or a thread could not be had, in
  // which case nothing is left running or allocated. With `eager` below
  // `workers`, only that many (at least one) start now and the rest when the
  // caller queues jobs that no idle worker would take: a stream of one or two
  // blocks then pays for no threads it does not use. A later thread that
  // cannot be had leaves the workers already running to do the work.
  bool start(kp_stream *hooks, int workers, int capacity, Task task, void *owner, int eager = -1);

  // Joins every worker after the jobs already taken have finished; jobs still
  // queued are dropped. Safe to call more than once.
  void stop();

  // Queues a job and clears its done flag; false when the ring is full (the
  // caller bounds its jobs). Without `wake` no sleeping worker is woken for
  // it: a worker takes it on its way through the queue, after wakeIdle(), or
  // when the caller waits.
  bool push(WorkItem *job, bool wake = true);

  // The same, but the job is taken before every job already queued.
  bool pushFirst(WorkItem *job, bool wake = true);

  // Says that no job will be queued any more (push() then refuses one): from
  // now on a worker that finds the ring empty retires. It takes no job again
  // and only waits for stop(), and it wakes the waiters as it retires. Only
  // the first kRetiringWorkers workers retire; any others just sleep.
  void close();

  // Whether worker number `worker` has retired since close(): it will not run
  // the task again, so what only that worker used may be released.
  bool retired(int worker);

  // How many workers have retired: a waitUntil predicate may watch it, as
  // each retiring worker wakes the waiters.
  int retiredCount() const { return retiredCount_.load(std::memory_order_acquire); }

  static constexpr int kRetiringWorkers = 64;

  // Wakes a sleeping worker if jobs are queued; each worker that takes a job
  // and sees more queued wakes the next, so a batch costs its pusher one wake.
  void wakeIdle();

  // Whether a worker has finished the job.
  bool isDone(WorkItem *job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return job->done;
  }

  // Blocks until the job is done.
  void wait(WorkItem *job) {
    waitUntil([&] { return job->done; });
  }

  // Blocks until done() returns true; done is evaluated under the queue's
  // lock, and re-evaluated whenever a job finishes.
  template <typename Pred>
  void waitUntil(Pred done) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (done()) return;
    bool wake = claimWake();
    int starts = claimStarts();
    lock.unlock();
    if (wake) work_.notify_one();
    startMore(starts);
    lock.lock();
    finished_.wait(lock, [&] { return done(); });
  }

  // Runs f under the queue's lock: for job fields the workers also write.
  template <typename F>
  void locked(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f();
  }

  // How many jobs the workers have finished so far: a caller that has seen
  // this figure before knows without the lock that no job has finished since.
  unsigned finishedCount() const { return finished_count_.load(std::memory_order_acquire); }

  // The workers started so far.
  int workers() const { return nThreads_; }
  int queued() const { return count_; }

 private:
  void workerLoop(int worker);
  void release();
  // Starts one more worker; false if the thread could not be had.
  bool startThread();
  // Starts up to n more workers, from the caller's thread only.
  void startMore(int n);
  // Under the lock, from the caller's side: how many workers to start for
  // queued jobs beyond those that idle or starting workers will take.
  int claimStarts() {
    int want = count_ - sleeping_ - starting_;
    int room = maxThreads_ - nThreads_;
    int n = want < room ? want : room;
    if (n <= 0) return 0;
    starting_ += n;
    return n;
  }
  // Under the lock: whether a sleeping worker should be woken for queued
  // jobs that no wake already on its way will take; counts the wake.
  bool claimWake() {
    if (count_ == 0 || sleeping_ <= wakesPending_) return false;
    wakesPending_++;
    return true;
  }

  kp_stream *hooks_ = nullptr;
  Task task_ = nullptr;
  void *owner_ = nullptr;

  std::thread *threads_ = nullptr;
  int nThreads_ = 0;
  int maxThreads_ = 0;  // the workers the queue may start
  int starting_ = 0;    // claimed by claimStarts, not yet taking jobs
  WorkItem **ring_ = nullptr;
  int capacity_ = 0;
  int head_ = 0;
  int count_ = 0;
  bool stopping_ = false;
  bool closing_ = false;
  unsigned long long retired_ = 0;  // one bit per retired worker
  std::atomic<int> retiredCount_{0};
  int sleeping_ = 0;      // workers waiting for a job
  int wakesPending_ = 0;  // of those, the ones already signalled
  std::atomic<unsigned> finished_count_{0};

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
};

#endif  // KP_WORK_QUEUE_H
