// The first run-length stage over whole ranges and its pending run.
#include "compress/block_fill.h"

// Resets and drains the pending run and block state that BlockFill copies out of EState and writes
// back.
void initRun(EState *s) {
  // 256 equals no byte value, so the first take starts a run without storing one.
  s->state_in_ch = 256;
  s->state_in_len = 0;
}

bool runIsEmpty(const EState *s) {
  return !(s->state_in_ch < 256 && s->state_in_len > 0);
}

void flushRun(EState *s) {
  if (s->state_in_ch < 256) {
    BlockFill f(s);
    f.storeRun();
    f.storeTo(s);
  }
  initRun(s);
}

void clearBlock(EState *s) {
  s->nblock = 0;
  s->blockCRC = 0xffffffffu;
  for (Int32 i = 0; i < 256; i++) s->inUse[i] = False;
}

void fillWholeBlock(EState *s, const UChar *in, UInt32 n) {
  clearBlock(s);
  initRun(s);
  BlockFill f(s);
  for (UInt32 i = 0; i < n; i++) f.take(in[i]);
  // flushRun reloads from the state, so the locals must be written back first or the bytes taken
  // are lost.
  f.storeTo(s);
  flushRun(s);
}
