// The saved form of an index (docs/library.md gives the layout): its
// constants and the little-endian and variable-length integers it is made of.
#ifndef KP_INDEX_FORM_H
#define KP_INDEX_FORM_H

#include <cstddef>
#include <cstdint>

constexpr unsigned char kFormMagic[4] = {'K', 'P', 'i', 'x'};
constexpr unsigned char kFormVersion = 1;
// Magic, version, the two check-span checksums and the form's own checksum.
constexpr std::size_t kFormFixedBytes = 4 + 1 + 8 + 4;
// The fewest bytes a stream and a block take: their counts and CRCs.
constexpr std::size_t kFormStreamMin = 1 + 4 + 1;
constexpr std::size_t kFormBlockMin = 1 + 1 + 4;

// Writes v in 7-bit groups, lowest first; returns the bytes written (at most 10).
inline std::size_t putVarint(unsigned char *p, std::uint64_t v) {
  std::size_t n = 0;
  while (v >= 0x80) {
    p[n++] = static_cast<unsigned char>(v | 0x80);
    v >>= 7;
  }
  p[n++] = static_cast<unsigned char>(v);
  return n;
}

inline std::size_t varintSize(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    n++;
  }
  return n;
}

inline void put32(unsigned char *p, std::uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline std::uint32_t get32(const unsigned char *p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

#endif  // KP_INDEX_FORM_H
