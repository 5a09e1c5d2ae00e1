// The block-index checks; see index_check.h.
#include "index_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "alloc_ledger.h"
#include "block_stream.h"
#include "check.h"
#include "decode_driver.h"
#include "file_decode.h"
#include "guarded_window.h"
#include "index/index_data.h"
#include "kplib.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The file decoder's output is compared up to this many bytes.
constexpr std::size_t kOutCap = std::size_t(1) << 20;
// Blocks claimed larger than this are not read back.
constexpr std::uint64_t kMaxBlockRead = std::uint64_t(1) << 20;

const char *chars(const unsigned char *p) {
  return reinterpret_cast<const char *>(p);
}

// What building or reading may hold beside the index: the decoding state of
// one stream per thread with its arrays, and the parallel engine's record.
std::size_t decodeMemory(int threads) {
  return std::size_t(threads + 1) * (decompressMemoryLimit(false, 9) + (std::size_t(4) << 20));
}

// What an index of a form of formLen bytes may hold: its counts are bounded
// by the bytes each stream and block takes at least.
std::size_t loadedMemory(std::size_t formLen) {
  return sizeof(kpIndex) + (formLen / 6 + 1) * (sizeof(kp_index_stream) + sizeof(kp_index_block));
}

// Whether every stream and block record of two indexes is the same.
bool sameIndex(const KPINDEX *a, const KPINDEX *b) {
  if (KP2_kpIndexStreamCount(a) != KP2_kpIndexStreamCount(b) ||
      KP2_kpIndexBlockCount(a) != KP2_kpIndexBlockCount(b) ||
      KP2_kpIndexSize(a) != KP2_kpIndexSize(b) ||
      KP2_kpIndexInputSize(a) != KP2_kpIndexInputSize(b) ||
      KP2_kpIndexTrailingSize(a) != KP2_kpIndexTrailingSize(b))
    return false;
  for (unsigned long long i = 0; i < KP2_kpIndexStreamCount(a); i++) {
    kp_index_stream x, y;
    FUZZ_CHECK(KP2_kpIndexStream(a, i, &x) == KP_OK);
    FUZZ_CHECK(KP2_kpIndexStream(b, i, &y) == KP_OK);
    if (x.byteOffset != y.byteOffset || x.byteLength != y.byteLength ||
        x.firstBlock != y.firstBlock || x.blockCount != y.blockCount || x.crc != y.crc ||
        x.level != y.level)
      return false;
  }
  for (unsigned long long i = 0; i < KP2_kpIndexBlockCount(a); i++) {
    kp_index_block x, y;
    FUZZ_CHECK(KP2_kpIndexBlock(a, i, &x) == KP_OK);
    FUZZ_CHECK(KP2_kpIndexBlock(b, i, &y) == KP_OK);
    if (x.stream != y.stream || x.bitOffset != y.bitOffset || x.bitLength != y.bitLength ||
        x.offset != y.offset || x.size != y.size || x.crc != y.crc)
      return false;
  }
  return true;
}

// The records hold together: blocks follow one another in the data and in
// their streams, inside the input.
void checkShape(const KPINDEX *ix, std::uint64_t inputSize) {
  FUZZ_CHECK(KP2_kpIndexInputSize(ix) == inputSize);
  std::uint64_t block = 0, data = 0, byte = 0;
  for (unsigned long long s = 0; s < KP2_kpIndexStreamCount(ix); s++) {
    kp_index_stream st;
    FUZZ_CHECK(KP2_kpIndexStream(ix, s, &st) == KP_OK);
    FUZZ_CHECK(st.byteOffset == byte && st.firstBlock == block);
    FUZZ_CHECK(st.level >= 1 && st.level <= 9);
    FUZZ_CHECK(st.byteLength <= inputSize - byte);
    for (unsigned long long k = 0; k < st.blockCount; k++, block++) {
      kp_index_block b;
      FUZZ_CHECK(KP2_kpIndexBlock(ix, block, &b) == KP_OK);
      FUZZ_CHECK(b.stream == s && b.offset == data && b.size > 0);
      FUZZ_CHECK(b.bitOffset >= 8 * st.byteOffset && b.bitLength <= 8 * inputSize - b.bitOffset);
      FUZZ_CHECK(KP2_kpIndexFindBlock(ix, b.offset) == block);
      data += b.size;
    }
    byte += st.byteLength;
  }
  FUZZ_CHECK(block == KP2_kpIndexBlockCount(ix));
  FUZZ_CHECK(data == KP2_kpIndexSize(ix));
  FUZZ_CHECK(KP2_kpIndexTrailingSize(ix) == inputSize - byte);
  kp_index_block past;
  FUZZ_CHECK(KP2_kpIndexBlock(ix, block, &past) == KP_PARAM_ERROR);
  FUZZ_CHECK(KP2_kpIndexFindBlock(ix, data) == block);
}

// Saves the index and loads the form back against the same input.
void checkFormRoundTrip(const KPINDEX *ix, const unsigned char *file, std::size_t size,
                        AllocLedger &ledger) {
  unsigned long long formLen = KP2_kpIndexSavedSize(ix);
  FUZZ_CHECK(formLen > 0);
  Bytes form(formLen);
  FUZZ_CHECK(KP2_kpIndexSave(ix, reinterpret_cast<char *>(form.data()), formLen) == KP_OK);
  FUZZ_CHECK(KP2_kpIndexSave(ix, reinterpret_cast<char *>(form.data()), formLen - 1) ==
             KP_PARAM_ERROR);
  std::size_t span = std::min<std::size_t>(size, KP_INDEX_CHECK_SPAN);
  kp_hooks hooks;
  ledger.install(hooks);
  KPINDEX *back = nullptr;
  FUZZ_CHECK(KP2_kpIndexLoad(&back, chars(form.data()), formLen, size, chars(file),
                             chars(file + size - span), &hooks) == KP_OK);
  FUZZ_CHECK(sameIndex(ix, back));
  KP2_kpIndexFree(back);
}

// Where the head and tail checksums lie in a form: after the magic, the
// version and three variable-length integers; 0 when the form is too short.
std::size_t spanChecksAt(const unsigned char *form, std::size_t len) {
  std::size_t at = 5;
  for (int n = 0; n < 3; n++) {
    while (at < len && (form[at] & 0x80) != 0) at++;
    if (at >= len) return 0;
    at++;
  }
  return at + 8 + 4 <= len ? at : 0;
}

void putLe32(unsigned char *p, std::uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

void checkIndexRead(const unsigned char *data, std::size_t size) {
  unsigned char control[kIndexReadControlBytes] = {0, 0};
  std::size_t nControl = std::min(size, kIndexReadControlBytes);
  for (std::size_t i = 0; i < nControl; i++) control[i] = data[i];
  const unsigned char *file = data + nControl;
  std::size_t fileSize = size - nControl;
  int threads = 1 + control[0] % 4;

  FileDecode expected = decodeFile(file, fileSize, kOutCap);

  AllocLedger ledger(decodeMemory(threads) + 64 * fileSize + 4096);
  kp_hooks hooks;
  ledger.install(hooks);
  KPINDEX *ix = nullptr;
  int code = KP2_kpIndexBuild(&ix, chars(file), fileSize, threads, &hooks);
  if (!expected.capped) FUZZ_CHECK(code == expected.code);
  if (code != KP_OK) {
    FUZZ_CHECK(ix == nullptr);
    FUZZ_CHECK(ledger.held() == 0);
    return;
  }
  FUZZ_CHECK(ix != nullptr);
  checkShape(ix, fileSize);
  std::uint64_t total = KP2_kpIndexSize(ix);
  if (!expected.capped) FUZZ_CHECK(total == expected.out.size());

  // Ranges from the seed, within what the file decoder gave: one from the
  // start, one to the end of what is known, two anywhere.
  std::uint64_t known = std::min<std::uint64_t>(total, expected.out.size());
  std::uint32_t state = 0x9E3779B9u ^ (std::uint32_t(control[1]) * 2654435761u);
  auto next = [&state](std::uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return bound == 0 ? 0 : state % (bound + 1);
  };
  static GuardedWindow window;
  for (int k = 0; k < 4; k++) {
    std::uint64_t off = k == 0 ? 0 : next(known);
    std::uint64_t len = k == 1 ? known - off : next(known - off);
    char *dest = window.open(len);
    int r = KP2_kpIndexRead(ix, chars(file), 0, fileSize, off, len, dest, threads);
    FUZZ_CHECK(r == KP_OK);
    FUZZ_CHECK(len == 0 || std::memcmp(dest, expected.out.data() + off, len) == 0);
  }
  // The block holding a byte of the data, read from just the bytes that hold
  // its bits, with their offset in the input.
  if (known > 0) {
    unsigned long long i = KP2_kpIndexFindBlock(ix, next(known - 1));
    kp_index_block b;
    FUZZ_CHECK(KP2_kpIndexBlock(ix, i, &b) == KP_OK);
    std::uint64_t lo = b.bitOffset / 8, hi = (b.bitOffset + b.bitLength + 7) / 8;
    char *dest = window.open(b.size);
    FUZZ_CHECK(KP2_kpIndexReadBlocks(ix, chars(file + lo), lo, hi - lo, i, 1, dest, b.size,
                                     threads) == KP_OK);
    std::uint64_t same = std::min<std::uint64_t>(b.size, known - b.offset);
    FUZZ_CHECK(std::memcmp(dest, expected.out.data() + b.offset, same) == 0);
    // A piece a byte short of the block does not hold it.
    if (hi - lo > 1)
      FUZZ_CHECK(KP2_kpIndexReadBlocks(ix, chars(file + lo), lo, hi - lo - 1, i, 1, dest, b.size,
                                       threads) == KP_PARAM_ERROR);
  }
  window.close();
  // One byte past the end is outside the index.
  char spare[2];
  FUZZ_CHECK(KP2_kpIndexRead(ix, chars(file), 0, fileSize, total, 1, spare, 1) == KP_PARAM_ERROR);

  checkFormRoundTrip(ix, file, fileSize, ledger);
  KP2_kpIndexFree(ix);
  FUZZ_CHECK(ledger.held() == 0);
}

void checkIndexLoad(const unsigned char *data, std::size_t size) {
  unsigned char control[kIndexLoadControlBytes] = {0, 0, 0};
  std::size_t nControl = std::min(size, kIndexLoadControlBytes);
  for (std::size_t i = 0; i < nControl; i++) control[i] = data[i];
  std::size_t formLen = std::size_t(control[0]) | std::size_t(control[1]) << 8;
  formLen = std::min(formLen, size - nControl);
  const unsigned char *form = data + nControl;
  const unsigned char *file = form + formLen;
  std::size_t fileSize = size - nControl - formLen;
  std::size_t span = std::min<std::size_t>(fileSize, KP_INDEX_CHECK_SPAN);

  std::size_t loadLimit = loadedMemory(formLen);
  AllocLedger ledger(loadLimit + decodeMemory(1));
  kp_hooks hooks;
  ledger.install(hooks);
  KPINDEX *ix = nullptr;
  // An exact copy of the form, so that a read past its end is caught.
  static GuardedWindow formWindow;
  char *formCopy = formWindow.open(formLen);
  unsigned char *bytes = reinterpret_cast<unsigned char *>(formCopy);
  if (formLen > 0) std::memcpy(bytes, form, formLen);
  if (control[2] & 2) {
    std::size_t at = spanChecksAt(bytes, formLen);
    if (at > 0) {
      putLe32(bytes + at, spanChecksum(file, span));
      putLe32(bytes + at + 4, spanChecksum(file + fileSize - span, span));
    }
  }
  if ((control[2] & 1) && formLen >= 4)
    putLe32(bytes + formLen - 4, spanChecksum(bytes, formLen - 4));
  int code = KP2_kpIndexLoad(&ix, formCopy, formLen, fileSize, chars(file),
                             chars(file + fileSize - span), &hooks);
  formWindow.close();
  if (code != KP_OK) {
    FUZZ_CHECK(code == KP_DATA_ERROR || code == KP_DATA_ERROR_MAGIC);
    FUZZ_CHECK(ix == nullptr);
    FUZZ_CHECK(ledger.held() == 0);
    return;
  }
  FUZZ_CHECK(ix != nullptr);
  FUZZ_CHECK(ledger.held() <= loadLimit);
  checkShape(ix, fileSize);

  // The index the input itself gives, when it has one: a form equal to it
  // reads every block back as the file decoder reads the data.
  KPINDEX *built = nullptr;
  bool genuine =
      KP2_kpIndexBuild(&built, chars(file), fileSize, 1, &hooks) == KP_OK && sameIndex(ix, built);
  KP2_kpIndexFree(built);
  FileDecode expected;
  if (genuine) expected = decodeFile(file, fileSize, kOutCap);

  // Every block read gives the bytes the serial decoder gives for the block
  // on its own, or fails when that decoding fails or disagrees with the
  // form's size or CRC.
  static GuardedWindow window;
  unsigned long long blocks = std::min<unsigned long long>(KP2_kpIndexBlockCount(ix), 64);
  for (unsigned long long i = 0; i < blocks; i++) {
    kp_index_block b;
    kp_index_stream st;
    FUZZ_CHECK(KP2_kpIndexBlock(ix, i, &b) == KP_OK);
    FUZZ_CHECK(KP2_kpIndexStream(ix, b.stream, &st) == KP_OK);
    if (b.size > kMaxBlockRead) continue;
    char *dest = window.open(b.size);
    int r = KP2_kpIndexReadBlocks(ix, chars(file), 0, fileSize, i, 1, dest, b.size, 1);
    FUZZ_CHECK(r == KP_OK || r == KP_DATA_ERROR);
    Bytes alone = oneBlockStream(file, b.bitOffset, b.bitLength, st.level);
    DecodeOptions opt;
    opt.outCap = kMaxBlockRead + 1;
    DecodeOutcome o = runDecode(alone.data(), alone.size(), opt);
    bool agrees = o.stop == DecodeStop::kEnd && o.out.size() == b.size &&
                  storedBlockCrc(file, b.bitOffset) == b.crc;
    FUZZ_CHECK((r == KP_OK) == agrees);
    if (r == KP_OK) FUZZ_CHECK(std::memcmp(dest, o.out.data(), b.size) == 0);
    if (genuine) {
      FUZZ_CHECK(r == KP_OK);
      if (b.offset + b.size <= expected.out.size())
        FUZZ_CHECK(std::memcmp(dest, expected.out.data() + b.offset, b.size) == 0);
    }
  }
  window.close();
  KP2_kpIndexFree(ix);
  FUZZ_CHECK(ledger.held() == 0);
}
