// Writing the saved form of an index.
#include <cstring>

#include "index_data.h"
#include "index_form.h"

namespace {

// Counts the bytes when out is null.
UInt64 writeForm(const kpIndex *ix, unsigned char *out) {
  unsigned char tmp[10];
  // n is both the count so far and the place of the next write, so the counting pass and the
  // writing pass run the same steps and agree on the size.
  UInt64 n = 0;
  auto bytes = [&](const unsigned char *p, std::size_t k) {
    if (out != nullptr) std::memcpy(out + n, p, k);
    n += k;
  };
  auto varint = [&](UInt64 v) { bytes(tmp, putVarint(tmp, v)); };
  auto u32 = [&](UInt32 v) {
    put32(tmp, v);
    bytes(tmp, 4);
  };
  bytes(kFormMagic, 4);
  bytes(&kFormVersion, 1);
  varint(ix->inputSize);
  varint(ix->nStreams);
  varint(ix->nBlocks);
  u32(ix->headCheck);
  u32(ix->tailCheck);
  for (UInt64 s = 0; s < ix->nStreams; s++) {
    const kp_index_stream &st = ix->streams[s];
    varint(st.blockCount);
    u32(st.crc);
    unsigned char level = static_cast<unsigned char>(st.level);
    bytes(&level, 1);
  }
  for (UInt64 k = 0; k < ix->nBlocks; k++) {
    const kp_index_block &b = ix->blocks[k];
    // A block's offsets and stream number are not written, only its lengths and CRC, so the order
    // of the blocks is part of the form.
    varint(b.bitLength);
    varint(b.size);
    u32(b.crc);
  }
  // The checksum covers the n bytes before it and is put past them without moving n, hence the 4
  // added to the result.
  if (out != nullptr) put32(out + n, spanChecksum(out, std::size_t(n)));
  return n + 4;
}

}  // namespace

extern "C" KP_API unsigned long long KP2_kpIndexSavedSize(const KPINDEX *index) {
  return index == nullptr ? 0 : writeForm(index, nullptr);
}

extern "C" KP_API int KP2_kpIndexSave(const KPINDEX *index, char *dest,
                                      unsigned long long destLen) {
  if (index == nullptr || dest == nullptr) return KP_PARAM_ERROR;
  // A counting pass first, so a dest that is too small is refused before a byte is written.
  if (destLen < writeForm(index, nullptr)) return KP_PARAM_ERROR;
  writeForm(index, reinterpret_cast<unsigned char *>(dest));
  return KP_OK;
}
