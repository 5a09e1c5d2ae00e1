// Allocation failure at every allocation of the index calls: KP_MEM_ERROR,
// no index handed out, and every allocation made given back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>

#include "index/inputs.h"
#include "index/serial_walk.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace itest {
namespace {

// Hooks that refuse the allocation numbered failAt (0 first) and count what
// is live. The index calls allocate from the caller's thread only.
struct FailingHooks {
  // Minus one refuses nothing, since calls starts at 0 and only grows.
  int failAt = -1;
  int calls = 0;
  int live = 0;
  std::thread::id caller = std::this_thread::get_id();
  bool otherThread = false;

  static void *alloc(void *opaque, int items, int size) {
    auto *h = static_cast<FailingHooks *>(opaque);
    if (std::this_thread::get_id() != h->caller) h->otherThread = true;
    // The refused call is counted too, so one run refuses a single allocation: with failAt 2 the
    // first two succeed, the third gets null and later ones succeed again. The early return leaves
    // live alone, as nothing was handed out.
    if (h->calls++ == h->failAt) return nullptr;
    h->live++;
    // Both factors are widened before the multiplication, so 50000 items of 50000 bytes do not
    // overflow an int.
    return std::malloc(std::size_t(items) * std::size_t(size));
  }
  static void release(void *opaque, void *p) {
    auto *h = static_cast<FailingHooks *>(opaque);
    h->live--;
    std::free(p);
  }
  // The opaque pointer is this object, which must stay in place and outlive whatever allocates or
  // frees through the hooks.
  kp_hooks hooks() { return kp_hooks{alloc, release, this}; }
};

// Runs call with the k-th allocation refused, for every k until it succeeds.
void everyFailure(const std::string &what, const std::function<int(const kp_hooks *)> &call,
                  const std::function<void()> &cleanup) {
  // Each round takes fresh hooks, so the numbering starts over at 0. A call that needs three
  // allocations fails for k 0, 1 and 2 and succeeds at k 3, which ends the loop.
  for (int k = 0;; k++) {
    FailingHooks h;
    h.failAt = k;
    kp_hooks hooks = h.hooks();
    int rc = call(&hooks);
    if (rc == KP_OK) {
      cleanup();
      EXPECT_EQ(h.live, 0) << what << ": leaked after success";
      // Success at k 0 would mean that no refused allocation ever made the call fail.
      EXPECT_GT(k, 0) << what;
      EXPECT_FALSE(h.otherThread) << what;
      return;
    }
    EXPECT_EQ(rc, KP_MEM_ERROR) << what << ", allocation " << k;
    EXPECT_EQ(h.live, 0) << what << ", allocation " << k;
    EXPECT_FALSE(h.otherThread) << what;
    if (rc != KP_MEM_ERROR || k > 10000) return;
  }
}

class IndexAllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = mixedStreams(150000);
    kp2test::writeFile(dir_ / "in", in_);
  }
  Bytes in_;
  kp2test::TempDir dir_;
};

TEST_F(IndexAllocTest, Build) {
  for (int threads : {1, 3}) {
    KPINDEX *index = nullptr;
    everyFailure(
        "build, threads " + std::to_string(threads),
        [&](const kp_hooks *h) {
          int rc = KP2_kpIndexBuild(&index, reinterpret_cast<const char *>(in_.data()), in_.size(),
                                    threads, h);
          EXPECT_EQ(index != nullptr, rc == KP_OK);
          return rc;
        },
        [&] { KP2_kpIndexFree(index); });
    everyFailure(
        "build from a path, threads " + std::to_string(threads),
        [&](const kp_hooks *h) {
          return KP2_kpIndexBuildPath(&index, (dir_ / "in").c_str(), threads, h);
        },
        [&] { KP2_kpIndexFree(index); });
  }
}

TEST_F(IndexAllocTest, ReadsAndLoads) {
  KPINDEX *index = nullptr;
  FailingHooks counting;
  kp_hooks hooks = counting.hooks();
  ASSERT_EQ(
      KP2_kpIndexBuild(&index, reinterpret_cast<const char *>(in_.data()), in_.size(), 2, &hooks),
      KP_OK);
  Bytes out(KP2_kpIndexSize(index));
  int fd = open((dir_ / "in").c_str(), O_RDONLY);
  for (int threads : {1, 3}) {
    // The reads take their memory from the index's hooks.
    for (int k = 0;; k++) {
      int live = counting.live;
      // calls has already counted the build and the earlier rounds, so the refusal is set relative
      // to it: at 40 calls and k 2, allocation 42 is refused. The two reads share the count, so
      // once k passes what the first one asks for, the refusal falls in the second.
      counting.failAt = counting.calls + k;
      int rc = KP2_kpIndexRead(index, reinterpret_cast<const char *>(in_.data()), 0, in_.size(), 0,
                               out.size(), reinterpret_cast<char *>(out.data()), threads);
      int rcFd = KP2_kpIndexReadFd(index, fd, 0, out.size(), reinterpret_cast<char *>(out.data()),
                                   threads);
      counting.failAt = -1;
      // The index keeps its own blocks live, so the reads are held to the count before them and
      // not to 0.
      EXPECT_EQ(counting.live, live) << "read, allocation " << k;
      EXPECT_TRUE(rc == KP_OK || rc == KP_MEM_ERROR) << rc;
      EXPECT_TRUE(rcFd == KP_OK || rcFd == KP_MEM_ERROR) << rcFd;
      if (rc == KP_OK && rcFd == KP_OK) break;
    }
  }
  close(fd);
  Bytes form(KP2_kpIndexSavedSize(index));
  ASSERT_EQ(KP2_kpIndexSave(index, reinterpret_cast<char *>(form.data()), form.size()), KP_OK);
  KP2_kpIndexFree(index);
  EXPECT_EQ(counting.live, 0);
  EXPECT_FALSE(counting.otherThread);

  // Loading takes the first and the last span bytes of the input. One no longer than
  // KP_INDEX_CHECK_SPAN gives a span of its whole length, and both pointers are then p; without
  // the minimum the second could point before the buffer.
  std::size_t span = std::min<std::size_t>(in_.size(), KP_INDEX_CHECK_SPAN);
  const char *p = reinterpret_cast<const char *>(in_.data());
  everyFailure(
      "load",
      [&](const kp_hooks *h) {
        return KP2_kpIndexLoad(&index, reinterpret_cast<const char *>(form.data()), form.size(),
                               in_.size(), p, p + in_.size() - span, h);
      },
      [&] { KP2_kpIndexFree(index); });
  int fd2 = open((dir_ / "in").c_str(), O_RDONLY);
  everyFailure(
      "load through a descriptor",
      [&](const kp_hooks *h) {
        return KP2_kpIndexLoadFd(&index, reinterpret_cast<const char *>(form.data()), form.size(),
                                 fd2, h);
      },
      [&] { KP2_kpIndexFree(index); });
  close(fd2);
}

}  // namespace
}  // namespace itest
