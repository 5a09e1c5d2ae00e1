// Builds test inputs bit by bit, most significant bit of each byte first, so
// magics can be planted at any bit offset.
#ifndef KP2_TESTS_RECOVER_BIT_BUILDER_H
#define KP2_TESTS_RECOVER_BIT_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

constexpr std::uint64_t kBlockMagic = 0x314159265359ULL;
constexpr std::uint64_t kEosMagic = 0x177245385090ULL;

class BitBuilder {
 public:
  // Appends the low nbits of value, most significant first.
  BitBuilder &put(std::uint64_t value, int nbits) {
    for (int i = nbits - 1; i >= 0; i--) bits_.push_back((value >> i) & 1);
    return *this;
  }
  BitBuilder &putByte(unsigned char c) { return put(c, 8); }
  BitBuilder &blockMagic() { return put(kBlockMagic, 48); }
  BitBuilder &eosMagic() { return put(kEosMagic, 48); }

  // Appends n pseudo-random bits; a fixed seed keeps inputs reproducible.
  BitBuilder &filler(std::size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < n; i++) bits_.push_back(rng() & 1);
    return *this;
  }
  // Appends the bits [from, to] of another builder.
  BitBuilder &copy(const BitBuilder &other, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t p = from; p <= to; p++) bits_.push_back(other.bit(p));
    return *this;
  }
  // Appends zero bits up to the next byte boundary.
  BitBuilder &pad() {
    while (bits_.size() % 8 != 0) bits_.push_back(0);
    return *this;
  }

  std::uint64_t size() const { return bits_.size(); }
  int bit(std::uint64_t pos) const { return bits_.at(pos); }

  // The value of nbits bits from pos on.
  std::uint64_t value(std::uint64_t pos, int nbits) const {
    std::uint64_t v = 0;
    for (int i = 0; i < nbits; i++) v = (v << 1) | bit(pos + i);
    return v;
  }

  // The bits packed into bytes, the last one filled up with zero bits.
  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> out((bits_.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits_.size(); i++) {
      if (bits_[i]) out[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    }
    return out;
  }

 private:
  std::vector<unsigned char> bits_;
};

// What the tool must write for the block whose bits are [start, end] of in:
// stream header for digit '9', block magic, the bits, end-of-stream magic, the
// block's stored CRC as combined CRC, zero bits to the byte boundary.
inline std::vector<unsigned char> expectedOutput(const BitBuilder &in, std::uint64_t start,
                                                 std::uint64_t end) {
  BitBuilder out;
  for (unsigned char c : {0x4B, 0x50, 0x68, 0x39}) out.putByte(c);
  out.blockMagic().copy(in, start, end).eosMagic().put(in.value(start, 32), 32).pad();
  return out.bytes();
}

#endif  // KP2_TESTS_RECOVER_BIT_BUILDER_H
