// Failure reporters of the recovery tool. Each prints its message and ends
// the run by throwing RecoveryFailed, which the program turns into status 1;
// tests and the fuzz target catch it instead of losing the process.
#ifndef KP2_RECOVER_REPORT_H
#define KP2_RECOVER_REPORT_H

#include <cstddef>

#include "recover_types.h"
#include "session.h"

struct RecoveryFailed {};

[[noreturn]] void readError(const RecoverSession &s);
[[noreturn]] void writeError(const RecoverSession &s);
[[noreturn]] void mallocFail(const RecoverSession &s, std::size_t bytes);
[[noreturn]] void tooManyBlocks(const RecoverSession &s, Int32 max);

// Ends the run after a failure whose one message has already been printed.
[[noreturn]] void giveUp();

#endif  // KP2_RECOVER_REPORT_H
