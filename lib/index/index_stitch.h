// The stitch: the serial half of building a block index.
//
// Usage. Make an IndexStitch with the input's size and a callback that reads
// bytes of the input at any offset. Feed it the segment scan's records
// (segment_scan.h) segment by segment, in order of their owned bit ranges;
// the stitch walks the chain as the file decoder does (stream header, blocks
// where the previous one really ended, trailer, padding, a further stream or
// trailing bytes) and takes a record only where the chain reaches it. Where it
// finds no clean record it decodes that place itself through the callback,
// so its result is always the serial decoder's. stitchDone says when the
// walk has ended (more records are then not needed); stitchFinish walks the
// rest, reads the check spans and hands over the index.
#ifndef KP_INDEX_STITCH_H
#define KP_INDEX_STITCH_H

#include <cstddef>
#include <cstdint>

#include "index_data.h"
#include "segment_scan.h"

// Copies up to len bytes of the input from `offset` into buf. Returns the
// number copied (fewer than len only at the end of the input), or a negative
// number for a read error.
using StitchFetch = long long (*)(void *ctx, std::uint64_t offset, unsigned char *buf,
                                  std::size_t len);

struct IndexStitch;

// Null when memory is refused.
IndexStitch *stitchNew(const IndexHooks &hooks, std::uint64_t inputSize, StitchFetch fetch,
                       void *ctx);
void stitchFree(IndexStitch *st);

// Takes the records of the bit range [ownFrom, ownTo), sorted by bit. The
// ranges fed must follow each other. KP_OK, or the walk's error code (also
// for later calls once the walk has failed). A decoder fault ends the
// process as everywhere in the library.
int stitchFeed(IndexStitch *st, const ScanRecord *recs, std::size_t n, std::uint64_t ownFrom,
               std::uint64_t ownTo);

// Whether the walk has ended, well or not: later records are not needed.
bool stitchDone(const IndexStitch *st);

// The bit the walk has reached: records before it are no longer needed.
std::uint64_t stitchPosition(const IndexStitch *st);

// The walk's state between two ranges, as plain data of a fixed layout: a
// stitch resumed from it (in another process, say) carries on the walk
// where this one stopped, numbering streams and blocks on from it.
struct StitchCarry {
  std::uint64_t pos;
  std::uint64_t dataSize;
  std::uint64_t trailing;
  std::uint64_t streamBase;  // streams and blocks found before
  std::uint64_t blockBase;
  kp_index_stream stream;  // the stream being walked
  std::uint32_t combined;
  std::int32_t result;
  std::uint8_t phase;
  std::uint8_t digit;
  std::uint8_t haveHeader;
  std::uint8_t header[4];
  std::uint8_t reserved;
};
static_assert(sizeof(StitchCarry) == 96, "carries travel as bytes");

void stitchSaveCarry(const IndexStitch *st, StitchCarry *carry);

// Whether carry is a state a walk over an input of this size can be in.
bool stitchCarryFits(const StitchCarry &carry, std::uint64_t inputSize);

// A stitch that goes on from carry, which must fit; null when memory is
// refused.
IndexStitch *stitchResume(const IndexHooks &hooks, std::uint64_t inputSize, StitchFetch fetch,
                          void *ctx, const StitchCarry &carry);

// The streams ended and the blocks taken since this stitch was made (or
// resumed), numbered for the whole input.
const kp_index_stream *stitchStreams(const IndexStitch *st, std::uint64_t *n);
const kp_index_block *stitchBlocks(const IndexStitch *st, std::uint64_t *n);

// From now on the bytes of every block the stitch decodes itself are kept by
// keep (null: none are kept).
void stitchKeep(IndexStitch *st, const ScanKeep *keep);

// Walks whatever is left without records and builds the index. KP_OK with
// *index set, or the error code with *index null.
int stitchFinish(IndexStitch *st, kpIndex **index);

#endif  // KP_INDEX_STITCH_H
