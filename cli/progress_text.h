// The words of the status line, from the counts of one moment.
#ifndef KPAK2_PROGRESS_TEXT_H
#define KPAK2_PROGRESS_TEXT_H

#include <cstddef>

namespace kpak2 {

struct ProgressFacts {
  bool compressing;
  long long plainBytes;       // uncompressed bytes so far
  long long compressedBytes;  // compressed bytes so far, or -1: unknown
  long long inputSize;        // size of the whole input, or -1: unknown
  double seconds;             // since the file was started
};

// Writes e.g. " 42.0%, 12.3 MB in, 3.4 MB out, 45.6 MB/s, 0:03 left" into
// `buf` (always terminated). Parts that are not known are left out; speed
// and time left need a quarter of a second of history.
void formatProgress(char *buf, std::size_t size, const ProgressFacts &facts);

// "512 B", "12.3 kB", "4.5 MB", "1.2 GB" (units of 1000).
void formatBytes(char *buf, std::size_t size, double bytes);

}  // namespace kpak2

#endif  // KPAK2_PROGRESS_TEXT_H
