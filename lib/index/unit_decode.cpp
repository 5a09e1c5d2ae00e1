// One block or trailer decoded serially at a place, fed through a callback.
#include "unit_decode.h"

#include "common/diag.h"
#include "common/internal_error.h"
#include "common/types.h"
#include "decompress/block_decoder.h"
#include "decompress/decode_state.h"
#include "format/constants.h"
#include "kplib.h"
#include "parallel/block_job.h"

namespace {

// Decodes the block or trailer at a given bit, pulling input through the fetch callback one buffer
// at a time. unitDecode clears the result and calls decodeFrom, which steps the decoder and
// refills the buffer until a trailer ends, a block reaches its output stage or an error is met. A
// block then goes through finishBlock, which produces its bytes, checks the CRC and fills in the
// result. The buffers and DState belong to the UnitDecoder and are reused by the next call.
constexpr unsigned kChunk = KP_INDEX_CHECK_SPAN;
constexpr unsigned kScratch = 64 * 1024;

}  // namespace

struct UnitDecoder {
  IndexHooks hooks;
  DState *ds;
  unsigned char *in;
  char *scratch;
  const ScanKeep *keep;
  KpDiag diag;
  char diagText[96];
};

UnitDecoder *unitDecoderNew(const IndexHooks &hooks) {
  auto *u = static_cast<UnitDecoder *>(indexTake(hooks, sizeof(UnitDecoder)));
  if (u == nullptr) return nullptr;
  u->hooks = hooks;
  u->keep = nullptr;
  u->in = static_cast<unsigned char *>(indexTake(hooks, kChunk));
  u->scratch = static_cast<char *>(indexTake(hooks, kScratch));
  u->ds = static_cast<DState *>(indexTake(hooks, sizeof(DState)));
  UInt32 *tt = static_cast<UInt32 *>(indexTake(hooks, sizeof(UInt32) * blockCapacity(9)));
  if (u->in == nullptr || u->scratch == nullptr || u->ds == nullptr || tt == nullptr) {
    indexGive(hooks, tt);
    // unitDecoderFree would otherwise read a tt pointer that was never set.
    if (u->ds != nullptr) u->ds->tt = nullptr;
    unitDecoderFree(u);
    return nullptr;
  }
  u->ds->tt = tt;
  u->ds->ll16 = nullptr;
  u->ds->ll4 = nullptr;
  kpDiagAttach(&u->diag, u->diagText, sizeof u->diagText);
  u->ds->diag = &u->diag;
  return u;
}

void unitDecoderFree(UnitDecoder *u) {
  if (u == nullptr) return;
  IndexHooks h = u->hooks;
  if (u->ds != nullptr) indexGive(h, u->ds->tt);
  indexGive(h, u->ds);
  indexGive(h, u->in);
  indexGive(h, u->scratch);
  indexGive(h, u);
}

void unitDecoderKeep(UnitDecoder *u, const ScanKeep *keep) {
  u->keep = keep;
}

// Whatever a caller puts here is overwritten by the next unitDecode.
unsigned char *unitBuffer(UnitDecoder *u) {
  return u->in;
}

namespace {

// The block's bytes counted (and kept when asked) and its CRC checked, as
// the stream call does.
int finishBlock(UnitDecoder *u, UnitResult *res) {
  DState *ds = u->ds;
  const ScanKeep *keep = u->keep;
  UInt64 size = 0;
  int rc = KP_OK;
  while (true) {
    char *dst = keep != nullptr ? keep->room(keep->ctx, kScratch) : u->scratch;
    if (dst == nullptr) {
      rc = KP_MEM_ERROR;
      break;
    }
    unsigned w = 0;
    if (!blockOutput(ds, dst, kScratch, &w)) {
      rc = KP_DATA_ERROR;
      break;
    }
    if (keep != nullptr) keep->commit(keep->ctx, w);
    size += w;
    if (blockOutputDone(ds)) break;
  }
  // The CRC is compared only once the whole block is out, since it covers all of its bytes.
  if (rc == KP_OK && ~ds->calculatedBlockCRC != ds->storedBlockCRC) rc = KP_DATA_ERROR;
  if (rc != KP_OK) {
    // size equals the sum of the commits, so this takes back the failed block and leaves earlier
    // ones in place.
    if (keep != nullptr) keep->drop(keep->ctx, size);
    return rc;
  }
  res->end = false;
  res->size = size;
  res->crc = ds->storedBlockCRC;
  return KP_OK;
}

int decodeFrom(UnitDecoder *u, StitchFetch fetch, void *ctx, UInt64 bit, int digit,
               UnitResult *res) {
  DState *ds = u->ds;
  kp_stream io{};
  UInt64 byte = bit / 8;
  long long got = fetch(ctx, byte, u->in, kChunk);
  if (got < 0) return KP_IO_ERROR;
  // Bits of the first byte that belong to this unit. Bit 8003 lies in byte 1000 at offset 3, so 5
  // bits are live; they are handed over as partial and reading goes on from the second byte.
  Int32 live = Int32(bit % 8 == 0 ? 0 : 8 - bit % 8);
  // Without a first byte there is nothing to take the live bits from, and got - skip below would
  // wrap. An aligned start with no data is left to the refill in the loop.
  if (live > 0 && got == 0) return KP_UNEXPECTED_EOF;
  UInt32 partial = live > 0 ? u->in[0] : 0;
  unsigned skip = live > 0 ? 1 : 0;
  kpDiagClear(&u->diag);
  blockDecodeReset(ds, &io, digit, 0, 0, partial, live);
  io.next_in = reinterpret_cast<char *>(u->in + skip);
  io.avail_in = unsigned(got) - skip;
  UInt64 cursor = byte + UInt64(got);  // absolute offset after the buffer
  while (true) {
    Int32 rc = reportingInternalErrors([&] { return decompressStep(ds); });
    // cursor - avail_in is the absolute offset of the next unread byte, whichever buffer it came
    // from.
    UInt64 at = blockBitPosition(ds, cursor - io.avail_in);
    if (rc == KP_STREAM_END) {
      res->end = true;
      res->endBit = at;
      res->crc = ds->storedCombinedCRC;
      return KP_OK;
    }
    if (rc != KP_OK) return rc;
    // Tested before the refill, so a block that ends with the last input byte is not taken for a
    // truncated one.
    if (ds->state == ST_EMIT_BLOCK) {
      res->endBit = at;
      return reportingInternalErrors([&] { return finishBlock(u, res); });
    }
    if (io.avail_in > 0) continue;
    // Fetching overwrites the buffer, which is why it waits until avail_in is 0.
    got = fetch(ctx, cursor, u->in, kChunk);
    if (got < 0) return KP_IO_ERROR;
    if (got == 0) return KP_UNEXPECTED_EOF;
    io.next_in = reinterpret_cast<char *>(u->in);
    io.avail_in = unsigned(got);
    cursor += UInt64(got);
  }
}

}  // namespace

int unitDecode(UnitDecoder *u, StitchFetch fetch, void *ctx, UInt64 bit, int digit,
               UnitResult *res) {
  *res = UnitResult{};
  return decodeFrom(u, fetch, ctx, bit, digit, res);
}
