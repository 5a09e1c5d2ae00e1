// The block writer: move-to-front and zero-run coding, Huffman table
// selection, the bit writer, and the layout of blocks, header and trailer.
#include "compress/block_coder.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "common/diag.h"
#include "common/internal_error.h"
#include "common/types.h"
#include "compress/block_sort.h"
#include "compress/compress_state.h"
#include "format/constants.h"
#include "format/huffman.h"
#include "kplib.h"

namespace {

// ---------------------------------------------------------------- bit writer

inline void bsW(EState *s, Int32 n, UInt32 v) {
  while (s->bsLive >= 8) {
    s->zbits[s->numZ] = UChar(s->bsBuff >> 24);
    s->numZ++;
    s->bsBuff <<= 8;
    s->bsLive -= 8;
  }
  s->bsBuff |= (v << (32 - s->bsLive - n));
  s->bsLive += n;
}

// The bit writer for long runs of codes of up to 24 bits: it stores 32 bits
// at a time and, when done, leaves bsBuff, bsLive and numZ exactly as a run
// of bsW calls would have left them.
class WordWriter {
 public:
  explicit WordWriter(EState *s)
      : s_(s),
        out_(s->zbits + s->numZ),
        bits_(s->bsLive > 0 ? UInt64(s->bsBuff >> (32 - s->bsLive)) : 0),
        live_(s->bsLive) {}

  void put(Int32 n, UInt32 v) {
    if (live_ >= 32) {
      live_ -= 32;
      UInt32 word = UInt32(bits_ >> live_);
      out_[0] = UChar(word >> 24);
      out_[1] = UChar(word >> 16);
      out_[2] = UChar(word >> 8);
      out_[3] = UChar(word);
      out_ += 4;
    }
    bits_ = (bits_ << n) | v;
    live_ += n;
    last_ = n;
  }

  // bsW writes whole bytes out before it adds a code, so the last code and
  // the bits of an unfinished byte before it stay in the buffer.
  void finish() {
    Int32 bytes = last_ < 0 ? live_ / 8 : (live_ - last_) / 8;
    for (Int32 i = 0; i < bytes; i++) {
      live_ -= 8;
      *out_++ = UChar(bits_ >> live_);
    }
    s_->numZ = Int32(out_ - s_->zbits);
    s_->bsLive = live_;
    s_->bsBuff = live_ > 0 ? UInt32(bits_ << (32 - live_)) : 0;
  }

 private:
  EState *s_;
  UChar *out_;
  UInt64 bits_;  // the pending bits, the last written lowest
  Int32 live_;
  Int32 last_ = -1;
};

void bsFinishWrite(EState *s) {
  while (s->bsLive > 0) {
    s->zbits[s->numZ] = UChar(s->bsBuff >> 24);
    s->numZ++;
    s->bsBuff <<= 8;
    s->bsLive -= 8;
  }
}

void bsPutUInt32(EState *s, UInt32 u) {
  bsW(s, 8, (u >> 24) & 0xffL);
  bsW(s, 8, (u >> 16) & 0xffL);
  bsW(s, 8, (u >> 8) & 0xffL);
  bsW(s, 8, u & 0xffL);
}

void bsPutUChar(EState *s, UChar c) {
  bsW(s, 8, UInt32(c));
}

// ---------------------------------------------------------------- move-to-front

void makeMaps_e(EState *s) {
  s->nInUse = 0;
  for (Int32 i = 0; i < 256; i++)
    if (s->inUse[i]) {
      s->unseqToSeq[i] = UChar(s->nInUse);
      s->nInUse++;
    }
}

// Writes a run of r position-0 results as bijective base-2 digits.
inline void writeZeroRun(EState *s, UInt16 *mtfv, Int32 &wr, Int32 r) {
  Int32 m = r - 1;
  while (true) {
    if (m & 1) {
      mtfv[wr++] = KP_RUNB;
      s->mtfFreq[KP_RUNB]++;
    } else {
      mtfv[wr++] = KP_RUNA;
      s->mtfFreq[KP_RUNA]++;
    }
    if (m < 2) break;
    m = (m - 2) / 2;
  }
}

// Finds v among the first sixteen list entries; if there, moves the entries
// before it back by one, puts v first, stores its position in *j and returns
// true. Works on the two little-endian words of the entries.
inline bool moveToFrontWithin16(UChar *yy, UChar v, Int32 *j) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    constexpr UInt64 kOnes = 0x0101010101010101ull;
    constexpr UInt64 kHighs = 0x8080808080808080ull;
    UInt64 lo, hi;
    std::memcpy(&lo, yy, 8);
    std::memcpy(&hi, yy + 8, 8);
    const UInt64 pattern = kOnes * v;
    // The lowest byte flagged is the first equal one (flags above it may be false).
    UInt64 xlo = lo ^ pattern, xhi = hi ^ pattern;
    UInt64 zlo = (xlo - kOnes) & ~xlo & kHighs;
    UInt64 zhi = (xhi - kOnes) & ~xhi & kHighs;
    Int32 p;
    if (zlo != 0)
      p = std::countr_zero(zlo) >> 3;
    else if (zhi != 0)
      p = 8 + (std::countr_zero(zhi) >> 3);
    else
      return false;
    UInt64 keepLo = p >= 7 ? ~UInt64(0) : (UInt64(1) << (8 * (p + 1))) - 1;
    UInt64 keepHi = p < 8 ? 0 : p == 15 ? ~UInt64(0) : (UInt64(1) << (8 * (p - 7))) - 1;
    UInt64 movedLo = (lo << 8) | v;
    UInt64 movedHi = (hi << 8) | (lo >> 56);
    lo = (movedLo & keepLo) | (lo & ~keepLo);
    hi = (movedHi & keepHi) | (hi & ~keepHi);
    std::memcpy(yy, &lo, 8);
    std::memcpy(yy + 8, &hi, 8);
    *j = p;
    return true;
  }
}

}  // namespace

void generateMTFValues(EState *s) {
  // Entries past the values in use are zero, so a whole-word search never
  // reads an undefined byte; the value searched for always comes first.
  UChar yy[256] = {};
  UInt32 *ptr = s->ptr;
  UChar *block = s->block;
  UInt16 *mtfv = s->mtfv;

  makeMaps_e(s);
  Int32 EOB = s->nInUse + 1;

  for (Int32 i = 0; i <= EOB; i++) s->mtfFreq[i] = 0;

  Int32 wr = 0;
  Int32 zPend = 0;
  for (Int32 i = 0; i < s->nInUse; i++) yy[i] = UChar(i);

  for (Int32 i = 0; i < s->nblock; i++) {
    Int32 j = Int32(ptr[i]) - 1;
    if (j < 0) j += s->nblock;
    UChar ll_i = s->unseqToSeq[block[j]];

    if (yy[0] == ll_i) {
      zPend++;
    } else {
      if (zPend > 0) {
        writeZeroRun(s, mtfv, wr, zPend);
        zPend = 0;
      }
      // Most values are found near the front: the first sixteen entries are
      // searched and moved as two words; a far one is located with a byte
      // search and the entries before it move back in one block move.
      if (yy[1] == ll_i) {
        yy[1] = yy[0];
        j = 1;
      } else if (moveToFrontWithin16(yy, ll_i, &j)) {
        // done
      } else {
        const UChar *at =
            static_cast<const UChar *>(std::memchr(yy + 2, ll_i, size_t(s->nInUse - 2)));
        j = Int32(at - yy);
        std::memmove(yy + 1, yy, size_t(j));
      }
      yy[0] = ll_i;
      mtfv[wr] = UInt16(j + 1);
      wr++;
      s->mtfFreq[j + 1]++;
    }
  }

  if (zPend > 0) writeZeroRun(s, mtfv, wr, zPend);

  mtfv[wr] = UInt16(EOB);
  wr++;
  s->mtfFreq[EOB]++;

  s->nMTF = wr;
}

namespace {

// ---------------------------------------------------------------- table selection

constexpr UChar KP_LESSER_ICOST = 0;
constexpr UChar KP_GREATER_ICOST = 15;

Int32 tableCountFor(Int32 nMTF) {
  if (nMTF < 200) return 2;
  if (nMTF < 600) return 3;
  if (nMTF < 1200) return 4;
  if (nMTF < 2400) return 5;
  return 6;
}

// Cuts the symbol range into nGroups initial tables of roughly equal frequency.
void initialPartition(EState *s, Int32 nGroups, Int32 alphaSize) {
  Int32 nPart = nGroups;
  Int32 remF = s->nMTF;
  Int32 gs = 0;
  while (nPart > 0) {
    Int32 tFreq = remF / nPart;
    Int32 ge = gs - 1;
    Int32 aFreq = 0;
    while (aFreq < tFreq && ge < alphaSize - 1) {
      ge++;
      aFreq += s->mtfFreq[ge];
    }

    if (ge > gs && nPart != nGroups && nPart != 1 && ((nGroups - nPart) % 2 == 1)) {
      aFreq -= s->mtfFreq[ge];
      ge--;
    }

    if (s->verbosity >= 3)
      kpDiag(s->diag, "      initial group %d, [%d .. %d], has %d syms (%4.1f%%)\n", nPart, gs, ge,
             aFreq, (100.0 * double(aFreq)) / double(s->nMTF));

    for (Int32 v = 0; v < alphaSize; v++)
      s->len[nPart - 1][v] = (v >= gs && v <= ge) ? KP_LESSER_ICOST : KP_GREATER_ICOST;

    nPart--;
    gs = ge + 1;
    remF -= aFreq;
  }
}

// Cost of the group mtfv[gs..ge] under every table.
inline void groupCosts(const EState *s, Int32 nGroups, Int32 gs, Int32 ge, UInt16 cost[]) {
  const UInt16 *mtfv = s->mtfv;
  if (nGroups == 6 && 50 == ge - gs + 1) {
    // Two tables per 32-bit word: a group's cost never carries out of 16 bits.
    UInt32 cost01 = 0, cost23 = 0, cost45 = 0;
    for (Int32 i = gs; i <= ge; i++) {
      UInt16 icv = mtfv[i];
      cost01 += s->len_pack[icv][0];
      cost23 += s->len_pack[icv][1];
      cost45 += s->len_pack[icv][2];
    }
    cost[0] = UInt16(cost01 & 0xffff);
    cost[1] = UInt16(cost01 >> 16);
    cost[2] = UInt16(cost23 & 0xffff);
    cost[3] = UInt16(cost23 >> 16);
    cost[4] = UInt16(cost45 & 0xffff);
    cost[5] = UInt16(cost45 >> 16);
  } else {
    for (Int32 t = 0; t < nGroups; t++) cost[t] = 0;
    for (Int32 i = gs; i <= ge; i++) {
      UInt16 icv = mtfv[i];
      for (Int32 t = 0; t < nGroups; t++) cost[t] = UInt16(cost[t] + s->len[t][icv]);
    }
  }
}

// Four passes: give every group its cheapest table, then rebuild the tables
// from the symbols of the groups that chose them.
Int32 refineTables(EState *s, Int32 nGroups, Int32 alphaSize) {
  UInt16 cost[KP_MAX_GROUPS];
  Int32 fave[KP_MAX_GROUPS];
  Int32 nSelectors = 0;

  for (Int32 iter = 0; iter < KP_N_ITERS; iter++) {
    for (Int32 t = 0; t < nGroups; t++) fave[t] = 0;
    for (Int32 t = 0; t < nGroups; t++)
      for (Int32 v = 0; v < alphaSize; v++) s->rfreq[t][v] = 0;

    if (nGroups == 6) {
      for (Int32 v = 0; v < alphaSize; v++) {
        s->len_pack[v][0] = (UInt32(s->len[1][v]) << 16) | s->len[0][v];
        s->len_pack[v][1] = (UInt32(s->len[3][v]) << 16) | s->len[2][v];
        s->len_pack[v][2] = (UInt32(s->len[5][v]) << 16) | s->len[4][v];
      }
    }

    nSelectors = 0;
    Int32 totc = 0;
    Int32 gs = 0;
    while (gs < s->nMTF) {
      Int32 ge = gs + KP_G_SIZE - 1;
      if (ge >= s->nMTF) ge = s->nMTF - 1;

      groupCosts(s, nGroups, gs, ge, cost);

      Int32 bc = 999999999;
      Int32 bt = -1;
      for (Int32 t = 0; t < nGroups; t++)
        if (cost[t] < bc) {
          bc = cost[t];
          bt = t;
        }
      totc += bc;
      fave[bt]++;
      s->selector[nSelectors] = UChar(bt);
      nSelectors++;

      Int32 *rf = s->rfreq[bt];
      for (Int32 i = gs; i <= ge; i++) rf[s->mtfv[i]]++;

      gs = ge + 1;
    }

    if (s->verbosity >= 3) {
      kpDiag(s->diag, "      pass %d: size is %d, grp uses are ", iter + 1, totc / 8);
      for (Int32 t = 0; t < nGroups; t++) kpDiag(s->diag, "%d ", fave[t]);
      kpDiag(s->diag, "\n");
    }

    for (Int32 t = 0; t < nGroups; t++)
      hbMakeCodeLengths(&(s->len[t][0]), &(s->rfreq[t][0]), alphaSize, 17);
  }
  return nSelectors;
}

}  // namespace

void sendMTFValues(EState *s) {
  Int32 alphaSize = s->nInUse + 2;

  if (s->verbosity >= 3)
    kpDiag(s->diag, "      %d in block, %d after MTF & 1-2 coding, %d+2 syms in use\n", s->nblock,
           s->nMTF, s->nInUse);

  for (Int32 t = 0; t < KP_MAX_GROUPS; t++)
    for (Int32 v = 0; v < alphaSize; v++) s->len[t][v] = KP_GREATER_ICOST;

  AssertH(s->nMTF > 0, 3001);
  Int32 nGroups = tableCountFor(s->nMTF);

  initialPartition(s, nGroups, alphaSize);
  Int32 nSelectors = refineTables(s, nGroups, alphaSize);

  AssertH(nGroups < 8, 3002);
  AssertH(nSelectors < 32768 && nSelectors <= KP_MAX_SELECTORS, 3003);

  // Move-to-front code the selectors.
  {
    UChar pos[KP_MAX_GROUPS];
    for (Int32 i = 0; i < nGroups; i++) pos[i] = UChar(i);
    for (Int32 i = 0; i < nSelectors; i++) {
      UChar ll_i = s->selector[i];
      Int32 j = 0;
      UChar tmp = pos[j];
      while (ll_i != tmp) {
        j++;
        UChar tmp2 = tmp;
        tmp = pos[j];
        pos[j] = tmp2;
      }
      pos[0] = tmp;
      s->selectorMtf[i] = UChar(j);
    }
  }

  // Assign the canonical codes of every table.
  for (Int32 t = 0; t < nGroups; t++) {
    const auto [minLen, maxLen] = codeLengthRange(s->len[t], alphaSize);
    AssertH(!(maxLen > 17), 3004);
    AssertH(!(minLen < 1), 3005);
    KP2_hbAssignCodes(&(s->code[t][0]), &(s->len[t][0]), minLen, maxLen, alphaSize);
  }

  // The range map and the value maps.
  {
    Bool inUse16[16];
    for (Int32 i = 0; i < 16; i++) {
      inUse16[i] = False;
      for (Int32 j = 0; j < 16; j++)
        if (s->inUse[i * 16 + j]) inUse16[i] = True;
    }

    Int32 nBytes = s->numZ;
    for (Int32 i = 0; i < 16; i++) bsW(s, 1, inUse16[i] ? 1 : 0);

    for (Int32 i = 0; i < 16; i++)
      if (inUse16[i])
        for (Int32 j = 0; j < 16; j++) bsW(s, 1, s->inUse[i * 16 + j] ? 1 : 0);

    if (s->verbosity >= 3) kpDiag(s->diag, "      bytes: mapping %d, ", s->numZ - nBytes);
  }

  // The selectors.
  Int32 nBytes = s->numZ;
  bsW(s, 3, UInt32(nGroups));
  bsW(s, 15, UInt32(nSelectors));
  for (Int32 i = 0; i < nSelectors; i++) {
    for (Int32 j = 0; j < s->selectorMtf[i]; j++) bsW(s, 1, 1);
    bsW(s, 1, 0);
  }
  if (s->verbosity >= 3) kpDiag(s->diag, "selectors %d, ", s->numZ - nBytes);

  // The code lengths, delta coded.
  nBytes = s->numZ;
  for (Int32 t = 0; t < nGroups; t++) {
    Int32 curr = s->len[t][0];
    bsW(s, 5, UInt32(curr));
    for (Int32 i = 0; i < alphaSize; i++) {
      while (curr < s->len[t][i]) {
        bsW(s, 2, 2);
        curr++;
      }
      while (curr > s->len[t][i]) {
        bsW(s, 2, 3);
        curr--;
      }
      bsW(s, 1, 0);
    }
  }
  if (s->verbosity >= 3) kpDiag(s->diag, "code lengths %d, ", s->numZ - nBytes);

  // The symbols.
  nBytes = s->numZ;
  Int32 selCtr = 0;
  Int32 gs = 0;
  WordWriter w(s);
  while (gs < s->nMTF) {
    Int32 ge = gs + KP_G_SIZE - 1;
    if (ge >= s->nMTF) ge = s->nMTF - 1;
    AssertH(s->selector[selCtr] < nGroups, 3006);
    UChar sel = s->selector[selCtr];
    const UChar *sLen = s->len[sel];
    const Int32 *sCode = s->code[sel];
    for (Int32 i = gs; i <= ge; i++) {
      UInt16 v = s->mtfv[i];
      w.put(sLen[v], UInt32(sCode[v]));
    }
    gs = ge + 1;
    selCtr++;
  }
  w.finish();
  AssertH(selCtr == nSelectors, 3007);

  if (s->verbosity >= 3) kpDiag(s->diag, "codes %d\n", s->numZ - nBytes);
}

extern "C" KP_API void KP2_bsInitWrite(EState *s) {
  s->bsLive = 0;
  s->bsBuff = 0;
}

namespace {

// The CRC of the filled block, finished.
void finishBlockCRC(EState *s) {
  s->blockCRC = ~(s->blockCRC);
}

// Writes one sorted block at the writer's current bit position: marker, CRC,
// randomised flag, origin, maps, selectors, code lengths and symbols.
void writeBlock(EState *s) {
  for (int i = 0; i < 6; i++) bsPutUChar(s, magicByte(KP_BLOCK_MAGIC, i));

  bsPutUInt32(s, s->blockCRC);

  // The randomised flag: this compressor never randomises.
  bsW(s, 1, 0);

  bsW(s, 24, UInt32(s->origPtr));
  generateMTFValues(s);
  sendMTFValues(s);
}

}  // namespace

void compressBlock(EState *s, Bool is_last_block) {
  if (s->nblock > 0) {
    finishBlockCRC(s);
    s->combinedCRC = (s->combinedCRC << 1) | (s->combinedCRC >> 31);
    s->combinedCRC ^= s->blockCRC;

    if (s->verbosity >= 2)
      kpDiag(s->diag, "    block %d: crc = 0x%08x, combined CRC = 0x%08x, size = %d\n", s->blockNo,
             s->blockCRC, s->combinedCRC, s->nblock);

    blockSort(s);
  }

  s->zbits = s->block + s->nblock;

  if (s->blockNo == 1) {
    KP2_bsInitWrite(s);
    bsPutUChar(s, KP_HDR_K);
    bsPutUChar(s, KP_HDR_P);
    bsPutUChar(s, KP_HDR_h);
    bsPutUChar(s, UChar(KP_HDR_0 + s->blockSize100k));
  }

  if (s->nblock > 0) writeBlock(s);

  if (is_last_block) {
    for (int i = 0; i < 6; i++) bsPutUChar(s, magicByte(KP_EOS_MAGIC, i));
    bsPutUInt32(s, s->combinedCRC);
    if (s->verbosity >= 2) kpDiag(s->diag, "    final combined CRC = 0x%08x\n   ", s->combinedCRC);
    bsFinishWrite(s);
  }
}

UInt64 compressBlockAlone(EState *s, UChar *out) {
  finishBlockCRC(s);
  blockSort(s);
  s->zbits = out;
  s->numZ = 0;
  KP2_bsInitWrite(s);
  writeBlock(s);
  UInt64 bits = UInt64(s->numZ) * 8 + UInt64(s->bsLive);
  bsFinishWrite(s);
  return bits;
}

extern "C" KP_API void KP2_compressBlock(EState *s, Bool is_last_block) {
  reportingInternalErrors([&] { compressBlock(s, is_last_block); });
}
