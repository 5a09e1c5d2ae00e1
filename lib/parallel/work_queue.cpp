// The worker threads of the parallel engine and their job ring.
#include "work_queue.h"

#include <new>
#include <system_error>

// Resets the counters, takes the ring and the raw thread storage from the hooks, then starts the
// eager workers. From there jobs pass from push() through the ring to workerLoop(), which runs the
// task and signals finished_. Any failure undoes the allocations and joins the threads already
// running.
bool WorkQueue::start(kp_stream *hooks, int workers, int capacity, Task task, void *owner,
                      int eager) {
  hooks_ = hooks;
  task_ = task;
  owner_ = owner;
  stopping_ = false;
  closing_ = false;
  retired_ = 0;
  retiredCount_.store(0, std::memory_order_relaxed);
  sleeping_ = 0;
  wakesPending_ = 0;
  starting_ = 0;
  maxThreads_ = 0;
  head_ = 0;
  count_ = 0;
  // Byte counts with a size of 1, as everywhere in the library.
  ring_ = static_cast<WorkItem **>(
      hooks->kpalloc(hooks->opaque, capacity * int(sizeof(WorkItem *)), 1));
  threads_ = static_cast<std::thread *>(
      hooks->kpalloc(hooks->opaque, workers * int(sizeof(std::thread)), 1));
  if (ring_ == nullptr || threads_ == nullptr) {
    release();
    return false;
  }
  capacity_ = capacity;
  // With 8 workers, eager -1 or 9 gives 8, eager 0 gives 1 and eager 3 gives 3.
  int first = eager < 0 || eager > workers ? workers : eager < 1 ? 1 : eager;
  for (int i = 0; i < first; i++) {
    if (!startThread()) {
      stop();
      return false;
    }
  }
  // Set once the first threads run: until then every start is an eager one.
  std::lock_guard<std::mutex> lock(mutex_);
  maxThreads_ = workers;
  return true;
}

bool WorkQueue::startThread() {
  int i = nThreads_;
  try {
    // Constructed in place in raw hook memory. nThreads_ grows only after success, so stop() joins
    // and destroys exactly the threads that exist.
    new (&threads_[i]) std::thread(&WorkQueue::workerLoop, this, i);
  } catch (const std::system_error &) {
    return false;
  } catch (const std::bad_alloc &) {
    return false;
  }
  nThreads_ = i + 1;
  return true;
}

void WorkQueue::startMore(int n) {
  for (int i = 0; i < n; i++) {
    if (startThread()) continue;
    // The workers running take the jobs; no start is tried again.
    std::lock_guard<std::mutex> lock(mutex_);
    // Gives back the claims that got no thread: with n = 3 and a failure at i = 1, two are
    // returned, while the thread that did start lowers the count itself in workerLoop().
    starting_ -= n - i;
    maxThreads_ = nThreads_;
    return;
  }
}

void WorkQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    count_ = 0;
  }
  work_.notify_all();
  for (int i = 0; i < nThreads_; i++) {
    // Joined without the lock, because a worker needs it to finish its job and to see stopping_.
    threads_[i].join();
    threads_[i].~thread();
  }
  nThreads_ = 0;
  release();
}

void WorkQueue::release() {
  if (ring_ != nullptr) hooks_->kpfree(hooks_->opaque, ring_);
  if (threads_ != nullptr) hooks_->kpfree(hooks_->opaque, threads_);
  ring_ = nullptr;
  threads_ = nullptr;
  capacity_ = 0;
}

bool WorkQueue::push(WorkItem *job, bool wake) {
  bool signal;
  int starts;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == capacity_ || stopping_ || closing_) return false;
    job->done = false;
    ring_[(head_ + count_) % capacity_] = job;
    count_++;
    // Wakes and starts are claimed under the lock, so that two callers do not count the same idle
    // worker, but carried out after it is released.
    signal = wake && claimWake();
    starts = wake ? claimStarts() : 0;
  }
  if (signal) work_.notify_one();
  startMore(starts);
  return true;
}

bool WorkQueue::pushFirst(WorkItem *job, bool wake) {
  bool signal;
  int starts;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == capacity_ || stopping_ || closing_) return false;
    job->done = false;
    // Steps back one slot; adding capacity_ first keeps the remainder from going negative. With
    // capacity 4, head 0 becomes 3.
    head_ = (head_ + capacity_ - 1) % capacity_;
    ring_[head_] = job;
    count_++;
    signal = wake && claimWake();
    starts = wake ? claimStarts() : 0;
  }
  if (signal) work_.notify_one();
  startMore(starts);
  return true;
}

void WorkQueue::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  // Sleeping workers must wake to notice closing_ and retire.
  work_.notify_all();
}

bool WorkQueue::retired(int worker) {
  if (worker < 0 || worker >= kRetiringWorkers) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return (retired_ >> worker & 1) != 0;
}

void WorkQueue::wakeIdle() {
  bool signal;
  int starts;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signal = claimWake();
    starts = claimStarts();
  }
  if (signal) work_.notify_one();
  startMore(starts);
}

void WorkQueue::workerLoop(int worker) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Eager starts were not claimed, so the count may already be zero here.
    if (starting_ > 0) starting_--;
  }
  while (true) {
    WorkItem *job;
    bool signal;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // A retired worker stays out of the ring until stop().
      bool out = false;
      while (!stopping_ && (count_ == 0 || out)) {
        if (closing_ && !out && worker < kRetiringWorkers) {
          out = true;
          retired_ |= 1ull << worker;
          retiredCount_.fetch_add(1, std::memory_order_release);
          finished_.notify_all();
        }
        sleeping_++;
        work_.wait(lock);
        sleeping_--;
        // stop(), close() and spurious wakeups arrive without a claim, hence the check against
        // going below zero.
        if (wakesPending_ > 0) wakesPending_--;
      }
      if (stopping_) return;
      job = ring_[head_];
      head_ = (head_ + 1) % capacity_;
      count_--;
      // Passes the wake along: if jobs remain after this one, one more sleeper is called.
      signal = claimWake();
    }
    if (signal) work_.notify_one();
    task_(owner_, job, worker);
    {
      // The lock orders the job's results before the waiter sees it done.
      std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
      finished_count_.fetch_add(1, std::memory_order_release);
    }
    // Waiters may be watching different jobs, so all recheck their predicates. The worker no
    // longer touches the job once the lock is released.
    finished_.notify_all();
  }
}
