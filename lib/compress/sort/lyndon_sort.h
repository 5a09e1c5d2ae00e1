// The block sort for blocks whose rotations are all distinct: their order is
// the order of the suffixes of the least rotation.
#ifndef KP2_SORT_LYNDON_SORT_H
#define KP2_SORT_LYNDON_SORT_H

#include "compress/compress_state.h"

// Fills s->ptr with the block's rotations in order and returns true, or
// returns false having changed nothing if the block is periodic. Works in the
// state's arrays: the sorted order in arr1, the rotated copy and the sort's
// scratch behind the block in arr2.
bool lyndonSort(EState *s);

#endif  // KP2_SORT_LYNDON_SORT_H
