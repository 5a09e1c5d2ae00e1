// Failure reporting of the fuzz checks. A broken expectation prints where and
// what, then aborts, which both libFuzzer and the regression tests catch.
#ifndef KP2_FUZZ_CHECK_H
#define KP2_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzzFail(const char *file, int line, const char *what) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond)                              \
  do {                                                \
    if (!(cond)) fuzzFail(__FILE__, __LINE__, #cond); \
  } while (0)

#endif  // KP2_FUZZ_CHECK_H
