/*
 * Writes bits to a file through a one-byte buffer and refills the block buffer that byte reads
 * draw from. A write stream holds back its newest one to eight bits, so its output is complete
 * only after bsClose. Failures go to the reporters, which throw, and the destructor then closes a
 * handle still held.
 */
#include "bitstream.h"

#include <stdio.h>

#include <cerrno>
#include <new>
#include <utility>

#include "report.h"

BitStream::BitStream(BitStream &&other) noexcept {
  *this = std::move(other);
}

BitStream &BitStream::operator=(BitStream &&other) noexcept {
  if (this != &other) {
    if (handle) std::fclose(handle);
    handle = std::exchange(other.handle, nullptr);
    buffer = other.buffer;
    buffLive = other.buffLive;
    mode = other.mode;
    chunk = std::move(other.chunk);
    chunkPos = other.chunkPos;
    chunkLen = other.chunkLen;
    session = other.session;
  }
  return *this;
}

BitStream::~BitStream() {
  if (handle) std::fclose(handle);
}

BitStream bsOpenReadStream(const RecoverSession &s, std::FILE *stream) {
  BitStream bs;
  bs.handle = stream;
  bs.mode = 'r';
  bs.session = &s;
  bs.chunk.reset(new (std::nothrow) UChar[KP_READ_CHUNK]);
  // mallocFail throws, and bs, which already owns the file, closes it while unwinding.
  if (!bs.chunk) mallocFail(s, KP_READ_CHUNK);
  return bs;
}

BitStream bsOpenWriteStream(const RecoverSession &s, std::FILE *stream) {
  BitStream bs;
  bs.handle = stream;
  bs.mode = 'w';
  bs.session = &s;
  return bs;
}

bool bsRefill(BitStream &bs) {
  bs.chunkPos = 0;
  bs.chunkLen = std::fread(bs.chunk.get(), 1, KP_READ_CHUNK, bs.handle);
  if (bs.chunkLen > 0) return true;
  // The stream's own error indicator, not errno, tells a failure from the end.
  if (std::ferror(bs.handle)) readError(*bs.session);
  return false;
}

namespace {

void putByte(BitStream &bs, int byte) {
  // Unlocked: the tool is single-threaded and writes a byte at a time.
  if (putc_unlocked(byte, bs.handle) == EOF) writeError(*bs.session);
}

}  // namespace

void bsPutBit(BitStream &bs, int bit) {
  // A full byte is written only when the next bit arrives, so bsClose still has a last byte to put
  // out.
  if (bs.buffLive == 8) {
    putByte(bs, bs.buffer & 0xff);
    bs.buffer = bit & 1;
    bs.buffLive = 1;
  } else {
    bs.buffer = (bs.buffer << 1) | (bit & 1);
    bs.buffLive++;
  }
}

void bsPutUChar(BitStream &bs, UChar c) {
  if (bs.buffLive == 0) {
    bs.buffer = c;
    bs.buffLive = 8;
    return;
  }
  // The oldest 8 of the buffLive + 8 bits leave; as many as before stay.
  Int32 all = (bs.buffer << 8) | c;
  // With 3 bits 101 held and c = 0xff, all is 10111111111; the shift by 3 writes 10111111 and the
  // mask keeps 111.
  putByte(bs, (all >> bs.buffLive) & 0xff);
  bs.buffer = all & ((1 << bs.buffLive) - 1);
}

void bsPutUInt32(BitStream &bs, UInt32 c) {
  for (int i = 31; i >= 0; i--) bsPutBit(bs, static_cast<int>((c >> i) & 1));
}

void bsClose(BitStream &bs) {
  // The handle is cleared first, so the destructor cannot close the file a second time when a
  // reporter throws.
  std::FILE *f = std::exchange(bs.handle, nullptr);
  if (bs.mode == 'w') {
    // A write stream gets its last byte filled with zero bits.
    while (bs.buffLive < 8) {
      bs.buffer <<= 1;
      bs.buffLive++;
    }
    if (std::fputc(bs.buffer & 0xff, f) == EOF || std::fflush(f) == EOF) {
      // fclose may change errno, which writeError turns into the printed reason.
      int saved = errno;
      std::fclose(f);
      errno = saved;
      writeError(*bs.session);
    }
    if (std::fclose(f) == EOF) writeError(*bs.session);
  } else if (std::fclose(f) == EOF) {
    readError(*bs.session);
  }
}
