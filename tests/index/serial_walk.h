// What the serial decoder makes of an input, for comparison with the index:
// the streams and blocks as its state shows them while it reads, the
// decompressed bytes, and the verdict of the file decoder's loop over streams.
#ifndef KP2_TESTS_INDEX_SERIAL_WALK_H
#define KP2_TESTS_INDEX_SERIAL_WALK_H

#include <cstdint>
#include <vector>

#include "kplib.h"
#include "support/bytes.h"

namespace itest {

using kp2test::Bytes;

struct Walk {
  int code = KP_OK;  // the stream decoder's verdict, trailing bytes accepted
  std::vector<kp_index_stream> streams;
  std::vector<kp_index_block> blocks;
  Bytes data;
  std::uint64_t trailing = 0;
};

// Decodes stream after stream with one stream record each, stopping after
// every block's parse to note where it ended.
Walk serialWalk(const Bytes &in);

// The code of the file decoder's loop (KP2_kpReadOpen and KP2_kpRead, stream
// after stream, bytes that begin no stream accepted), KP_OK when it passes.
int fileDecoderCode(const Bytes &in);

// The compressed form of data at a digit, one stream.
Bytes compress(const Bytes &data, int digit);

// Builds the index of an input in memory; null on failure, *code set.
KPINDEX *buildIndex(const Bytes &in, int threads, int *code, const kp_hooks *hooks = nullptr);

// Expects the index to hold exactly the walk's streams and blocks.
void expectIndexMatches(const KPINDEX *index, const Walk &walk);

// Expects two indexes to be equal in every record.
void expectSameIndex(const KPINDEX *a, const KPINDEX *b);

}  // namespace itest

#endif  // KP2_TESTS_INDEX_SERIAL_WALK_H
