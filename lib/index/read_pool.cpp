// Range reads on lanes: each lane decodes the next block not yet taken,
// straight into its place in the caller's buffer.
#include "read_pool.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "block_slice.h"
#include "common/internal_error.h"
#include "common/types.h"
#include "kplib.h"
#include "parallel/work_queue.h"

namespace {

// Deriving from WorkItem lets the queue carry a lane and laneTask cast it back.
struct Lane : WorkItem {
  SliceDecoder *decoder = nullptr;
  int result = KP_OK;
  // Has a meaning only while result is not KP_OK.
  UInt64 failedBlock = 0;
  int internalError = 0;
};

}  // namespace

struct ReadPool {
  IndexHooks hooks;
  // Kept in the pool because the queue is started with a pointer to it.
  kp_stream hookRecord;
  int lanes;
  Lane *lane;
  WorkQueue queue;

  // The current run, read by the lanes.
  const kpIndex *index;
  ReadSpan span;
  const unsigned char *src;
  UInt64 srcBase;
  UInt64 srcLen;
  // The next block to hand out. It runs past span.last, as each lane that finds no work has raised
  // it once more.
  std::atomic<UInt64> next;
  std::atomic<bool> stop;
};

namespace {

void runLane(ReadPool *p, Lane *lane) {
  const ReadSpan &s = p->span;
  while (!p->stop.load(std::memory_order_relaxed)) {
    // The atomic step gives each block to one lane, in rising order. When block k fails, every
    // earlier block is already taken and still gets decoded, so the earliest failure is found
    // whatever the timing.
    UInt64 k = p->next.fetch_add(1, std::memory_order_relaxed);
    if (k > s.last) return;
    const kp_index_block &b = p->index->blocks[k];
    // Cuts the block to the span. With lo 150 and a block holding bytes 100 to 200, decoding skips
    // 50 bytes and writes at dest; the next block lands at dest + 50. These places do not overlap,
    // so lanes write without a lock.
    UInt64 from = std::max<UInt64>(s.lo, b.offset);
    UInt64 to = std::min<UInt64>(s.hi, b.offset + b.size);
    int rc = KP_OK;
    try {
      rc = decodeSlice(lane->decoder, p->index, k, p->src, p->srcBase, p->srcLen, from - b.offset,
                       to - from, s.dest + (from - s.lo));
    } catch (const KpInternalError &e) {
      // The exception is kept as a code so that it does not leave a worker; readPoolRun acts on it
      // in the calling thread.
      lane->internalError = e.errcode;
      rc = KP_DATA_ERROR;
    }
    if (rc != KP_OK) {
      lane->result = rc;
      lane->failedBlock = k;
      p->stop.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

void laneTask(void *owner, WorkItem *item, int) {
  runLane(static_cast<ReadPool *>(owner), static_cast<Lane *>(item));
}

}  // namespace

ReadPool *readPoolNew(const IndexHooks &hooks, int nThreads, UInt64 blocks, int digit) {
  auto *p = static_cast<ReadPool *>(indexTake(hooks, sizeof(ReadPool)));
  if (p == nullptr) return nullptr;
  // The hooks give raw memory, so the pool and its lanes are constructed in place and destroyed by
  // hand in readPoolFree.
  new (p) ReadPool();
  p->hooks = hooks;
  // No more lanes than blocks, and at least one: 3 blocks with 8 threads give 3 lanes.
  p->lanes = int(std::clamp<UInt64>(blocks, 1, UInt64(nThreads)));
  p->lane = static_cast<Lane *>(indexTake(hooks, sizeof(Lane) * std::size_t(p->lanes)));
  if (p->lane == nullptr) {
    p->lanes = 0;
    readPoolFree(p);
    return nullptr;
  }
  // All lanes are constructed before any decoder is made, so readPoolFree can go over every lane
  // if a decoder is refused halfway.
  for (int i = 0; i < p->lanes; i++) new (&p->lane[i]) Lane();
  bool ok = true;
  for (int i = 0; i < p->lanes && ok; i++) {
    p->lane[i].decoder = sliceDecoderNew(hooks, digit);
    ok = p->lane[i].decoder != nullptr;
  }
  // A single lane runs in the calling thread and needs no workers.
  if (ok && p->lanes > 1) {
    p->hookRecord = hooksStream(hooks);
    ok = p->queue.start(&p->hookRecord, p->lanes, p->lanes, laneTask, p);
  }
  if (!ok) {
    readPoolFree(p);
    return nullptr;
  }
  return p;
}

void readPoolFree(ReadPool *p) {
  if (p == nullptr) return;
  // Workers end before the decoders and lanes they use are freed.
  p->queue.stop();
  IndexHooks h = p->hooks;
  if (p->lane != nullptr) {
    for (int i = 0; i < p->lanes; i++) {
      sliceDecoderFree(p->lane[i].decoder);
      p->lane[i].~Lane();
    }
    indexGive(h, p->lane);
  }
  p->~ReadPool();
  indexGive(h, p);
}

int readPoolRun(ReadPool *p, const kpIndex *index, const ReadSpan &span, const unsigned char *src,
                UInt64 srcBase, UInt64 srcLen) {
  p->index = index;
  p->span = span;
  p->src = src;
  p->srcBase = srcBase;
  p->srcLen = srcLen;
  // Places and results are set afresh while the decoders stay, so one pool can serve many runs,
  // one after another.
  p->next.store(span.first);
  p->stop.store(false);
  for (int i = 0; i < p->lanes; i++) p->lane[i].result = KP_OK;
  if (p->lanes == 1) {
    runLane(p, &p->lane[0]);
  } else {
    for (int i = 0; i < p->lanes; i++) p->queue.push(&p->lane[i]);
    // Every lane is waited for, even after a failure, because lanes still use src, dest and the
    // pool.
    for (int i = 0; i < p->lanes; i++) p->queue.wait(&p->lane[i]);
  }
  // The failure of the earliest block is the one reported.
  int rc = KP_OK;
  UInt64 at = ~UInt64(0);
  for (int i = 0; i < p->lanes; i++) {
    const Lane &l = p->lane[i];
    if (l.internalError != 0) KP2_kp__AssertH__fail(l.internalError);
    if (l.result != KP_OK && l.failedBlock < at) {
      rc = l.result;
      at = l.failedBlock;
    }
  }
  return rc;
}

ReadSpan spanOfBytes(const kpIndex *index, UInt64 lo, UInt64 hi, char *dest) {
  ReadSpan s{};
  s.first = KP2_kpIndexFindBlock(index, lo);
  // hi is exclusive, so the last byte is looked up: with blocks of 100 bytes, hi 200 gives block
  // 1, where 200 itself would give block 2.
  s.last = KP2_kpIndexFindBlock(index, hi - 1);
  s.lo = lo;
  s.hi = hi;
  s.dest = dest;
  return s;
}

int spanDigit(const kpIndex *index, UInt64 first, UInt64 last) {
  int digit = 1;
  for (UInt64 s = index->blocks[first].stream; s <= index->blocks[last].stream; s++)
    digit = std::max(digit, index->streams[s].level);
  return digit;
}

int checkWholeStreams(const kpIndex *index, const ReadSpan &span) {
  for (UInt64 s = index->blocks[span.first].stream; s <= index->blocks[span.last].stream; s++) {
    const kp_index_stream &st = index->streams[s];
    // A stream without blocks has none of its own at firstBlock.
    if (st.blockCount == 0) continue;
    const kp_index_block &a = index->blocks[st.firstBlock];
    const kp_index_block &z = index->blocks[st.firstBlock + st.blockCount - 1];
    // A stream only partly in the span is passed over; its CRC covers blocks this read does not
    // decode.
    if (a.offset < span.lo || z.offset + z.size > span.hi) continue;
    UInt32 combined = 0;
    for (UInt64 k = st.firstBlock; k < st.firstBlock + st.blockCount; k++)
      combined = combineCrc(combined, index->blocks[k].crc);
    if (combined != st.crc) return KP_DATA_ERROR;
  }
  return KP_OK;
}
