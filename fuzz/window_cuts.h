// Window sizes for successive stream calls, derived from one pattern byte and
// a seed taken from the fuzz input, so that a finding replays exactly.
#ifndef KP2_FUZZ_WINDOW_CUTS_H
#define KP2_FUZZ_WINDOW_CUTS_H

#include <cstddef>
#include <cstdint>

class WindowCuts {
 public:
  // The two high bits of the pattern choose the kind of cut:
  //   0: the whole remaining window on every call;
  //   1: a fixed size of 1 to 64 bytes (low six bits plus one);
  //   2: random sizes from 0 to 2^(low four bits), empty windows included;
  //   3: random sizes from 1 to 2^(low four bits + 1).
  // After kMaxCutCalls calls every window is whole, which bounds the number of
  // calls an input can cost.
  WindowCuts(std::uint8_t pattern, std::uint32_t seed)
      : kind_(pattern >> 6), low_(pattern & 0x3F), state_(seed * 2654435761u + 0x9E3779B9u) {
    if (state_ == 0) state_ = 1;
  }

  static constexpr std::size_t kWhole = ~std::size_t(0);
  static constexpr int kMaxCutCalls = 4096;

  std::size_t next() {
    if (++calls_ > kMaxCutCalls) return kWhole;
    switch (kind_) {
      case 1:
        return std::size_t(low_) + 1;
      case 2:
        return random() % ((std::size_t(1) << (low_ & 15)) + 1);
      case 3:
        return 1 + random() % (std::size_t(1) << ((low_ & 15) + 1));
      default:
        return kWhole;
    }
  }

  // A coin with probability about n/256, from the same sequence.
  bool chance(unsigned n) { return (random() & 0xFF) < n; }

 private:
  std::uint32_t random() {
    // xorshift32: cheap, and deterministic across platforms
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

  unsigned kind_;
  unsigned low_;
  std::uint32_t state_;
  int calls_ = 0;
};

#endif  // KP2_FUZZ_WINDOW_CUTS_H
