// A buffer of exactly the size asked for, inside a larger area that stays
// poisoned for the address sanitizer around it: an access past either end is
// caught as it would be in a fresh heap block of that size, without an
// allocation on every stream call. One window is open at a time, and each
// opens in the other of two areas, so that a pointer kept from the window
// before lands on poisoned bytes too.
#ifndef KP2_FUZZ_GUARDED_WINDOW_H
#define KP2_FUZZ_GUARDED_WINDOW_H

#include <cstddef>
#include <memory>

class GuardedWindow {
 public:
  GuardedWindow() = default;
  GuardedWindow(const GuardedWindow &) = delete;
  GuardedWindow &operator=(const GuardedWindow &) = delete;
  ~GuardedWindow();

  // Closes the open window and opens one of len bytes, every byte 0xBE, as a
  // fresh block from the sanitizer's allocator begins; an area grows when
  // len needs more room.
  char *open(std::size_t len);
  // Closes the open window; its bytes are poisoned again.
  void close();

 private:
  struct Area {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  Area areas_[2];
  int next_ = 0;
  char *open_ = nullptr;
  std::size_t openLen_ = 0;
};

#endif  // KP2_FUZZ_GUARDED_WINDOW_H
