// The allocation hooks used where the caller gives none.
#ifndef KP2_COMMON_DEFAULT_HOOKS_H
#define KP2_COMMON_DEFAULT_HOOKS_H

#include "common/types.h"
#include "kplib.h"

void *default_kpalloc(void *opaque, Int32 items, Int32 size);
void default_kpfree(void *opaque, void *addr);
// Installs the default hooks into null hook fields of the record.
void installDefaultHooks(kp_stream *strm);

#endif  // KP2_COMMON_DEFAULT_HOOKS_H
