// Decoding one indexed block and writing a slice of its bytes.
#include "block_slice.h"

#include <algorithm>
#include <climits>

#include "common/diag.h"
#include "common/types.h"
#include "decompress/block_decoder.h"
#include "decompress/decode_state.h"
#include "format/constants.h"
#include "kplib.h"
#include "parallel/block_job.h"

namespace {

// Decodes one compressed block that may start in the middle of a byte, and copies a chosen range
// of its decompressed bytes to the caller. sliceDecoderNew takes the memory once; each decodeSlice
// then runs parse, which drives the decoder up to its output stage, and output, which drains the
// block from the same DState. Output therefore depends on a parse that succeeded. Even a small
// slice costs the whole block, because the CRC covers all of its bytes.
constexpr unsigned kScratch = 64 * 1024;

}  // namespace

struct SliceDecoder {
  IndexHooks hooks;
  DState *ds;
  kp_stream io;  // the decoder's windows, from the parse to the output's end
  char *scratch;
  KpDiag diag;
  char diagText[96];
};

SliceDecoder *sliceDecoderNew(const IndexHooks &hooks, int digit) {
  auto *d = static_cast<SliceDecoder *>(indexTake(hooks, sizeof(SliceDecoder)));
  if (d == nullptr) return nullptr;
  d->hooks = hooks;
  d->ds = static_cast<DState *>(indexTake(hooks, sizeof(DState)));
  d->scratch = static_cast<char *>(indexTake(hooks, kScratch));
  UInt32 *tt = static_cast<UInt32 *>(indexTake(hooks, sizeof(UInt32) * blockCapacity(digit)));
  if (d->ds == nullptr || d->scratch == nullptr || tt == nullptr) {
    indexGive(hooks, tt);
    // sliceDecoderFree reads ds->tt, which has not been set yet; null keeps it from freeing an
    // indeterminate pointer, or tt a second time.
    if (d->ds != nullptr) d->ds->tt = nullptr;
    sliceDecoderFree(d);
    return nullptr;
  }
  d->ds->tt = tt;
  d->ds->ll16 = nullptr;
  d->ds->ll4 = nullptr;
  kpDiagAttach(&d->diag, d->diagText, sizeof d->diagText);
  d->ds->diag = &d->diag;
  return d;
}

void sliceDecoderFree(SliceDecoder *d) {
  if (d == nullptr) return;
  // A copy, because the hooks live inside d and are still needed to free d itself.
  IndexHooks h = d->hooks;
  if (d->ds != nullptr) indexGive(h, d->ds->tt);
  indexGive(h, d->ds);
  indexGive(h, d->scratch);
  indexGive(h, d);
}

namespace {

// Parses the block; true when it ends exactly where the index says. The
// bytes go in in windows of at most UINT_MAX.
bool parse(SliceDecoder *d, const kp_index_block &b, int digit, const unsigned char *src,
           UInt64 srcBase) {
  DState *ds = d->ds;
  UInt64 first = blockFirstByte(b);
  UInt64 end = blockEndByte(b);
  const char *buf = reinterpret_cast<const char *>(src + (first - srcBase));
  kp_stream &io = d->io;
  io = kp_stream{};
  // A bitOffset of 83 starts at byte 10 with 3 as the bit argument.
  blockDecodeAt(ds, &io, digit, 0, 0, buf, unsigned(std::min<UInt64>(end - first, UINT_MAX)),
                b.bitOffset % 8);
  while (true) {
    Int32 rc = decompressStep(ds);
    if (rc != KP_OK) return false;
    if (ds->state == ST_EMIT_BLOCK) break;
    UInt64 taken = UInt64(io.next_in - buf);
    // KP_OK short of the output stage is taken as a wish for more input. Unread input, or a range
    // already handed over in full, means the block does not end where the index says. Otherwise
    // next_in already stands at the next window, and only avail_in needs refilling.
    if (io.avail_in > 0 || taken == end - first) return false;
    io.avail_in = unsigned(std::min<UInt64>(end - first - taken, UINT_MAX));
  }
  UInt64 next = first + UInt64(io.next_in - buf);
  // The end must match to the bit: the last byte can also hold the first bits of whatever follows
  // the block.
  return blockBitPosition(ds, next) == b.bitOffset + b.bitLength && ds->storedBlockCRC == b.crc;
}

// The output stage into the slice, the bytes around it into scratch.
bool output(SliceDecoder *d, const kp_index_block &b, UInt64 skip, UInt64 len, char *dst) {
  DState *ds = d->ds;
  UInt64 produced = 0;
  while (produced < b.size) {
    char *win = d->scratch;
    UInt64 n = 0;
    // With skip 100000, len 10, size 200000 and every window filled, scratch takes 65536 and 34464
    // bytes, dst takes 10, and scratch takes the remaining 65536 and 34454.
    if (produced < skip) {
      n = std::min<UInt64>(kScratch, skip - produced);
    } else if (produced < skip + len) {
      win = dst + (produced - skip);
      n = std::min<UInt64>(UINT_MAX, skip + len - produced);
    } else {
      n = std::min<UInt64>(kScratch, b.size - produced);
    }
    unsigned w = 0;
    if (!blockOutput(ds, win, unsigned(n), &w)) return false;
    produced += w;
    // Ending before b.size contradicts the index; the test for w of 0 also keeps the loop from
    // spinning without progress.
    if (w == 0 || (blockOutputDone(ds) && produced < b.size)) return false;
  }
  // The block must end here: one more call with room gives nothing.
  unsigned w = 0;
  if (!blockOutputDone(ds) && (!blockOutput(ds, d->scratch, kScratch, &w) || w != 0)) return false;
  return blockOutputDone(ds) && ~ds->calculatedBlockCRC == b.crc;
}

}  // namespace

// The caller keeps skip + len within the block's size and k below nBlocks. On KP_DATA_ERROR dst
// may already hold bytes, since the CRC can be compared only after the last one.
int decodeSlice(SliceDecoder *d, const kpIndex *index, UInt64 k, const unsigned char *src,
                UInt64 srcBase, UInt64 srcLen, UInt64 skip, UInt64 len, char *dst) {
  (void)srcLen;
  const kp_index_block &b = index->blocks[k];
  int digit = index->streams[b.stream].level;
  kpDiagClear(&d->diag);
  if (!parse(d, b, digit, src, srcBase)) return KP_DATA_ERROR;
  return output(d, b, skip, len, dst) ? KP_OK : KP_DATA_ERROR;
}
