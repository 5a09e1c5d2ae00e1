// Formatting the status line.
#include "progress_text.h"

#include <cstdio>
#include <cstring>

namespace kpak2 {

namespace {

// Builds the status text part by part: each known value is formatted in a small local buffer, then
// appended to the caller's. The appending helpers find the end with strlen, so the buffer must be
// terminated from the start.
constexpr double kMinHistory = 0.25;

// Appends to a terminated buffer, cutting what does not fit.
void append(char *buf, std::size_t size, const char *text) {
  std::size_t len = std::strlen(buf);
  if (len + 1 >= size) return;
  std::snprintf(buf + len, size - len, "%s", text);
}

void appendPart(char *buf, std::size_t size, const char *part) {
  // An empty buffer marks the first part, giving " 42.0%" and then ", 12.3 MB in".
  if (buf[0] != '\0') append(buf, size, ",");
  append(buf, size, " ");
  append(buf, size, part);
}

void formatDuration(char *buf, std::size_t size, double seconds) {
  // Rounds to the nearest second before splitting, so 59.6 gives "1:00", and 3725.4 gives
  // "1:02:05".
  long long s = static_cast<long long>(seconds + 0.5);
  if (s >= 3600) {
    std::snprintf(buf, size, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, size, "%lld:%02lld", s / 60, s % 60);
  }
}

}  // namespace

void formatBytes(char *buf, std::size_t size, double bytes) {
  static const char *const kUnits[] = {"kB", "MB", "GB", "TB", "PB"};
  if (bytes < 1000.0) {
    std::snprintf(buf, size, "%.0f B", bytes);
    return;
  }
  int unit = 0;
  bytes /= 1000.0;
  // From 999.95 on, "%.1f" would print 1000.0, so 999950 bytes become "1.0 MB" instead. The limit
  // of 4 keeps unit inside kUnits.
  while (bytes >= 999.95 && unit < 4) {
    bytes /= 1000.0;
    unit++;
  }
  std::snprintf(buf, size, "%.1f %s", bytes, kUnits[unit]);
}

void formatProgress(char *buf, std::size_t size, const ProgressFacts &f) {
  if (size == 0) return;
  buf[0] = '\0';
  char part[64];
  char num[32];

  // The share of the input read so far: the uncompressed side when
  // compressing, the compressed side otherwise.
  long long done = f.compressing ? f.plainBytes : f.compressedBytes;
  // Requiring a positive size rules out both -1 and a division by zero.
  bool shareKnown = f.inputSize > 0 && done >= 0;
  double share = 0.0;
  if (shareKnown) {
    share = static_cast<double>(done) / static_cast<double>(f.inputSize);
    // Input that grew after its size was taken could pass 100%, and the time left would turn
    // negative.
    if (share > 1.0) share = 1.0;
    std::snprintf(part, sizeof part, "%.1f%%", share * 100.0);
    appendPart(buf, size, part);
  }

  long long in = f.compressing ? f.plainBytes : f.compressedBytes;
  long long out = f.compressing ? f.compressedBytes : f.plainBytes;
  if (in >= 0) {
    formatBytes(num, sizeof num, static_cast<double>(in));
    std::snprintf(part, sizeof part, "%s in", num);
    appendPart(buf, size, part);
  }
  if (out >= 0) {
    formatBytes(num, sizeof num, static_cast<double>(out));
    std::snprintf(part, sizeof part, "%s out", num);
    appendPart(buf, size, part);
  }

  // This also keeps a zero time out of the division below.
  if (f.seconds < kMinHistory) return;
  formatBytes(num, sizeof num, static_cast<double>(f.plainBytes) / f.seconds);
  std::snprintf(part, sizeof part, "%s/s", num);
  appendPart(buf, size, part);
  if (shareKnown && share > 0.0) {
    // Assumes a steady pace: 6 seconds for a share of 0.25 leaves 6 * 0.75 / 0.25 = 18, shown as
    // "0:18 left".
    formatDuration(num, sizeof num, f.seconds * (1.0 - share) / share);
    std::snprintf(part, sizeof part, "%s left", num);
    appendPart(buf, size, part);
  }
}

}  // namespace kpak2
