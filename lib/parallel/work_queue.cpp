// The worker threads of the parallel engine and their job ring.
#include "work_queue.h"

#include <new>
#include <system_error>

bool WorkQueue::start(kp_stream *hooks, int workers, int capacity, Task task, void *owner) {
  hooks_ = hooks;
  task_ = task;
  owner_ = owner;
  stopping_ = false;
  closing_ = false;
  ended_ = 0;
  joined_ = 0;
  endedCount_.store(0, std::memory_order_relaxed);
  sleeping_ = 0;
  wakesPending_ = 0;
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
  for (int i = 0; i < workers; i++) {
    try {
      new (&threads_[i]) std::thread(&WorkQueue::workerLoop, this, i);
    } catch (const std::system_error &) {
      stop();
      return false;
    } catch (const std::bad_alloc &) {
      stop();
      return false;
    }
    nThreads_ = i + 1;
  }
  return true;
}

void WorkQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    count_ = 0;
  }
  work_.notify_all();
  for (int i = 0; i < nThreads_; i++) {
    if (joined(i)) continue;
    threads_[i].join();
    threads_[i].~thread();
  }
  nThreads_ = 0;
  joined_ = 0;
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == capacity_ || stopping_) return false;
    job->done = false;
    ring_[(head_ + count_) % capacity_] = job;
    count_++;
    signal = wake && claimWake();
  }
  if (signal) work_.notify_one();
  return true;
}

bool WorkQueue::pushFirst(WorkItem *job, bool wake) {
  bool signal;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == capacity_ || stopping_) return false;
    job->done = false;
    head_ = (head_ + capacity_ - 1) % capacity_;
    ring_[head_] = job;
    count_++;
    signal = wake && claimWake();
  }
  if (signal) work_.notify_one();
  return true;
}

void WorkQueue::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
}

bool WorkQueue::joinIfEnded(int worker) {
  if (worker < 0 || worker >= nThreads_ || worker >= kEndingWorkers) return false;
  if (joined(worker)) return true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((ended_ >> worker & 1) == 0) return false;
  }
  threads_[worker].join();
  threads_[worker].~thread();
  joined_ |= 1ull << worker;
  return true;
}

void WorkQueue::wakeIdle() {
  bool signal;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signal = claimWake();
  }
  if (signal) work_.notify_one();
}

void WorkQueue::workerLoop(int worker) {
  while (true) {
    WorkItem *job;
    bool signal;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stopping_ && count_ == 0) {
        if (closing_ && worker < kEndingWorkers) {
          ended_ |= 1ull << worker;
          endedCount_.fetch_add(1, std::memory_order_release);
          lock.unlock();
          finished_.notify_all();
          return;
        }
        sleeping_++;
        work_.wait(lock);
        sleeping_--;
        if (wakesPending_ > 0) wakesPending_--;
      }
      if (stopping_) return;
      job = ring_[head_];
      head_ = (head_ + 1) % capacity_;
      count_--;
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
    finished_.notify_all();
  }
}
