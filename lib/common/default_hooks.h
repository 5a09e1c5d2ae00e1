// The allocation hooks used where the caller gives none.
#ifndef KP2_COMMON_DEFAULT_HOOKS_H
#define KP2_COMMON_DEFAULT_HOOKS_H

#include <cstddef>

#include "common/types.h"
#include "kplib.h"

// Requests of kLargeRequest bytes or more are backed by large pages of
// kLargePage bytes where the kernel offers them.
constexpr std::size_t kLargePage = std::size_t(2) << 20;
constexpr std::size_t kLargeRequest = 4 * kLargePage;

void *default_kpalloc(void *opaque, Int32 items, Int32 size);
void default_kpfree(void *opaque, void *addr);
// Installs the default hooks into null hook fields of the record.
void installDefaultHooks(kp_stream *strm);

#endif  // KP2_COMMON_DEFAULT_HOOKS_H
