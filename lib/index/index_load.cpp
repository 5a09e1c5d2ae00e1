// Loading the saved form of an index. Every count and length read is
// checked against what is left of the form and against the input's size
// before it is used, so a damaged or hostile form is refused, never trusted.
#include <cstring>

#include "index_data.h"
#include "index_form.h"

namespace {

// A cursor over the form without its closing checksum.
struct FormReader {
  const unsigned char *p;
  UInt64 left;
  bool ok = true;

  UInt64 varint() {
    UInt64 v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (left == 0) break;
      unsigned char c = *p++;
      left--;
      if (shift == 63 && c > 1) break;
      v |= UInt64(c & 0x7f) << shift;
      if ((c & 0x80) == 0) return v;
    }
    ok = false;
    return 0;
  }
  UInt32 u32() {
    if (left < 4) {
      ok = false;
      return 0;
    }
    UInt32 v = get32(p);
    p += 4;
    left -= 4;
    return v;
  }
  unsigned char byte() {
    if (left < 1) {
      ok = false;
      return 0;
    }
    left--;
    return *p++;
  }
};

// The largest input whose bit offsets fit with room to spare.
constexpr UInt64 kInputMax = UInt64(1) << 60;
// The fewest bits a block takes: its marker, CRC and the least of its header.
constexpr UInt64 kBlockBitsMin = KP_MAGIC_BITS + 32 + 1;
constexpr UInt64 kTrailerBits = KP_MAGIC_BITS + 32;

bool readStreams(FormReader &r, kpIndex *ix) {
  UInt64 blocksLeft = ix->nBlocks;
  for (UInt64 s = 0; s < ix->nStreams; s++) {
    kp_index_stream &st = ix->streams[s];
    st = kp_index_stream{};
    st.blockCount = r.varint();
    st.crc = r.u32();
    st.level = r.byte();
    if (!r.ok || st.blockCount > blocksLeft || st.level < 1 || st.level > 9) return false;
    st.firstBlock = ix->nBlocks - blocksLeft;
    blocksLeft -= st.blockCount;
  }
  return blocksLeft == 0;
}

// The blocks of stream s, which begins at byte `off`; returns the byte after
// its trailer's padding, or 0 when the form does not hold together.
UInt64 readBlocks(FormReader &r, kpIndex *ix, UInt64 s, UInt64 off) {
  kp_index_stream &st = ix->streams[s];
  const UInt64 limit = 8 * ix->inputSize;
  UInt64 pos = 8 * off + 32;
  UInt32 combined = 0;
  if (pos > limit) return 0;
  for (UInt64 k = st.firstBlock; k < st.firstBlock + st.blockCount; k++) {
    kp_index_block &b = ix->blocks[k];
    b = kp_index_block{};
    b.stream = s;
    b.bitOffset = pos;
    b.bitLength = r.varint();
    b.size = r.varint();
    b.crc = r.u32();
    if (!r.ok || b.bitLength < kBlockBitsMin || b.bitLength > limit - pos) return 0;
    if (b.size == 0 || b.size > maxBlockOutput(st.level)) return 0;
    b.offset = ix->dataSize;
    ix->dataSize += b.size;
    combined = combineCrc(combined, b.crc);
    pos += b.bitLength;
  }
  if (combined != st.crc || kTrailerBits > limit - pos) return 0;
  UInt64 end = (pos + kTrailerBits + 7) / 8;
  st.byteOffset = off;
  st.byteLength = end - off;
  return end;
}

int parse(FormReader &r, kpIndex **out, UInt64 inputSize, UInt32 headCheck, UInt32 tailCheck,
          UInt64 formLen, const IndexHooks &hooks) {
  if (r.byte() != kFormVersion) return KP_DATA_ERROR;
  UInt64 size = r.varint();
  UInt64 nStreams = r.varint();
  UInt64 nBlocks = r.varint();
  UInt32 head = r.u32();
  UInt32 tail = r.u32();
  if (!r.ok || size != inputSize || size >= kInputMax) return KP_DATA_ERROR;
  if (head != headCheck || tail != tailCheck) return KP_DATA_ERROR;
  if (nStreams == 0 || nStreams > formLen / kFormStreamMin || nBlocks > formLen / kFormBlockMin)
    return KP_DATA_ERROR;
  kpIndex *ix = indexAlloc(hooks, nStreams, nBlocks);
  if (ix == nullptr) return KP_MEM_ERROR;
  ix->inputSize = size;
  ix->headCheck = head;
  ix->tailCheck = tail;
  bool ok = readStreams(r, ix);
  UInt64 off = 0;
  for (UInt64 s = 0; ok && s < nStreams; s++) {
    off = readBlocks(r, ix, s, off);
    ok = off != 0;
  }
  if (!ok || r.left != 0) {
    indexRelease(ix);
    return KP_DATA_ERROR;
  }
  ix->trailingSize = size - off;
  *out = ix;
  return KP_OK;
}

}  // namespace

extern "C" KP_API int KP2_kpIndexLoad(KPINDEX **index, const char *form, unsigned long long formLen,
                                      unsigned long long inputSize, const char *head,
                                      const char *tail, const kp_hooks *hooks) {
  if (index == nullptr) return KP_PARAM_ERROR;
  *index = nullptr;
  std::size_t span = checkSpan(inputSize);
  if ((form == nullptr && formLen > 0) || (span > 0 && (head == nullptr || tail == nullptr)))
    return KP_PARAM_ERROR;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(form);
  // A short form that agrees with the magic so far is a truncated index.
  std::size_t magicLen = formLen < 4 ? std::size_t(formLen) : 4;
  if (magicLen > 0 && std::memcmp(p, kFormMagic, magicLen) != 0) return KP_DATA_ERROR_MAGIC;
  if (formLen < kFormFixedBytes + 3) return KP_DATA_ERROR;
  if (get32(p + formLen - 4) != spanChecksum(p, std::size_t(formLen - 4))) return KP_DATA_ERROR;
  UInt32 headCheck = spanChecksum(reinterpret_cast<const unsigned char *>(head), span);
  UInt32 tailCheck = spanChecksum(reinterpret_cast<const unsigned char *>(tail), span);
  FormReader r{p + 4, formLen - 8};
  return parse(r, index, inputSize, headCheck, tailCheck, formLen, resolveHooks(hooks));
}
