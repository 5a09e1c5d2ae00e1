// The interleaved walk of a fast-mode block. The serial walk waits on one
// dependent load per byte. Here the walk is cut into chains that start at
// fixed positions, and many chains are walked at once so that their loads
// overlap: one pass learns each chain's length and successor, a second
// writes the chains' bytes, a buffer at a time, in the walk's order.
//
// The chain tables and the buffer live in the decoder's per-block tables,
// which are idle while a block is written out, so no memory is added.
#ifndef OUTPUT_LANES_H
#define OUTPUT_LANES_H

#include <cstdint>

struct DState;

// Blocks below this size keep the serial walk: their links fit in the
// processor's own cache, where the wait per load is short.
constexpr std::uint32_t kLanesMinBlock = 150000;

// Where the interleaved walk of the block being written stands. The bytes
// come from the walk that starts at `first`; the buffer holds bytes
// [bufPos, bufLen) of it, and the walk goes on with chain `cursor`. It is
// kept in the decoder's selector tables too, so the stream's state does not
// grow.
struct OutputLanes {
  unsigned char pending;       // the block has not been looked at yet
  unsigned char on;            // the block is written from the buffer
  unsigned char decoderLinks;  // the links are as the decoder made them
  unsigned char kept;          // the chains' bytes were kept in one walk
  std::uint32_t shift;         // chains start at the multiples of 1 << shift
  std::uint32_t first;         // and at this position, if it is none of them
  std::uint32_t cursor;
  std::uint32_t cursorPos;   // where the cursor chain's walk goes on
  std::uint32_t cursorLeft;  // and its steps left
  std::uint32_t bufPos;
  std::uint32_t bufLen;
};

OutputLanes lanesState(const DState *s);
void setLanesState(DState *s, const OutputLanes &lanes);

// Marks a block made ready for output as not yet looked at, with links of
// unknown making.
void lanesReset(DState *s);
// Marks the links as the decoder made them: a position's byte is then the
// symbol of the position linking to it, which the one-walk path relies on.
// Whoever changes the links afterwards must reset.
void lanesMarkDecoderLinks(DState *s);
// Whether the block has yet to be looked at; takes the mark away.
bool lanesTakePending(DState *s);
// Whether the block is written from the buffer.
bool lanesOn(const DState *s);

// Whether the serial walk from s->tPos spreads over the block's links: in its
// first steps it reaches at least a 1/share of the pages it could. A walk
// that stays within a few pages for thousands of steps (periodic and nearly
// periodic blocks) finds its links in the cache and is faster alone.
constexpr std::uint32_t kOneWalkShare = 16;  // the one walk of the decoder's links
constexpr std::uint32_t kTwoPassShare = 4;   // the two-pass walk
bool walkIsScattered(const DState *s, std::uint32_t share);

// Turns the one walk of the decoder's links on, if the links are marked as
// the decoder's and form one cycle; false otherwise, with the mark taken away
// and the links as they were.
bool lanesBeginOneWalk(DState *s);

// Learns the chains of the walk that goes on from s->tPos and turns the
// interleaved walk on. Keeps the serial walk (false) if the links leave the
// block or do not form one cycle through every position. Links the decoder
// made are walked once, their bytes kept in the links.
bool lanesBegin(DState *s);

// Fills the buffer with the next bytes of the walk; returns how many.
std::uint32_t lanesFill(DState *s, OutputLanes &lanes);

// The buffer the walk's bytes are written to.
unsigned char *lanesBuffer(DState *s);

#endif  // OUTPUT_LANES_H
