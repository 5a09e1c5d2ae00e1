#include "boundaries.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "report.h"
#include "scan_window.h"

namespace {

std::unique_ptr<MaybeUInt64[]> allocTable(const RecoverSession &s) {
  std::unique_ptr<MaybeUInt64[]> table(new (std::nothrow) MaybeUInt64[KP_MAX_HANDLED_BLOCKS]());
  if (!table) mallocFail(s, KP_MAX_HANDLED_BLOCKS * sizeof(MaybeUInt64));
  return table;
}

void recordCandidate(const RecoverSession &s, BlockTables &t) {
  MaybeUInt64 start = t.bStart[t.currBlock];
  MaybeUInt64 end = t.bEnd[t.currBlock];
  std::fprintf(s.log, "   block %d runs from %" PRIu64 " to %" PRIu64 "\n",
               static_cast<int>(t.rbCtr + 1), start, end);
  t.rbStart[t.rbCtr] = start;
  t.rbEnd[t.rbCtr] = end;
  t.rbCtr++;
}

// A magic's last bit was just read: close the current candidate before the
// magic's first bit and open the next one after its last.
void onMagic(const RecoverSession &s, BlockTables &t, MaybeUInt64 bitsRead) {
  Int32 cb = t.currBlock;
  t.bEnd[cb] = bitsRead > 49 ? bitsRead - 49 : 0;
  if (cb > 0 && t.bEnd[cb] >= t.bStart[cb] + KP_MIN_BLOCK_SPAN) recordCandidate(s, t);
  if (cb + 1 >= KP_MAX_HANDLED_BLOCKS) tooManyBlocks(s, KP_MAX_HANDLED_BLOCKS);
  t.currBlock = cb + 1;
  t.bStart[t.currBlock] = bitsRead;
}

// The stretch after the last magic is only reported, never recorded.
void onEndOfInput(const RecoverSession &s, BlockTables &t, MaybeUInt64 bitsRead) {
  Int32 cb = t.currBlock;
  if (bitsRead - t.bStart[cb] < 40) return;
  t.bEnd[cb] = bitsRead - 1;
  if (cb > 0) {
    std::fprintf(s.log, "   block %d runs from %" PRIu64 " to %" PRIu64 " (incomplete)\n",
                 static_cast<int>(cb), t.bStart[cb], t.bEnd[cb]);
  }
}

// The values the byte four places before the newest takes when a magic ends
// at one of the newest byte's bits (its bits 32 to 39 then lie inside the
// magic whatever the bit offset). Any other value rules out all eight windows.
constexpr std::array<bool, 256> kMagicInnerByte = [] {
  std::array<bool, 256> table{};
  for (int k = 0; k < 8; k++) {
    table[(KP_BLOCK_MAGIC >> (32 - k)) & 0xff] = true;
    table[(KP_EOS_MAGIC >> (32 - k)) & 0xff] = true;
  }
  return table;
}();

}  // namespace

BlockTables allocBlockTables(const RecoverSession &s) {
  BlockTables t;
  t.bStart = allocTable(s);
  t.bEnd = allocTable(s);
  t.rbStart = allocTable(s);
  t.rbEnd = allocTable(s);
  return t;
}

void findBlockBoundaries(const RecoverSession &s, BitStream &bs, BlockTables &t) {
  MaybeUInt64 bitsRead = 0;
  ScanWindow w;
  t.currBlock = 0;
  t.rbCtr = 0;
  t.bStart[0] = 0;
  // A byte at a time: the windows ending at its eight bits are compared only
  // when the inner byte allows a magic, oldest first so that boundaries come
  // in order.
  UChar byte;
  while (bsGetUChar(bs, byte)) {
    std::uint64_t next = (w.buff << 8) | byte;
    if (kMagicInnerByte[(next >> 32) & 0xff]) [[unlikely]] {
      for (int k = 7; k >= 0; k--) {
        if (atMagic(ScanWindow{next >> k})) onMagic(s, t, bitsRead + 8 - k);
      }
    }
    w.buff = next;
    bitsRead += 8;
  }
  // The read that meets the end of input is counted too.
  bitsRead++;
  onEndOfInput(s, t, bitsRead);
  bsClose(bs);
}
