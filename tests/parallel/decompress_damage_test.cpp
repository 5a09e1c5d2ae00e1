// Damaged input: truncations and flipped bits at many points must give the
// serial decoder's code, the same bytes before it and the same diagnostics.
#include <gtest/gtest.h>

#include "decode_runner.h"

namespace ptest {
namespace {

// Several blocks at digit 1, with a block of long runs in the middle.
const Bytes &sample() {
  static const Bytes s = [] {
    Bytes text = textBytes(230000, 21);
    text.insert(text.begin() + 120000, 150000, 'r');
    return compressSerial(text, 1);
  }();
  return s;
}

// Offsets spread over the whole stream plus its first and last bytes.
std::vector<std::size_t> points(std::size_t size, std::size_t n) {
  std::vector<std::size_t> p = {0, 1, 2, 3, 4, 5, 9, 10};
  for (std::size_t i = 1; i <= n; i++) p.push_back(size * i / (n + 1));
  for (std::size_t back = 1; back <= 12; back++) p.push_back(size - back);
  return p;
}

TEST(ParallelDecompressDamage, TruncatedAtManyPoints) {
  const Bytes &full = sample();
  int k = 0;
  for (std::size_t cut : points(full.size(), 40)) {
    Bytes in(full.begin(), full.begin() + long(cut));
    Options opt;
    opt.threads = 2 + k % 3;
    opt.small = k % 2;
    opt.cuts = k % 4 == 0 ? Cuts{4000, 6000, std::uint32_t(k)} : Cuts{};
    expectSame(in, opt, "cut at " + std::to_string(cut));
    k++;
  }
}

TEST(ParallelDecompressDamage, FlippedBitsAtManyPoints) {
  const Bytes &full = sample();
  int k = 0;
  for (std::size_t at : points(full.size(), 60)) {
    Bytes in = full;
    in[at] ^= static_cast<unsigned char>(1u << (k % 8));
    Options opt;
    opt.threads = 2 + k % 7;
    opt.small = (k / 2) % 2;
    opt.cuts = k % 3 == 0 ? Cuts{2000, 9000, std::uint32_t(k)} : Cuts{};
    expectSame(in, opt, "bit flipped at " + std::to_string(at));
    k++;
  }
}

TEST(ParallelDecompressDamage, DiagnosticsMatchSerial) {
  const Bytes &full = sample();
  Bytes crcDamaged = full;
  crcDamaged[crcDamaged.size() - 2] ^= 0x10;  // the combined CRC
  Bytes blockDamaged = full;
  blockDamaged[full.size() / 2] ^= 0x04;
  Bytes truncated(full.begin(), full.begin() + long(full.size() * 2 / 3));
  const std::pair<const char *, const Bytes *> inputs[] = {{"valid", &full},
                                                           {"combined CRC", &crcDamaged},
                                                           {"block", &blockDamaged},
                                                           {"truncated", &truncated}};
  for (const auto &[what, in] : inputs)
    for (int verbosity : {2, 3, 4})
      for (int small : {0, 1}) {
        Options opt;
        opt.threads = 3;
        opt.small = small;
        opt.verbosity = verbosity;
        opt.captureStderr = true;
        opt.cuts = Cuts{30000, 100000, 3};
        expectSame(*in, opt, std::string(what) + " at verbosity " + std::to_string(verbosity));
      }
}

}  // namespace
}  // namespace ptest
