// The internal checks of the engines and how a failed one reaches the caller.
#ifndef KP2_COMMON_INTERNAL_ERROR_H
#define KP2_COMMON_INTERNAL_ERROR_H

#include "kplib.h"

extern "C" {
KP_API void KP2_kp__AssertH__fail(int errcode);
}

// An internal check that failed. The engines throw it so that a worker
// thread can hand it to the caller's thread; every entry point that runs an
// engine catches it and reports it there, ending the process as before.
struct KpInternalError {
  int errcode;
};

[[noreturn]] inline void kpInternalError(int errcode) {
  throw KpInternalError{errcode};
}

#define AssertH(cond, errcode)             \
  do {                                     \
    if (!(cond)) kpInternalError(errcode); \
  } while (0)

// Runs an engine call, reporting an internal error the way the library
// always has: a message on standard error and exit status 3.
template <typename F>
inline auto reportingInternalErrors(F &&f) -> decltype(f()) {
  try {
    return f();
  } catch (const KpInternalError &e) {
    KP2_kp__AssertH__fail(e.errcode);
    throw;  // not reached: the report ends the process
  }
}

#endif  // KP2_COMMON_INTERNAL_ERROR_H
