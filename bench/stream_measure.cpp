/*
 * Checks and times the codec on one buffer. The reference stream is made first, in the calling
 * process; each measurement then runs in a child, so its resident-set peak is not mixed with that
 * of the other direction. A child fills its buffers, notes the base memory, does one warm-up and
 * the timed runs, and compares every result before going on. The first failure ends the child's
 * work and comes back in the Measurement.
 */
#include "stream_measure.h"

#include <cstdio>
#include <cstring>

#include "child_run.h"
#include "stats.h"
#include "stream_codec.h"

namespace kpbench {

namespace {

// Room for the compressed form of n bytes: far more than any expansion the
// format allows for blocks of incompressible data.
std::size_t compressedRoom(std::size_t n) {
  // For 1000000 bytes this gives 1024096; the constant leaves room for headers when n is tiny or
  // 0.
  return n + n / 50 + 4096;
}

// Status 0 is passed for failures found here rather than reported by the library. A message that
// is too long is cut to fit.
void fail(Measurement *m, const char *what, int code) {
  m->ok = false;
  std::snprintf(m->message, sizeof m->message, "%s (status %d)", what, code);
}

// Pre-faults the pages so the timed runs do not pay for them.
std::vector<char> touchedBuffer(std::size_t n) {
  std::vector<char> b(n);
  // An empty vector may have a null data pointer, which memset must not be given.
  if (n > 0) std::memset(b.data(), 0x55, n);
  return b;
}

// Setting all bytes to zero is allowed because Measurement is plain data. It starts as ok, so a
// run has to fail explicitly.
void clear(Measurement *m) {
  std::memset(m, 0, sizeof *m);
  m->ok = true;
}

}  // namespace

bool referenceCompress(const std::vector<char> &data, const RunSettings &settings,
                       std::vector<char> *compressed, std::string *error) {
  compressed->assign(compressedRoom(data.size()), 0);
  AllocCounter mem;
  std::size_t written = 0;
  int r = compressBuffer(data.data(), data.size(), settings.blockSize100k, settings.workFactor,
                         settings.window, Buffer{compressed->data(), compressed->size()}, &written,
                         &mem);
  if (r != KP_OK) {
    *error = "compression failed with status " + std::to_string(r);
    return false;
  }
  // Checked after the codec has ended the stream, when every counted allocation should have been
  // returned.
  if (mem.current != 0) {
    *error = "compression did not give back all its memory";
    return false;
  }
  compressed->resize(written);
  return true;
}

Measurement measureCompression(const std::vector<char> &data, const std::vector<char> &reference,
                               const RunSettings &settings) {
  Measurement m;
  std::string error;
  bool ran = runInChild<Measurement>(
      [&](Measurement *out) {
        clear(out);
        std::vector<char> buf = touchedBuffer(compressedRoom(data.size()));
        // The peak never falls, so it must be read after the buffers are touched; otherwise their
        // pages would count as growth.
        out->rssBaseKiB = maxRssKiB();
        // Run -1 is the warm-up: it is checked like the others but its time is dropped. With runs
        // at 5 the loop goes from -1 to 4 and fills seconds[0] to seconds[4].
        for (int run = -1; run < settings.runs; run++) {
          AllocCounter mem;
          std::size_t written = 0;
          // Wipes the previous run's correct bytes, which could otherwise hide output that was
          // never written. It stays outside the timed span.
          std::memset(buf.data(), 0x55, buf.size());
          double t0 = nowSeconds();
          int r =
              compressBuffer(data.data(), data.size(), settings.blockSize100k, settings.workFactor,
                             settings.window, Buffer{buf.data(), buf.size()}, &written, &mem);
          double t1 = nowSeconds();
          if (r != KP_OK) return fail(out, "compression failed", r);
          if (written != reference.size() ||
              std::memcmp(buf.data(), reference.data(), written) != 0)
            return fail(out, "compressed bytes differ from the reference run", 0);
          if (mem.current != 0) return fail(out, "compression leaked library memory", 0);
          // The peak is the largest over all runs, warm-up included, while the request count is
          // that of the last run.
          if (mem.peak > out->libPeakBytes) out->libPeakBytes = mem.peak;
          out->libRequests = mem.requests;
          if (run >= 0) out->seconds[out->runs++] = t1 - t0;
        }
        out->rssPeakKiB = maxRssKiB();
      },
      &m, &error);
  if (!ran) {
    // Without a finished child nothing in m can be relied on, so it is reset before the error text
    // goes in.
    clear(&m);
    m.ok = false;
    std::snprintf(m.message, sizeof m.message, "%s", error.c_str());
  }
  return m;
}

Measurement measureDecompression(const std::vector<char> &data, const std::vector<char> &compressed,
                                 int small, const RunSettings &settings) {
  Measurement m;
  std::string error;
  bool ran = runInChild<Measurement>(
      [&](Measurement *out) {
        clear(out);
        // One byte more than expected, so that an overlong result is seen.
        std::vector<char> buf = touchedBuffer(data.size() + 1);
        out->rssBaseKiB = maxRssKiB();
        for (int run = -1; run < settings.runs; run++) {
          AllocCounter mem;
          std::size_t written = 0;
          std::memset(buf.data(), 0x55, buf.size());
          double t0 = nowSeconds();
          int r = decompressBuffer(compressed.data(), compressed.size(), small, settings.window,
                                   Buffer{buf.data(), buf.size()}, &written, &mem);
          double t1 = nowSeconds();
          if (r != KP_OK) return fail(out, "decompression failed", r);
          // The length is compared first, so memcmp stays within data; for an empty result it is
          // skipped, as the pointers may be null.
          if (written != data.size() ||
              (written > 0 && std::memcmp(buf.data(), data.data(), written) != 0))
            return fail(out, "decompressed bytes differ from the input", 0);
          if (mem.current != 0) return fail(out, "decompression leaked library memory", 0);
          if (mem.peak > out->libPeakBytes) out->libPeakBytes = mem.peak;
          out->libRequests = mem.requests;
          if (run >= 0) out->seconds[out->runs++] = t1 - t0;
        }
        out->rssPeakKiB = maxRssKiB();
      },
      &m, &error);
  if (!ran) {
    clear(&m);
    m.ok = false;
    std::snprintf(m.message, sizeof m.message, "%s", error.c_str());
  }
  return m;
}

}  // namespace kpbench
