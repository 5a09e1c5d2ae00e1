// The decode driver of the parallel decompression tests.
#include "decode_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "parallel/marker_scan.h"

namespace ptest {

// Feeds one buffer through a stream window by window and gathers the output; the helpers below
// make inputs, compare two such runs and find block markers. expectSame runs it twice from one
// seed, so the same call number draws the same random numbers in both runs. A failed init skips
// the loop and the end call and leaves the output empty. Standard error is captured from before
// the init until after the end, so diagnostics from either are compared too.
Outcome decode(const Bytes &in, const Options &opt) {
  Outcome o;
  kp_stream s;
  std::memset(&s, 0, sizeof s);
  s.kpalloc = opt.hooks.kpalloc;
  s.kpfree = opt.hooks.kpfree;
  s.opaque = opt.hooks.opaque;
  if (opt.captureStderr) testing::internal::CaptureStderr();
  o.code = KP2_kpDecompressInitMT(&s, opt.verbosity, opt.small, opt.threads);
  if (o.code == KP_OK) {
    std::mt19937 rng(opt.cuts.seed);
    std::vector<char> buf;
    std::size_t pos = 0;
    while (true) {
      std::size_t give = in.size() - pos;
      // The draw may be 0, so a call can come with no input at all: a maxIn of 3 gives 0 to 3
      // bytes, capped by what is left.
      if (opt.cuts.maxIn != 0) give = std::min<std::size_t>(give, rng() % (opt.cuts.maxIn + 1));
      std::size_t room = opt.cuts.maxOut == 0 ? std::size_t(1) << 20 : 1 + rng() % opt.cuts.maxOut;
      buf.assign(room, 0);
      s.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(in.data())) + pos;
      s.avail_in = unsigned(give);
      s.next_out = buf.data();
      s.avail_out = unsigned(room);
      o.code = KP2_kpDecompress(&s);
      o.calls++;
      pos += give - s.avail_in;
      o.out.insert(o.out.end(), buf.begin(), buf.begin() + long(room - s.avail_out));
      if (o.code != KP_OK) break;
      // The contract the file reader relies on: KP_OK means a window ran out.
      if (s.avail_in != 0 && s.avail_out != 0) {
        ADD_FAILURE() << "KP_OK with both windows left";
        break;
      }
      // With all input taken and room to spare, another call has nothing to work on. A full output
      // window does not count, since more bytes may be waiting.
      if (pos == in.size() && s.avail_out > 0) {
        o.truncated = true;
        break;
      }
    }
    o.consumed = (std::uint64_t(s.total_in_hi32) << 32) | s.total_in_lo32;
    EXPECT_EQ(o.consumed, pos);
    EXPECT_EQ((std::uint64_t(s.total_out_hi32) << 32) | s.total_out_lo32, o.out.size());
    EXPECT_EQ(KP2_kpDecompressEnd(&s), KP_OK);
  }
  if (opt.captureStderr) o.err = testing::internal::GetCapturedStderr();
  return o;
}

// The number of calls is not compared, so runs that took more or fewer are still equal.
bool operator==(const Outcome &a, const Outcome &b) {
  // Consumption is part of the contract only at the end of a stream.
  bool consumedSame = a.code != KP_STREAM_END || a.consumed == b.consumed;
  return a.code == b.code && a.truncated == b.truncated && a.out == b.out && consumedSame &&
         a.err == b.err;
}

std::string describe(const Outcome &o) {
  return "code " + std::to_string(o.code) + (o.truncated ? " truncated" : "") + ", " +
         std::to_string(o.out.size()) + " bytes out, " + std::to_string(o.consumed) +
         " consumed, stderr [" + o.err + "]";
}

Bytes compressSerial(const Bytes &in, int digit) {
  kp_stream s;
  std::memset(&s, 0, sizeof s);
  EXPECT_EQ(KP2_kpCompressInit(&s, digit, 0, 0), KP_OK);
  // One call must hold the whole result, so there is slack: 100000 input bytes get 103024, and
  // empty input still gets 1024.
  Bytes out(in.size() + in.size() / 50 + 1024);
  s.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(in.data()));
  s.avail_in = unsigned(in.size());
  s.next_out = reinterpret_cast<char *>(out.data());
  s.avail_out = unsigned(out.size());
  EXPECT_EQ(KP2_kpCompress(&s, KP_FINISH), KP_STREAM_END);
  // The whole stream came out of this one call. (Its count, rather than the
  // room left, keeps g++'s object-size check quiet under the sanitizers.)
  out.resize(s.total_out_lo32);
  KP2_kpCompressEnd(&s);
  return out;
}

void expectSame(const Bytes &in, Options opt, const std::string &what) {
  Options serial = opt;
  serial.threads = 1;
  Outcome want = decode(in, serial);
  Outcome got = decode(in, opt);
  EXPECT_TRUE(got == want) << what << " threads " << opt.threads << " small " << opt.small
                           << "\n  serial:   " << describe(want)
                           << "\n  parallel: " << describe(got);
}

std::vector<std::uint64_t> blockMarkers(const Bytes &stream) {
  MarkerScan scan;
  scan.reset(0);
  std::vector<std::uint64_t> bits;
  std::size_t done = 0;
  while (done < stream.size()) {
    MarkerHit hits[64];
    int n = 0;
    // A call reports at most 64 hits and returns how many bytes it went through; the next one goes
    // on from there with the same scan state.
    done += scan.scan(stream.data() + done, stream.size() - done, hits, 64, &n);
    for (int i = 0; i < n; i++)
      if (!hits[i].endOfStream) bits.push_back(hits[i].bit);
  }
  return bits;
}

std::vector<std::size_t> blockStarts(const Bytes &stream) {
  std::vector<std::size_t> starts;
  // A marker at bit 803 gives byte 100; its position within the byte is dropped.
  for (std::uint64_t bit : blockMarkers(stream)) starts.push_back(std::size_t(bit / 8));
  return starts;
}

}  // namespace ptest
