// The stitch: the file decoder's walk over streams and blocks, taking the
// segment scan's records where the chain reaches them and decoding serially
// wherever none is clean.
#include "index_stitch.h"

#include <algorithm>
#include <cstring>

#include "unit_decode.h"

namespace {

// A walk alternates between kHeader and kUnit, once per stream. kEnded and kFailed are final:
// stitchFeed does nothing more in them.
enum class Phase { kHeader, kUnit, kEnded, kFailed };

// A growing array of records from the hooks.
template <typename T>
struct Grown {
  T *items = nullptr;
  UInt64 n = 0;
  UInt64 cap = 0;
};

template <typename T>
bool append(const IndexHooks &h, Grown<T> *g, const T &item) {
  // Capacity goes 64, 128, 256 and so on. The old array is given back only after its records are
  // copied, so a refused allocation leaves the list whole. Growth moves the records, so pointers
  // into items do not outlast an append.
  if (g->n == g->cap) {
    UInt64 cap = g->cap == 0 ? 64 : 2 * g->cap;
    T *p = static_cast<T *>(indexTake(h, std::size_t(cap * sizeof(T))));
    if (p == nullptr) return false;
    if (g->n > 0) std::memcpy(p, g->items, std::size_t(g->n * sizeof(T)));
    indexGive(h, g->items);
    g->items = p;
    g->cap = cap;
  }
  g->items[g->n++] = item;
  return true;
}

}  // namespace

struct IndexStitch {
  IndexHooks hooks;
  UInt64 inputSize;
  StitchFetch fetch;
  void *ctx;
  UnitDecoder *unit;

  Phase phase;
  UInt64 pos;  // kHeader: byte of the next stream header; kUnit: bit of the next marker
  // The code that failed the walk, returned again by each later feed.
  int result;
  int digit;
  // The CRC of the current stream so far, folded from its blocks' CRCs in order and compared with
  // the stored one at the trailer.
  UInt32 combined;
  kp_index_stream stream;   // the stream being walked
  unsigned char header[4];  // the next header's bytes when a record held them
  bool haveHeader;
  UInt64 dataSize;
  UInt64 trailing;
  // Added to the counts of the lists below to number records for the whole input; both stay 0 in a
  // stitch that was not resumed.
  UInt64 streamBase;  // streams and blocks found before a resume
  UInt64 blockBase;
  Grown<kp_index_stream> streams;
  Grown<kp_index_block> blocks;
};

IndexStitch *stitchNew(const IndexHooks &hooks, std::uint64_t inputSize, StitchFetch fetch,
                       void *ctx) {
  auto *st = static_cast<IndexStitch *>(indexTake(hooks, sizeof(IndexStitch)));
  if (st == nullptr) return nullptr;
  *st = IndexStitch{};
  st->hooks = hooks;
  st->inputSize = inputSize;
  st->fetch = fetch;
  st->ctx = ctx;
  st->phase = Phase::kHeader;
  st->unit = unitDecoderNew(hooks);
  // Only the stitch itself has been taken at this point, so it is all there is to give back.
  if (st->unit == nullptr) {
    indexGive(hooks, st);
    return nullptr;
  }
  return st;
}

void stitchFree(IndexStitch *st) {
  if (st == nullptr) return;
  // The hooks live inside the stitch, so they are copied out before its memory goes.
  IndexHooks h = st->hooks;
  unitDecoderFree(st->unit);
  indexGive(h, st->streams.items);
  indexGive(h, st->blocks.items);
  indexGive(h, st);
}

bool stitchDone(const IndexStitch *st) {
  return st->phase == Phase::kEnded || st->phase == Phase::kFailed;
}

std::uint64_t stitchPosition(const IndexStitch *st) {
  // Callers count in bits, but a header's place is kept in bytes: a header at byte 100 is reported
  // as bit 800.
  return st->phase == Phase::kHeader ? 8 * st->pos : st->pos;
}

namespace {

int fail(IndexStitch *st, int code) {
  st->phase = Phase::kFailed;
  st->result = code;
  return code;
}

// The bytes after the last stream: the walk ends well.
void endWalk(IndexStitch *st, UInt64 trailing) {
  st->phase = Phase::kEnded;
  st->trailing = trailing;
}

// A stream header at st->pos, judged as the file decoder judges it: a later
// stream that does not begin with one is trailing bytes; the end of the
// input inside a header that matches so far is a truncation.
int readHeader(IndexStitch *st) {
  UInt64 off = st->pos;
  UInt64 avail = st->inputSize - off;
  // Streams from before a resume count too, so a resumed walk does not take a later stream for the
  // first.
  bool first = st->streamBase + st->streams.n == 0;
  // Running out of input exactly between streams is a normal end. For the first stream the same
  // state goes on to the loop and fails with KP_UNEXPECTED_EOF, as no byte is there.
  if (!first && avail == 0) {
    endWalk(st, 0);
    return KP_OK;
  }
  unsigned char h[4];
  long long got = 4;
  if (st->haveHeader)
    std::memcpy(h, st->header, 4);
  else
    got = st->fetch(st->ctx, off, h, std::size_t(std::min<UInt64>(avail, 4)));
  // The saved bytes belong to this one header; the next has to be fetched unless another record
  // supplies it.
  st->haveHeader = false;
  if (got < 0) return fail(st, KP_IO_ERROR);
  const unsigned char want[3] = {KP_HDR_K, KP_HDR_P, KP_HDR_h};
  for (int i = 0; i < 4; i++) {
    // Tested before each byte is judged, so what is there decides first: after a whole stream, a
    // lone KP_HDR_K is a truncation, while a lone other byte is trailing data.
    if (i >= got) return fail(st, KP_UNEXPECTED_EOF);
    bool ok = i < 3 ? h[i] == want[i] : h[i] >= KP_HDR_0 + 1 && h[i] <= KP_HDR_0 + 9;
    if (ok) continue;
    if (first) return fail(st, KP_DATA_ERROR_MAGIC);
    endWalk(st, avail);
    return KP_OK;
  }
  st->digit = h[3] - KP_HDR_0;
  st->combined = 0;
  st->stream = kp_index_stream{};
  st->stream.byteOffset = off;
  st->stream.firstBlock = st->blockBase + st->blocks.n;
  st->stream.level = st->digit;
  st->phase = Phase::kUnit;
  // From here the place is in bits, just past the 4 header bytes: a header at byte 0 puts the
  // first marker at bit 32.
  st->pos = 8 * off + 32;
  return KP_OK;
}

int takeBlock(IndexStitch *st, UInt64 endBit, UInt64 size, UInt32 crc) {
  kp_index_block b{};
  // The stream being walked joins the list only at its trailer, so the count of finished streams
  // is its number.
  b.stream = st->streamBase + st->streams.n;
  b.bitOffset = st->pos;
  b.bitLength = endBit - st->pos;
  b.offset = st->dataSize;
  b.size = size;
  b.crc = crc;
  // The record is stored before the totals move, so they never count a block that the list does
  // not hold.
  if (!append(st->hooks, &st->blocks, b)) return fail(st, KP_MEM_ERROR);
  st->combined = combineCrc(st->combined, crc);
  st->dataSize += size;
  st->stream.blockCount++;
  st->pos = endBit;
  return KP_OK;
}

int takeTrailer(IndexStitch *st, UInt64 endBit, UInt32 storedCrc) {
  // A stream without blocks still has combined at 0, so its stored CRC must be 0 as well.
  if (storedCrc != st->combined) return fail(st, KP_DATA_ERROR);
  // The next stream begins on a whole byte, so the end is rounded up: a trailer ending at bit 805
  // ends the stream at byte 101.
  UInt64 end = (endBit + 7) / 8;
  st->stream.crc = storedCrc;
  st->stream.byteLength = end - st->stream.byteOffset;
  if (!append(st->hooks, &st->streams, st->stream)) return fail(st, KP_MEM_ERROR);
  st->phase = Phase::kHeader;
  st->pos = end;
  return KP_OK;
}

const ScanRecord *recordAt(const ScanRecord *recs, std::size_t n, UInt64 bit) {
  const ScanRecord *end = recs + n;
  // The binary search relies on records sorted by bit. Only an exact match counts, since a record
  // at another bit is not on the chain; with no records the answer is null.
  const ScanRecord *r =
      std::lower_bound(recs, end, bit, [](const ScanRecord &a, UInt64 b) { return a.bit < b; });
  return r != end && r->bit == bit ? r : nullptr;
}

// The block or trailer at st->pos: from a clean record where one is there
// and fits the stream's digit, else decoded here.
int readUnit(IndexStitch *st, const ScanRecord *r) {
  if (r != nullptr && r->status == kScanClean) {
    if (r->kind == kScanEnd) {
      // All four following bytes spare readHeader a fetch; with fewer, it asks the callback, which
      // can tell the end of the input.
      st->haveHeader = r->nextLen == 4;
      if (st->haveHeader) std::memcpy(st->header, r->next, 4);
      return takeTrailer(st, r->endBit, r->crc);
    }
    // The digit is known only from the header this walk has read, so the capacity test is made
    // here. A record too large for it is dropped, and the decoder below gives the verdict.
    if (r->nblock <= UInt32(blockCapacity(st->digit)))
      return takeBlock(st, r->endBit, r->size, r->crc);
  }
  UnitResult u;
  int rc = unitDecode(st->unit, st->fetch, st->ctx, st->pos, st->digit, &u);
  if (rc != KP_OK) return fail(st, rc);
  return u.end ? takeTrailer(st, u.endBit, u.crc) : takeBlock(st, u.endBit, u.size, u.crc);
}

}  // namespace

int stitchFeed(IndexStitch *st, const ScanRecord *recs, std::size_t n, std::uint64_t ownFrom,
               std::uint64_t ownTo) {
  (void)ownFrom;
  // Each turn handles one header, block or trailer. The loop stops at the first place at or past
  // ownTo, which is left for the next range.
  while (true) {
    int rc = KP_OK;
    switch (st->phase) {
      case Phase::kFailed:
        return st->result;
      case Phase::kEnded:
        return KP_OK;
      case Phase::kHeader:
        // ownTo is a bit and pos is a byte here, hence the factor 8.
        if (8 * st->pos >= ownTo) return KP_OK;
        rc = readHeader(st);
        break;
      case Phase::kUnit:
        if (st->pos >= ownTo) return KP_OK;
        rc = readUnit(st, recordAt(recs, n, st->pos));
        break;
    }
    if (rc != KP_OK) return rc;
  }
}

void stitchSaveCarry(const IndexStitch *st, StitchCarry *carry) {
  *carry = StitchCarry{};
  carry->pos = st->pos;
  carry->dataSize = st->dataSize;
  carry->trailing = st->trailing;
  // Finished records stay behind and only their number travels: a base of 2 and 3 streams ended
  // here give the resumed stitch a base of 5.
  carry->streamBase = st->streamBase + st->streams.n;
  carry->blockBase = st->blockBase + st->blocks.n;
  carry->stream = st->stream;
  carry->combined = st->combined;
  carry->result = st->result;
  carry->phase = std::uint8_t(st->phase);
  carry->digit = std::uint8_t(st->digit);
  carry->haveHeader = st->haveHeader ? 1 : 0;
  std::memcpy(carry->header, st->header, 4);
}

bool stitchCarryFits(const StitchCarry &c, std::uint64_t inputSize) {
  // The phase is checked as a number before it is cast, as a carry may come from outside this
  // process.
  if (c.phase > std::uint8_t(Phase::kFailed) || c.haveHeader > 1) return false;
  auto phase = Phase(c.phase);
  // readHeader subtracts pos from the input size, so a larger pos would wrap.
  if (phase == Phase::kHeader) return c.pos <= inputSize;
  if (phase == Phase::kUnit) return c.pos <= 8 * inputSize && c.digit >= 1 && c.digit <= 9;
  // An ended or failed walk reads nothing further, so its place does not matter.
  return true;
}

IndexStitch *stitchResume(const IndexHooks &hooks, std::uint64_t inputSize, StitchFetch fetch,
                          void *ctx, const StitchCarry &carry) {
  IndexStitch *st = stitchNew(hooks, inputSize, fetch, ctx);
  if (st == nullptr) return nullptr;
  st->pos = carry.pos;
  st->dataSize = carry.dataSize;
  st->trailing = carry.trailing;
  st->streamBase = carry.streamBase;
  st->blockBase = carry.blockBase;
  st->stream = carry.stream;
  st->combined = carry.combined;
  st->result = carry.result;
  st->phase = Phase(carry.phase);
  st->digit = carry.digit;
  st->haveHeader = carry.haveHeader != 0;
  std::memcpy(st->header, carry.header, 4);
  return st;
}

// The array still belongs to the stitch, and a later feed may move it. After a successful
// stitchFinish it is null with a count of 0.
const kp_index_stream *stitchStreams(const IndexStitch *st, std::uint64_t *n) {
  *n = st->streams.n;
  return st->streams.items;
}

const kp_index_block *stitchBlocks(const IndexStitch *st, std::uint64_t *n) {
  *n = st->blocks.n;
  return st->blocks.items;
}

void stitchKeep(IndexStitch *st, const ScanKeep *keep) {
  unitDecoderKeep(st->unit, keep);
}

int stitchFinish(IndexStitch *st, kpIndex **index) {
  *index = nullptr;
  // With no records and the largest possible bound, the feed returns only once the walk has ended
  // or failed.
  int rc = stitchFeed(st, nullptr, 0, stitchPosition(st), ~UInt64(0));
  if (rc != KP_OK) return rc;
  kpIndex *ix = indexAlloc(st->hooks, 0, 0);
  if (ix == nullptr) return fail(st, KP_MEM_ERROR);
  // The walk is over, so the decoder's buffer is free to hold the check spans. Both use it in
  // turn, so the head's checksum is taken before the tail is read.
  unsigned char *buf = unitBuffer(st->unit);
  std::size_t span = checkSpan(st->inputSize);
  long long got = span == 0 ? 0 : st->fetch(st->ctx, 0, buf, span);
  if (got != (long long)span) {
    indexRelease(ix);
    return fail(st, got < 0 ? KP_IO_ERROR : KP_UNEXPECTED_EOF);
  }
  ix->headCheck = spanChecksum(buf, span);
  got = span == 0 ? 0 : st->fetch(st->ctx, st->inputSize - span, buf, span);
  if (got != (long long)span) {
    indexRelease(ix);
    return fail(st, got < 0 ? KP_IO_ERROR : KP_UNEXPECTED_EOF);
  }
  ix->tailCheck = spanChecksum(buf, span);
  ix->streams = st->streams.items;
  ix->nStreams = st->streams.n;
  ix->blocks = st->blocks.items;
  ix->nBlocks = st->blocks.n;
  // The index owns the arrays now; emptying the lists keeps stitchFree from giving them back a
  // second time.
  st->streams = Grown<kp_index_stream>{};
  st->blocks = Grown<kp_index_block>{};
  ix->inputSize = st->inputSize;
  ix->trailingSize = st->trailing;
  ix->dataSize = st->dataSize;
  *index = ix;
  return KP_OK;
}
