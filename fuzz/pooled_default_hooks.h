// The library's default allocation hooks in the fuzz builds draw on the
// process's BlockPool (see pooled_default_hooks.cpp). A block they take back
// is held, poisoned, until the run ends, so that no later request of the same
// run gets it again while a stale pointer into it may still be used; the
// targets whose library calls use those hooks end each run with this call.
#ifndef KP2_FUZZ_POOLED_DEFAULT_HOOKS_H
#define KP2_FUZZ_POOLED_DEFAULT_HOOKS_H

// Hands the blocks held back to the pool.
void releaseHeldBackBlocks();

#endif  // KP2_FUZZ_POOLED_DEFAULT_HOOKS_H
