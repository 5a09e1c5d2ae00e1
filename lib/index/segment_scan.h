// The segment scan: the parallel half of building a block index.
//
// Usage. Cut the input into pieces of bytes; each piece is scanned on its
// own (any thread, process or machine) with a SegmentScanner made once per
// worker. A scan is given the piece's bytes, the absolute offset of its first
// byte, and the range of absolute bit offsets [ownFrom, ownTo) whose marker
// hits it reports; the owned ranges of all pieces are contiguous, start at
// bit 0 and end at 8 * inputSize. The piece should reach a little past ownTo
// (kScanOverlap bytes) so that a block starting near the end can be decoded
// whole; a hit whose block runs past the piece is reported as kShort. The
// records are plain data of a fixed layout and can be shipped as bytes; give
// them, in the order of their ranges, to the stitch (index_stitch.h), which
// walks the chain and decides everything the records leave open.
#ifndef KP_SEGMENT_SCAN_H
#define KP_SEGMENT_SCAN_H

#include <cstddef>
#include <cstdint>

#include "index_data.h"

// What the scan found at one marker hit.
struct ScanRecord {
  std::uint64_t bit;     // absolute bit offset of the marker's first bit
  std::uint64_t endBit;  // where the decoder reads next after the block or trailer
  std::uint64_t size;    // decompressed bytes of a block
  std::uint32_t crc;     // the stored block CRC, or the stored combined CRC
  std::uint32_t nblock;  // a block's length before the output stage
  std::uint8_t kind;     // ScanKind
  std::uint8_t status;   // ScanStatus
  std::uint8_t next[4];  // a trailer: the bytes after its padding (a next header?)
  std::uint8_t nextLen;  // how many of them the piece held
  std::uint8_t reserved;
};
static_assert(sizeof(ScanRecord) == 40, "records travel as bytes");

enum ScanKind : std::uint8_t { kScanBlock = 1, kScanEnd = 2 };

enum ScanStatus : std::uint8_t {
  kScanClean = 0,   // decoded whole and its CRC matched (a trailer: its CRC read)
  kScanFailed = 1,  // not a block the decoder accepts, or its CRC did not match
  kScanShort = 2,   // needs bytes past the piece
};

// Bytes a piece should extend past its owned range: the longest coded block.
constexpr std::uint64_t kScanOverlap = codedBlockBytesMax(blockCapacity(9)) + 16;

// Where a scan (or the stitch's own decodes) hands the bytes each block
// decodes to, so that they need not be decoded again. The decoder writes
// straight into the keeper's memory: room gives space for n more bytes (null
// when memory is refused), commit keeps the first n of them, drop forgets the
// last n bytes kept (those of a block that then failed its checks).
struct ScanKeep {
  void *ctx;
  char *(*room)(void *ctx, std::size_t n);
  void (*commit)(void *ctx, std::size_t n);
  void (*drop)(void *ctx, std::uint64_t n);
};

// A worker's decoder state for speculative block decodes.
struct SegmentScanner;

// Null when memory is refused.
SegmentScanner *segmentScannerNew(const IndexHooks &hooks);
void segmentScannerFree(SegmentScanner *sc);

// From now on the bytes of every block the scanner reports as kScanClean
// are kept by keep, in record order (null: none are kept). Room refused
// ends the scan with KP_MEM_ERROR in *internalError.
void segmentScannerKeep(SegmentScanner *sc, const ScanKeep *keep);

// Scans the piece; at most cap records are stored (beyond that, hits are
// dropped: the stitch decodes what it finds no record for). Returns the number
// stored, in increasing bit order. An internal decoder fault is left in
// *internalError (0 when none) and ends the scan.
std::size_t segmentScan(SegmentScanner *sc, const unsigned char *piece, std::uint64_t pieceBase,
                        std::size_t pieceLen, std::uint64_t ownFrom, std::uint64_t ownTo,
                        ScanRecord *out, std::size_t cap, int *internalError);

// A record array of cap records covers a segment of this many bytes.
inline std::size_t scanRecordCap(std::uint64_t segmentBytes) {
  return std::size_t(segmentBytes / 1024 + 256);
}

#endif  // KP_SEGMENT_SCAN_H
