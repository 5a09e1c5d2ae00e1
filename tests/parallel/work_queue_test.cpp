// The worker ring: every job runs once on some worker, waits see its results,
// a full ring refuses a job, a job put first runs first, jobs queued without
// a wake-up still run (one wake reaches every worker, a wait wakes one), a
// failed allocation leaves nothing behind, workers started on demand come
// only for jobs no idle worker takes and never beyond the count, and after
// close() the workers left without a job retire and no job is taken any more.
#include "parallel/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct CountingHooks {
  int live = 0;
  int failAt = -1;  // the allocation number that fails; -1: none
  int calls = 0;
};

void *countingAlloc(void *opaque, int items, int size) {
  auto *h = static_cast<CountingHooks *>(opaque);
  if (h->calls++ == h->failAt) return nullptr;
  h->live++;
  return std::malloc(size_t(items) * size_t(size));
}

void countingFree(void *opaque, void *p) {
  auto *h = static_cast<CountingHooks *>(opaque);
  if (p != nullptr) h->live--;
  std::free(p);
}

kp_stream streamWith(CountingHooks *h) {
  kp_stream s{};
  s.kpalloc = countingAlloc;
  s.kpfree = countingFree;
  s.opaque = h;
  return s;
}

struct SquareJob : WorkItem {
  int in = 0;
  long out = 0;
  int worker = -1;
};

void square(void *, WorkItem *item, int worker) {
  auto *j = static_cast<SquareJob *>(item);
  j->out = long(j->in) * j->in;
  j->worker = worker;
}

TEST(WorkQueue, EveryJobRunsOnceAndItsResultIsSeenAfterWait) {
  for (int workers : {1, 2, 7}) {
    CountingHooks hooks;
    kp_stream strm = streamWith(&hooks);
    WorkQueue q;
    ASSERT_TRUE(q.start(&strm, workers, 4, square, nullptr));
    EXPECT_EQ(q.workers(), workers);
    std::vector<SquareJob> jobs(400);
    // Keep at most four jobs in the ring, waiting on the oldest, as the
    // engines do.
    size_t next = 0;
    for (size_t i = 0; i < jobs.size(); i++) {
      jobs[i].in = int(i);
      while (!q.push(&jobs[i])) q.wait(&jobs[next++]);
    }
    for (auto &j : jobs) q.wait(&j);
    for (size_t i = 0; i < jobs.size(); i++) {
      EXPECT_EQ(jobs[i].out, long(i) * long(i));
      EXPECT_GE(jobs[i].worker, 0);
      EXPECT_LT(jobs[i].worker, workers);
    }
    q.stop();
    EXPECT_EQ(hooks.live, 0);
  }
}

struct Gate {
  std::atomic<int> started{0};
  std::atomic<bool> open{false};
};

void blockUntilReleased(void *owner, WorkItem *, int) {
  auto *gate = static_cast<Gate *>(owner);
  gate->started++;
  while (!gate->open.load()) std::this_thread::yield();
}

TEST(WorkQueue, AFullRingRefusesAJob) {
  CountingHooks hooks;
  kp_stream strm = streamWith(&hooks);
  Gate gate;
  WorkQueue q;
  ASSERT_TRUE(q.start(&strm, 1, 2, blockUntilReleased, &gate));
  WorkItem a, b, c, d;
  ASSERT_TRUE(q.push(&a));
  // Once the worker holds a, the ring has room for exactly two more.
  while (gate.started.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(q.push(&b));
  EXPECT_TRUE(q.push(&c));
  EXPECT_FALSE(q.push(&d));
  gate.open = true;
  q.wait(&c);
  EXPECT_TRUE(q.isDone(&b));
  q.stop();
  EXPECT_EQ(hooks.live, 0);
}

TEST(WorkQueue, StopWithQueuedJobsJoinsAndFrees) {
  CountingHooks hooks;
  kp_stream strm = streamWith(&hooks);
  Gate gate;
  WorkQueue q;
  ASSERT_TRUE(q.start(&strm, 3, 8, blockUntilReleased, &gate));
  std::vector<WorkItem> jobs(8);
  for (auto &j : jobs) ASSERT_TRUE(q.push(&j));
  gate.open = true;
  q.stop();
  q.stop();
  EXPECT_EQ(q.workers(), 0);
  EXPECT_EQ(hooks.live, 0);
}

TEST(WorkQueue, AFailedAllocationStartsNothing) {
  for (int failAt : {0, 1}) {
    CountingHooks hooks;
    hooks.failAt = failAt;
    kp_stream strm = streamWith(&hooks);
    WorkQueue q;
    EXPECT_FALSE(q.start(&strm, 4, 4, square, nullptr));
    EXPECT_EQ(q.workers(), 0);
    EXPECT_EQ(hooks.live, 0);
  }
}

struct OrderedItem : WorkItem {
  int id = 0;
};

struct OrderLog {
  std::atomic<bool> open{false};
  std::mutex m;
  std::vector<int> order;
};

void logTask(void *owner, WorkItem *item, int) {
  OrderLog *log = static_cast<OrderLog *>(owner);
  while (!log->open.load()) std::this_thread::yield();
  std::lock_guard<std::mutex> lock(log->m);
  log->order.push_back(static_cast<OrderedItem *>(item)->id);
}

// The front of the chain jumps the queue; everything else keeps its order.
TEST(WorkQueue, PushFirstGoesBeforeEverythingQueued) {
  OrderLog log;
  CountingHooks hooks;
  kp_stream strm = streamWith(&hooks);
  WorkQueue q;
  ASSERT_TRUE(q.start(&strm, 1, 4, logTask, &log));
  OrderedItem gate, a, b, c;
  gate.id = 0;
  a.id = 1;
  b.id = 2;
  c.id = 3;
  ASSERT_TRUE(q.push(&gate));
  // Until the worker has taken the gate, which it holds until the log opens.
  for (int left = 1; left != 0; std::this_thread::yield()) q.locked([&] { left = q.queued(); });
  ASSERT_TRUE(q.push(&a));
  ASSERT_TRUE(q.push(&b));
  ASSERT_TRUE(q.pushFirst(&c));
  log.open = true;
  q.wait(&b);
  q.wait(&a);
  q.wait(&c);
  q.stop();
  EXPECT_EQ(log.order, (std::vector<int>{0, 3, 1, 2}));
}

struct Meeting {
  int expected = 0;
  std::atomic<int> arrived{0};
  std::atomic<int> met{0};  // jobs that saw every other one running
};

// Waits, for at most ten seconds, until `expected` jobs run at once.
void meet(void *owner, WorkItem *, int) {
  auto *m = static_cast<Meeting *>(owner);
  m->arrived++;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (m->arrived.load() < m->expected && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  if (m->arrived.load() >= m->expected) m->met++;
}

// Jobs queued without a wake-up while every worker sleeps: one wake-up of the
// caller's reaches all of them, each woken worker waking the next.
TEST(WorkQueue, OneWakeUpReachesEveryWorkerForJobsQueuedQuietly) {
  for (int workers : {2, 5}) {
    Meeting m;
    m.expected = workers;
    CountingHooks hooks;
    kp_stream strm = streamWith(&hooks);
    WorkQueue q;
    ASSERT_TRUE(q.start(&strm, workers, workers, meet, &m));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let them sleep
    std::vector<WorkItem> jobs(static_cast<std::size_t>(workers));
    for (WorkItem &j : jobs) ASSERT_TRUE(q.push(&j, false));
    q.wakeIdle();
    for (WorkItem &j : jobs) q.wait(&j);
    q.stop();
    EXPECT_EQ(m.met.load(), workers) << workers << " workers";
  }
}

// A job queued without a wake-up runs once the caller waits for it.
TEST(WorkQueue, WaitingForAQuietlyQueuedJobWakesAWorker) {
  CountingHooks hooks;
  kp_stream strm = streamWith(&hooks);
  WorkQueue q;
  ASSERT_TRUE(q.start(&strm, 3, 4, square, nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SquareJob a, b;
  a.in = 6;
  b.in = 7;
  ASSERT_TRUE(q.push(&a, false));
  ASSERT_TRUE(q.pushFirst(&b, false));
  q.wait(&a);
  q.wait(&b);
  q.stop();
  EXPECT_EQ(a.out, 36);
  EXPECT_EQ(b.out, 49);
}

struct HeldJob : WorkItem {
  std::atomic<int> worker{-1};
  std::atomic<bool> release{false};
};

void holdUntilReleased(void *, WorkItem *item, int worker) {
  auto *j = static_cast<HeldJob *>(item);
  j->worker = worker;
  while (!j->release.load()) std::this_thread::yield();
}

// Closing with one job still running and one still queued: the queued job
// runs, the idle workers retire, the busy one only once its job is done, a
// job pushed after the close is refused, and stop() joins them all.
TEST(WorkQueue, AfterCloseOnlyWorkersWithoutAJobRetire) {
  for (int workers : {1, 2, 5}) {
    for (bool stopEarly : {false, true}) {
      CountingHooks hooks;
      kp_stream strm = streamWith(&hooks);
      WorkQueue q;
      ASSERT_TRUE(q.start(&strm, workers, 4, holdUntilReleased, nullptr));
      HeldJob running, queued, late;
      ASSERT_TRUE(q.push(&running));
      while (running.worker.load() < 0) std::this_thread::yield();
      // With one worker the second job stays queued until the first is done.
      if (workers > 1) queued.release = true;
      ASSERT_TRUE(q.push(&queued));
      if (workers > 1) q.wait(&queued);
      for (int w = 0; w < workers; w++) EXPECT_FALSE(q.retired(w));
      q.close();
      EXPECT_FALSE(q.push(&late));
      EXPECT_FALSE(q.pushFirst(&late));
      q.waitUntil([&] { return q.retiredCount() == workers - 1; });
      int busy = running.worker.load();
      for (int w = 0; w < workers; w++)
        EXPECT_EQ(w != busy, q.retired(w)) << workers << " workers, worker " << w;
      EXPECT_FALSE(q.retired(-1));
      EXPECT_FALSE(q.retired(WorkQueue::kRetiringWorkers));
      running.release = true;
      queued.release = true;
      if (!stopEarly) {
        q.wait(&running);
        q.wait(&queued);
        q.waitUntil([&] { return q.retiredCount() == workers; });
        EXPECT_TRUE(q.retired(busy));
      }
      q.stop();
      EXPECT_EQ(q.workers(), 0);
      EXPECT_EQ(hooks.live, 0);
    }
  }
}

// A queue started again after a close takes jobs as before.
TEST(WorkQueue, ARestartedQueueForgetsTheClose) {
  CountingHooks hooks;
  kp_stream strm = streamWith(&hooks);
  WorkQueue q;
  ASSERT_TRUE(q.start(&strm, 2, 4, square, nullptr));
  q.close();
  q.waitUntil([&] { return q.retiredCount() == 2; });
  EXPECT_TRUE(q.retired(0));
  q.stop();
  ASSERT_TRUE(q.start(&strm, 2, 4, square, nullptr));
  EXPECT_EQ(q.retiredCount(), 0);
  EXPECT_FALSE(q.retired(0));
  SquareJob a;
  a.in = 9;
  ASSERT_TRUE(q.push(&a));
  q.wait(&a);
  EXPECT_EQ(a.out, 81);
  q.stop();
  EXPECT_EQ(hooks.live, 0);
}

// Started with one worker and the rest on demand: one job at a time needs no
// second worker; jobs that all wait for each other bring every worker up,
// whether pushed with wake-ups, quietly and then woken, or waited for.
TEST(WorkQueue, WorkersStartedOnDemandComeOnlyForJobsNoIdleWorkerTakes) {
  CountingHooks hooks;
  kp_stream strm = streamWith(&hooks);
  {
    WorkQueue q;
    ASSERT_TRUE(q.start(&strm, 6, 8, square, nullptr, 1));
    EXPECT_EQ(q.workers(), 1);
    for (int i = 0; i < 3; i++) {
      SquareJob j;
      j.in = i + 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker sleeps again
      ASSERT_TRUE(q.push(&j));
      q.wait(&j);
      EXPECT_EQ(j.out, long(i + 2) * (i + 2));
    }
    EXPECT_EQ(q.workers(), 1) << "one job at a time";
    q.stop();
  }
  for (int how = 0; how < 3; how++) {
    for (int workers : {2, 5}) {
      Meeting m;
      m.expected = workers;
      WorkQueue q;
      ASSERT_TRUE(q.start(&strm, workers, workers + 2, meet, &m, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::vector<WorkItem> jobs(static_cast<std::size_t>(workers));
      for (WorkItem &j : jobs) ASSERT_TRUE(q.push(&j, how == 0));
      if (how == 1) q.wakeIdle();
      for (WorkItem &j : jobs) q.wait(&j);
      EXPECT_EQ(q.workers(), workers) << "how " << how;
      q.stop();
      EXPECT_EQ(m.met.load(), workers) << workers << " workers, how " << how;
    }
  }
  EXPECT_EQ(hooks.live, 0);
}

}  // namespace
