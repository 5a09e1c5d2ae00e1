// The one-pass interleaved walk of a fast-mode block whose links the decoder
// made. The byte a walk writes on leaving a position is the symbol of that
// position's range of the sorted column, so each chain's bytes are known as
// it is walked; they are kept in the links' own low bytes (and, where a lane
// needs more room, in the links' unused top bits), and the output is then a
// copy per chain instead of a second walk.
#ifndef KP2_DECOMPRESS_CHAIN_BYTES_H
#define KP2_DECOMPRESS_CHAIN_BYTES_H

#include <cstdint>

struct DState;
struct OutputLanes;

// Walks the chains of the walk from s->tPos once, keeping their bytes, and
// sets up `lanes` for chainBytesFill. False, with the links as they were, if
// they do not form one cycle through every position or a lane runs out of
// room. Only for links as the decoder made them.
bool chainBytesBegin(DState *s, OutputLanes &lanes);

// Copies the next `room` bytes of the walk into buf; returns how many.
std::uint32_t chainBytesFill(DState *s, OutputLanes &lanes, unsigned char *buf, std::uint32_t room);

#endif  // KP2_DECOMPRESS_CHAIN_BYTES_H
