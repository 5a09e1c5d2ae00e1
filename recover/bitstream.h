// Bit-level writing and byte-level reading of one open file, most
// significant bit of each byte first. Reads go through a buffer of the
// stream's own rather than a C library call per byte.
#ifndef KP2_RECOVER_BITSTREAM_H
#define KP2_RECOVER_BITSTREAM_H

#include <cstddef>
#include <cstdio>
#include <memory>

#include "recover_types.h"
#include "session.h"

struct BitStream {
  std::FILE *handle = nullptr;
  Int32 buffer = 0;    // write side: bits not yet written
  Int32 buffLive = 0;  // valid bits in buffer
  Char mode = 0;       // 'r' or 'w'

  // Read side only: bytes fetched from handle and not yet taken.
  std::unique_ptr<UChar[]> chunk;
  std::size_t chunkPos = 0;
  std::size_t chunkLen = 0;
  const RecoverSession *session = nullptr;  // for the failure reporters

  BitStream() = default;
  BitStream(BitStream &&other) noexcept;
  BitStream &operator=(BitStream &&other) noexcept;
  BitStream(const BitStream &) = delete;
  BitStream &operator=(const BitStream &) = delete;
  // Closes a stream abandoned by a failure, without reporting.
  ~BitStream();
};

constexpr std::size_t KP_READ_CHUNK = 1 << 16;

BitStream bsOpenReadStream(const RecoverSession &s, std::FILE *stream);
BitStream bsOpenWriteStream(const RecoverSession &s, std::FILE *stream);

// Refills the read buffer; false at end of input, readError on failure.
bool bsRefill(BitStream &bs);

// Takes the next whole byte into c; false at end of input. Both passes read
// bytes and take their bits apart themselves, eight at a time.
inline bool bsGetUChar(BitStream &bs, UChar &c) {
  if (bs.chunkPos == bs.chunkLen && !bsRefill(bs)) return false;
  c = bs.chunk[bs.chunkPos++];
  return true;
}

void bsPutBit(BitStream &bs, int bit);
// The 8 bits of c, most significant first, in one step.
void bsPutUChar(BitStream &bs, UChar c);
void bsPutUInt32(BitStream &bs, UInt32 c);

// Pads and flushes a write stream, then closes the file; failures are reported.
void bsClose(BitStream &bs);

#endif  // KP2_RECOVER_BITSTREAM_H
