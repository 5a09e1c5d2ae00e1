// The segment scan: marker hits in a piece of the input, each block hit
// decoded speculatively at the widest limits to learn where it ends, what
// it decodes to and whether its CRC holds.
#include "segment_scan.h"

#include <algorithm>
#include <climits>

#include "common/diag.h"
#include "common/internal_error.h"
#include "common/types.h"
#include "decompress/block_decoder.h"
#include "decompress/decode_state.h"
#include "format/constants.h"
#include "kplib.h"
#include "parallel/block_job.h"
#include "parallel/marker_scan.h"

namespace {

// Searches a piece for markers and turns each owned hit into a ScanRecord, without knowing whether
// the hit is a real block or chance bits. segmentScan walks the bytes in batches of hits and sends
// a trailer to scanEnd and a block to scanBlock, which decodes it and passes it to scanOutput for
// its size and CRC. The scanner's one DState, diagnostic and scratch buffer are reused from hit to
// hit, so a scanner serves one scan at a time. A refused keeper buffer sets keepRefused, which
// stops the loops.
constexpr unsigned kScratch = 64 * 1024;

}  // namespace

struct SegmentScanner {
  IndexHooks hooks;
  DState *ds;
  char *scratch;
  // Borrowed: segmentScannerFree does not release it, so the keeper must outlive the scans that
  // use it.
  const ScanKeep *keep;
  bool keepRefused;
  KpDiag diag;
  char diagText[96];
};

SegmentScanner *segmentScannerNew(const IndexHooks &hooks) {
  auto *sc = static_cast<SegmentScanner *>(indexTake(hooks, sizeof(SegmentScanner)));
  if (sc == nullptr) return nullptr;
  sc->hooks = hooks;
  sc->keep = nullptr;
  sc->keepRefused = false;
  sc->ds = static_cast<DState *>(indexTake(hooks, sizeof(DState)));
  sc->scratch = static_cast<char *>(indexTake(hooks, kScratch));
  UInt32 *tt = static_cast<UInt32 *>(indexTake(hooks, sizeof(UInt32) * blockCapacity(9)));
  if (sc->ds == nullptr || sc->scratch == nullptr || tt == nullptr) {
    indexGive(hooks, tt);
    // segmentScannerFree reads ds->tt, which has not been set yet, and tt itself was handed back
    // just above.
    if (sc->ds != nullptr) sc->ds->tt = nullptr;
    segmentScannerFree(sc);
    return nullptr;
  }
  sc->ds->tt = tt;
  sc->ds->ll16 = nullptr;
  sc->ds->ll4 = nullptr;
  // The decoder is pointed at a diagnostic inside the scanner, so the scanner must not be moved or
  // copied.
  kpDiagAttach(&sc->diag, sc->diagText, sizeof sc->diagText);
  sc->ds->diag = &sc->diag;
  return sc;
}

void segmentScannerFree(SegmentScanner *sc) {
  if (sc == nullptr) return;
  // Copied out because the hooks live in the memory that the last call gives back.
  IndexHooks h = sc->hooks;
  if (sc->ds != nullptr) indexGive(h, sc->ds->tt);
  indexGive(h, sc->ds);
  indexGive(h, sc->scratch);
  indexGive(h, sc);
}

void segmentScannerKeep(SegmentScanner *sc, const ScanKeep *keep) {
  sc->keep = keep;
}

namespace {

// A trailer: its stored CRC, the 32 bits after the marker.
void scanEnd(const unsigned char *piece, UInt64 pieceBase, std::size_t pieceLen, UInt64 bit,
             ScanRecord *r) {
  // Positions here are relative to the piece. If the CRC starts at bit 51, it stops at 83 and
  // lastByte is 11.
  UInt64 at = bit - 8 * pieceBase + KP_MAGIC_BITS;
  UInt64 stop = at + 32;
  UInt64 lastByte = (stop + 7) / 8;
  r->endBit = bit + KP_MAGIC_BITS + 32;
  if (lastByte > pieceLen) {
    r->status = kScanShort;
    return;
  }
  UInt64 v = 0;
  for (UInt64 i = at / 8; i < lastByte; i++) v = (v << 8) | piece[i];
  // With stop at 83, bytes 6 to 10 are in v; shifting by 88 - 83 = 5 drops the bits after the CRC,
  // and the cast drops the 3 before it.
  r->crc = UInt32(v >> (8 * lastByte - stop));
  r->status = kScanClean;
  // The stitch reads the next stream's header from these without a fetch.
  while (r->nextLen < 4 && lastByte + r->nextLen < pieceLen) {
    r->next[r->nextLen] = piece[lastByte + r->nextLen];
    r->nextLen++;
  }
}

// Runs the output stage to its end, counting and checking the bytes (and
// keeping them when asked; those of a failed block are dropped again).
void scanOutput(SegmentScanner *sc, ScanRecord *r) {
  DState *ds = sc->ds;
  const ScanKeep *keep = sc->keep;
  UInt64 size = 0;
  UInt64 kept = 0;
  bool done = false;
  while (!done) {
    char *dst = keep != nullptr ? keep->room(keep->ctx, kScratch) : sc->scratch;
    if (dst == nullptr) {
      sc->keepRefused = true;
      break;
    }
    unsigned w = 0;
    if (!blockOutput(ds, dst, kScratch, &w)) break;
    size += w;
    if (keep != nullptr) {
      keep->commit(keep->ctx, w);
      kept += w;
    }
    done = blockOutputDone(ds);
  }
  // A block whose output broke off reports size 0, not a partial count.
  r->size = done ? size : 0;
  r->status = done && ~ds->calculatedBlockCRC == ds->storedBlockCRC ? kScanClean : kScanFailed;
  // Removes exactly what this block committed, so the keeper's bytes stay in step with the clean
  // records.
  if (keep != nullptr && r->status != kScanClean) keep->drop(keep->ctx, kept);
}

void scanBlock(SegmentScanner *sc, const unsigned char *piece, UInt64 pieceBase,
               std::size_t pieceLen, UInt64 bit, ScanRecord *r) {
  DState *ds = sc->ds;
  UInt64 rel = bit - 8 * pieceBase;
  UInt64 byte = rel / 8;
  const char *buf = reinterpret_cast<const char *>(piece) + byte;
  UInt64 avail = pieceLen - byte;
  // avail_in is an unsigned int, so a longer remainder is clamped.
  unsigned len = unsigned(std::min<UInt64>(avail, UINT_MAX));
  kp_stream io{};
  kpDiagClear(&sc->diag);
  // The stream's digit is unknown here, hence 9. The last argument is the marker's bit within its
  // first byte.
  blockDecodeAt(ds, &io, 9, 0, 0, buf, len, rel % 8);
  Int32 rc = KP_OK;
  do {
    rc = decompressStep(ds);
  } while (rc == KP_OK && ds->state != ST_EMIT_BLOCK && io.avail_in > 0);
  if (rc != KP_OK) {
    r->status = kScanFailed;
    return;
  }
  // Input ran out before the output stage, so the block is neither accepted nor rejected.
  if (ds->state != ST_EMIT_BLOCK) {
    r->status = kScanShort;
    return;
  }
  UInt64 next = pieceBase + UInt64(reinterpret_cast<const unsigned char *>(io.next_in) - piece);
  r->endBit = blockBitPosition(ds, next);
  r->crc = ds->storedBlockCRC;
  r->nblock = UInt32(ds->save_nblock);
  scanOutput(sc, r);
}

}  // namespace

std::size_t segmentScan(SegmentScanner *sc, const unsigned char *piece, std::uint64_t pieceBase,
                        std::size_t pieceLen, std::uint64_t ownFrom, std::uint64_t ownTo,
                        ScanRecord *out, std::size_t cap, int *internalError) {
  *internalError = 0;
  UInt64 pieceEnd = pieceBase + pieceLen;
  // Rounds down to a whole byte: ownFrom 13 starts the search at bit 8, and hits at bits 8 to 12
  // are skipped below.
  UInt64 from = std::max<UInt64>(ownFrom / 8, pieceBase);
  // A marker starting at the last owned bit runs on past ownTo, so the search goes far enough to
  // see all of it.
  UInt64 to = std::min<UInt64>((ownTo + KP_MAGIC_BITS + 7) / 8, pieceEnd);
  if (from >= to) return 0;
  MarkerScan scan;
  scan.reset(from);
  std::size_t n = 0;
  UInt64 at = from;
  sc->keepRefused = false;
  try {
    while (at < to && n < cap && !sc->keepRefused) {
      MarkerHit hits[32];
      int nHits = 0;
      at += scan.scan(piece + (at - pieceBase), std::size_t(to - at), hits, 32, &nHits);
      for (int i = 0; i < nHits && n < cap && !sc->keepRefused; i++) {
        if (hits[i].bit < ownFrom || hits[i].bit >= ownTo) continue;
        ScanRecord *r = &out[n++];
        *r = ScanRecord{};
        r->bit = hits[i].bit;
        r->kind = hits[i].endOfStream ? kScanEnd : kScanBlock;
        if (hits[i].endOfStream)
          scanEnd(piece, pieceBase, pieceLen, r->bit, r);
        else
          scanBlock(sc, piece, pieceBase, pieceLen, r->bit, r);
      }
    }
  } catch (const KpInternalError &e) {
    *internalError = e.errcode;
  }
  if (sc->keepRefused) *internalError = KP_MEM_ERROR;
  return n;
}
