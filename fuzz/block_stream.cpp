// One block wrapped as a stream; see block_stream.h.
#include "block_stream.h"

#include "format/constants.h"

namespace {

// Bits count from the top of each byte: position 10 is in byte 1, shifted down by 7 - 2 = 5.
int bitAt(const unsigned char *in, std::uint64_t pos) {
  return (in[pos / 8] >> (7 - pos % 8)) & 1;
}

class BitWriter {
 public:
  void put(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--) putBit(int((v >> i) & 1));
  }
  void putBit(int b) {
    // Each new byte starts as zero, so only set bits need storing and an unfinished last byte is
    // already padded with zeros.
    if (live_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() = static_cast<unsigned char>(bytes_.back() | (0x80 >> (live_ % 8)));
    live_++;
  }
  std::vector<unsigned char> take() { return std::move(bytes_); }

 private:
  std::vector<unsigned char> bytes_;
  std::uint64_t live_ = 0;
};

}  // namespace

std::uint32_t storedBlockCrc(const unsigned char *in, std::uint64_t bitOffset) {
  std::uint32_t crc = 0;
  for (int i = 0; i < 32; i++) crc = (crc << 1) | std::uint32_t(bitAt(in, bitOffset + 48 + i));
  return crc;
}

std::vector<unsigned char> oneBlockStream(const unsigned char *in, std::uint64_t bitOffset,
                                          std::uint64_t bitLength, int level) {
  BitWriter w;
  w.put(0x4B5068, 24);
  w.put(std::uint64_t('0' + level), 8);
  // Copied bit by bit, since bitOffset need not fall on a byte boundary.
  for (std::uint64_t p = bitOffset; p < bitOffset + bitLength; p++) w.putBit(bitAt(in, p));
  w.put(KP_EOS_MAGIC, KP_MAGIC_BITS);
  // 80 is the 48-bit marker plus the 32-bit CRC; a shorter block gets 0, so nothing past its end
  // is read.
  w.put(bitLength >= 80 ? storedBlockCrc(in, bitOffset) : 0, 32);
  return w.take();
}
