// Marking memory unusable and usable again for the address sanitizer; without
// it the marks cost nothing and catch nothing.
#ifndef KP2_FUZZ_SANITIZER_POISON_H
#define KP2_FUZZ_SANITIZER_POISON_H

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KP2_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KP2_FUZZ_ASAN)
#define KP2_FUZZ_ASAN 1
#endif

#ifdef KP2_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

inline void poisonBytes(const void *p, std::size_t n) {
#ifdef KP2_FUZZ_ASAN
  __asan_poison_memory_region(p, n);
#else
  (void)p;
  (void)n;
#endif
}

inline void unpoisonBytes(const void *p, std::size_t n) {
#ifdef KP2_FUZZ_ASAN
  __asan_unpoison_memory_region(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// Whether the sanitizer would report an access to the byte at p.
inline bool bytePoisoned(const void *p) {
#ifdef KP2_FUZZ_ASAN
  return __asan_address_is_poisoned(p) != 0;
#else
  (void)p;
  return false;
#endif
}

constexpr bool poisonChecked() {
#ifdef KP2_FUZZ_ASAN
  return true;
#else
  return false;
#endif
}

#endif  // KP2_FUZZ_SANITIZER_POISON_H
