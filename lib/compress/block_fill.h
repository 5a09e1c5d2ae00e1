// The first run-length stage: input bytes into the block being filled, runs
// of 4 to 255 equal bytes stored as four bytes and a count, with the block CRC
// and the table of byte values in use.
#ifndef KP_BLOCK_FILL_H
#define KP_BLOCK_FILL_H

#include "common/types.h"
#include "compress/compress_state.h"
#include "format/crc.h"

// The block being filled, held in locals while input is taken in: the block
// bytes alias every other byte, so fields read through the state would be
// reloaded after each store.
struct BlockFill {
  UInt32 ch;  // state_in_ch
  Int32 len;  // state_in_len
  Int32 nblock;
  UInt32 crc;  // blockCRC
  UChar *block;
  Bool *inUse;

  explicit BlockFill(EState *s)
      : ch(s->state_in_ch),
        len(s->state_in_len),
        nblock(s->nblock),
        crc(s->blockCRC),
        block(s->block),
        inUse(s->inUse) {}

  void storeTo(EState *s) const {
    s->state_in_ch = ch;
    s->state_in_len = len;
    s->nblock = nblock;
    s->blockCRC = crc;
  }

  // Stores the pending run into the block, updating the block CRC.
  void storeRun() {
    UChar c = UChar(ch);
    for (Int32 i = 0; i < len; i++) crc = crcUpdate(crc, c);
    inUse[ch] = True;
    switch (len) {
      case 1:
        block[nblock++] = c;
        break;
      case 2:
        block[nblock++] = c;
        block[nblock++] = c;
        break;
      case 3:
        block[nblock++] = c;
        block[nblock++] = c;
        block[nblock++] = c;
        break;
      default:
        inUse[len - 4] = True;
        block[nblock++] = c;
        block[nblock++] = c;
        block[nblock++] = c;
        block[nblock++] = c;
        block[nblock++] = UChar(len - 4);
        break;
    }
  }

  // Takes one input byte; a byte that differs from a pending single byte
  // takes the short path.
  void take(UInt32 zchh) {
    if (zchh != ch && len == 1) {
      UChar c = UChar(ch);
      crc = crcUpdate(crc, c);
      inUse[ch] = True;
      block[nblock++] = c;
      ch = zchh;
    } else if (zchh != ch || len == 255) {
      if (ch < 256) storeRun();
      ch = zchh;
      len = 1;
    } else {
      len++;
    }
  }
};

// No run pending.
void initRun(EState *s);
bool runIsEmpty(const EState *s);

// Stores the pending run into the block and leaves none pending.
void flushRun(EState *s);

// Empties the block: no bytes, a fresh CRC, no byte values in use.
void clearBlock(EState *s);

// Fills the block from a fresh state with in[0..n), the pending run flushed
// at the end: the block a stream makes of exactly these bytes.
void fillWholeBlock(EState *s, const UChar *in, UInt32 n);

#endif  // KP_BLOCK_FILL_H
