// The decoders of a range read: one per lane, each lane taking the next block
// of the range until none is left, on workers when there are several.
#ifndef KP_READ_POOL_H
#define KP_READ_POOL_H

#include "index_data.h"

struct ReadPool;

// The blocks [first, last] and the decompressed bytes [lo, hi) they hold,
// the bytes written to dest from lo on.
struct ReadSpan {
  UInt64 first;
  UInt64 last;
  UInt64 lo;
  UInt64 hi;
  char *dest;
};

// Lanes for up to `blocks` blocks of the given digits at most; null when
// memory or a thread is refused. nThreads already resolved (at least 1).
ReadPool *readPoolNew(const IndexHooks &hooks, int nThreads, UInt64 blocks, int digit);
void readPoolFree(ReadPool *pool);

// Decodes the span from src (srcLen bytes of the input from srcBase on,
// holding every block of it). KP_OK or KP_DATA_ERROR.
int readPoolRun(ReadPool *pool, const kpIndex *index, const ReadSpan &span,
                const unsigned char *src, UInt64 srcBase, UInt64 srcLen);

// The span of the decompressed bytes [lo, hi), hi > lo, within the index.
ReadSpan spanOfBytes(const kpIndex *index, UInt64 lo, UInt64 hi, char *dest);

// The highest digit of the streams holding blocks first to last.
int spanDigit(const kpIndex *index, UInt64 first, UInt64 last);

// KP_DATA_ERROR when a stream the span covers whole has a combined CRC that
// its blocks' CRCs do not give.
int checkWholeStreams(const kpIndex *index, const ReadSpan &span);

#endif  // KP_READ_POOL_H
