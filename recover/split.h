// Second pass: copying every recorded block into a one-block stream of its own.
#ifndef KP2_RECOVER_SPLIT_H
#define KP2_RECOVER_SPLIT_H

#include "boundaries.h"
#include "session.h"

// Opens the input again and writes one output per recorded block of t.
void writeRecordedBlocks(RecoverSession &s, const BlockTables &t);

#endif  // KP2_RECOVER_SPLIT_H
