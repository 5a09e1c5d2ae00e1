// Finds the 48-bit block and end-of-stream markers at every bit offset of a
// byte sequence fed in pieces. The decompression engine uses the hits as
// guesses of where blocks begin; a hit proves nothing by itself.
#ifndef KP_MARKER_SCAN_H
#define KP_MARKER_SCAN_H

#include <cstddef>
#include <cstdint>

struct MarkerHit {
  std::uint64_t bit;  // absolute bit offset of the marker's first bit
  bool endOfStream;   // the end-of-stream marker, else the block marker
};

class MarkerScan {
 public:
  // Starts before absolute byte `offset`; no marker starting earlier is found.
  void reset(std::uint64_t offset);

  // Scans the next n bytes and stores the markers that end in them into hits
  // (room for maxHits, at least 8), in increasing order. Stops early after
  // the byte in which an end-of-stream marker ends, or when fewer than 8 places
  // are left in hits. Returns the
  // number of bytes scanned; *nHits receives the number of hits.
  std::size_t scan(const unsigned char *p, std::size_t n, MarkerHit *hits, int maxHits, int *nHits);

  // Absolute offset of the next byte to scan.
  std::uint64_t next() const { return next_; }

 private:
  std::uint64_t hist_ = 0;  // the last eight bytes scanned, the latest lowest
  std::uint64_t next_ = 0;
  std::uint64_t validFrom_ = 0;  // first bit the history really holds
};

#endif  // KP_MARKER_SCAN_H
