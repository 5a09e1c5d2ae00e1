// Blocks prepared for the per-stage benchmarks: a compression state holding
// one full block of real data, with the reference result of every stage, and
// a decompression state that has decoded that block, so that each stage can be
// run again and again on the same data and checked after every run.
#ifndef KP2_BENCH_STAGE_BLOCKS_H
#define KP2_BENCH_STAGE_BLOCKS_H

#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "compress/compress_state.h"
#include "decompress/decode_state.h"
#include "kplib.h"

namespace kpbench {

// A compression state whose block has been filled by the library's own input
// stage and then left alone: no block has been written yet.
class CompressorBlock {
 public:
  CompressorBlock() = default;
  CompressorBlock(const CompressorBlock &) = delete;
  CompressorBlock &operator=(const CompressorBlock &) = delete;
  ~CompressorBlock();

  // Fills the block from the front of data at the given block size and
  // computes the reference results. Returns false with *error set on failure.
  bool prepare(const std::vector<char> &data, int blockSize100k, std::string *error);

  EState *state() const { return s_; }
  kp_stream *stream() { return &strm_; }
  Int32 blockBytes() const { return Int32(block_.size()); }

  // The input bytes whose run-length form is the block.
  const char *input() const { return input_; }
  std::size_t inputBytes() const { return inputBytes_; }
  // The input bytes the input stage was given to fill the block: inputBytes()
  // and the run it still holds pending.
  std::size_t fedBytes() const { return fedBytes_; }

  // Empties the block and the input stage, as at the start of a block.
  void resetInputStage();

  // Puts the block, its CRC register and its byte map back as the input stage
  // left them, so that the stages can start afresh.
  void restoreBlock();
  // Puts the sorted order back (the move-to-front stage overwrites it).
  void restoreSorted();
  // Puts the move-to-front output back.
  void restoreMtf();

  // Checks of a stage's result against the reference.
  bool blockMatches() const;  // block bytes, CRC register and byte map
  bool sortedMatches() const;
  bool mtfMatches() const;
  bool tablesMatch() const;  // the bits sendMTFValues wrote from a fresh writer
  bool streamMatches() const;

  // The whole single-block stream: header, block, trailer.
  const std::vector<char> &compressedStream() const { return stream_; }
  // The per-table frequencies of the last pass of table selection.
  const std::vector<std::vector<Int32>> &tableFrequencies() const { return tableFreq_; }
  Int32 alphaSize() const { return alphaSize_; }
  // The code lengths the last pass gave each table.
  const std::vector<std::vector<UChar>> &tableLengths() const { return tableLen_; }

  // Resets the writer so that KP2_compressBlock writes a whole stream again.
  void prepareStreamWrite();
  // Resets the writer for sendMTFValues alone.
  void prepareTableWrite();

 private:
  kp_stream strm_{};
  EState *s_ = nullptr;
  const char *input_ = nullptr;
  std::size_t inputBytes_ = 0;
  std::size_t fedBytes_ = 0;
  std::vector<UChar> block_;
  UInt32 crcRegister_ = 0;
  Bool inUse_[256] = {};
  std::vector<UInt32> sorted_;
  Int32 origPtr_ = 0;
  std::vector<UInt16> mtfv_;
  std::vector<Int32> mtfFreq_;
  std::vector<UChar> tableBits_;
  UInt32 tableBsBuff_ = 0;
  Int32 tableBsLive_ = 0;
  std::vector<std::vector<Int32>> tableFreq_;
  std::vector<std::vector<UChar>> tableLen_;
  Int32 alphaSize_ = 0;
  std::vector<char> stream_;
};

// A decompression state that has decoded the single block of a stream and can
// be put back to that point for every run of the output stage.
class DecoderBlock {
 public:
  DecoderBlock() = default;
  DecoderBlock(const DecoderBlock &) = delete;
  DecoderBlock &operator=(const DecoderBlock &) = delete;
  ~DecoderBlock();

  // Decodes the block of `stream` in fast or small mode and checks that the
  // output stage gives back expected[0..n). Returns false with *error set.
  bool prepare(const std::vector<char> &stream, int small, const char *expected, std::size_t n,
               std::string *error);

  DState *state() const { return d_; }

  // Runs the block decoder from the stream header up to the decoded block;
  // false if it did not get there.
  bool decode();
  // Checks the decoder's result (links, origin, CRC) against the first run.
  bool decodedMatches() const;
  // Puts the state back to just after the decoder, ready for output.
  void restoreDecoded();
  // Runs the output stage into the output buffer; false on any mismatch of
  // length or CRC.
  bool output();
  // Checks the output buffer against the expected bytes.
  bool outputMatches() const;

 private:
  kp_stream strm_{};
  DState *d_ = nullptr;
  const std::vector<char> *stream_ = nullptr;
  std::unique_ptr<DState> decoded_;
  std::vector<UInt32> tt_;
  std::vector<UInt16> ll16_;
  std::vector<UChar> ll4_;
  const char *expected_ = nullptr;
  std::size_t expectedBytes_ = 0;
  std::vector<char> out_;
  int small_ = 0;
};

}  // namespace kpbench

#endif  // KP2_BENCH_STAGE_BLOCKS_H
