/*
 * Runs one block of data through each stage of compression and decompression and keeps a reference
 * copy of every stage's result. CompressorBlock does so on the state of a live compression stream,
 * and DecoderBlock takes the finished stream and does the same for decoding and output. All stages
 * of an object work on one shared state, so a caller first restores what a stage needs, then runs
 * it, then asks the matching check. prepare() must succeed before anything else is called. Input
 * and stream are held by pointer, so the caller must keep them alive and unchanged.
 */
#include "stage_blocks.h"

#include <algorithm>
#include <cstring>

#include "common/types.h"
#include "compress/block_coder.h"
#include "compress/block_sort.h"
#include "compress/compress_state.h"
#include "counting_alloc.h"
#include "decompress/block_decoder.h"
#include "decompress/decode_state.h"
#include "decompress/output_stage.h"
#include "kplib.h"
#include "stream_codec.h"

namespace kpbench {

namespace {

// The number of coding tables the block writer picks for nMTF symbols.
Int32 tablesFor(Int32 nMTF) {
  // The limits must agree with the block writer's, or prepare() would save too few or too many
  // tables. Each limit belongs to the next step: 1199 symbols give 4 tables, 1200 give 5.
  if (nMTF < 200) return 2;
  if (nMTF < 600) return 3;
  if (nMTF < 1200) return 4;
  if (nMTF < 2400) return 5;
  return 6;
}

}  // namespace

CompressorBlock::~CompressorBlock() {
  // s_ is set only after the stream has started, so a failed start is not ended.
  if (s_ != nullptr) KP2_kpCompressEnd(&strm_);
}

bool CompressorBlock::prepare(const std::vector<char> &data, int blockSize100k,
                              std::string *error) {
  if (KP2_kpCompressInit(&strm_, blockSize100k, 0, 0) != KP_OK) {
    *error = "cannot start a compression stream";
    return false;
  }
  s_ = static_cast<EState *>(strm_.state);

  // Feed the input stage in pieces small enough that the block never fills
  // (a byte adds at most 5/4 of a block byte, plus 5 for the pending run), so
  // the block stays unwritten.
  std::size_t fed = 0;
  while (fed < data.size()) {
    Int32 room = s_->nblockMAX - s_->nblock - 6;
    if (room <= 0) break;
    // With room for 1000 block bytes, 800 input bytes are fed, which add at most 1000. The pieces
    // shrink as the block fills, and the loop ends when the room or the piece comes to 0.
    std::size_t piece = std::min(std::size_t(room) * 4 / 5, data.size() - fed);
    if (piece == 0) break;
    strm_.next_in = const_cast<char *>(data.data() + fed);
    strm_.avail_in = unsigned(piece);
    int r = KP2_kpCompress(&strm_, KP_RUN);
    // Leaving the input state would mean that the block was already being written, and its
    // contents could no longer be saved.
    if (r != KP_RUN_OK || strm_.avail_in != 0 || s_->state != KP_STATE_INPUT) {
      *error = "the input stage did not take the input as expected";
      return false;
    }
    fed += piece;
  }
  // The run still pending in the input stage is not in the block.
  std::size_t pending = s_->state_in_ch < 256 ? std::size_t(s_->state_in_len) : 0;
  input_ = data.data();
  // If 5000 bytes were fed and a run of 3 is pending, the block stands for 4997 bytes. Both counts
  // are kept: the input stage is fed the larger one, and the stream decodes to the smaller one.
  inputBytes_ = fed - pending;
  fedBytes_ = fed;
  block_.assign(s_->block, s_->block + s_->nblock);
  // Saved while it is still the running register, before the block writer gets to it.
  crcRegister_ = s_->blockCRC;
  std::memcpy(inUse_, s_->inUse, sizeof inUse_);
  if (s_->nblock < 10000) {
    *error = "too little data for a block the main sort takes";
    return false;
  }

  // From here on each stage reads what the one before left in the state, so the order is fixed and
  // each result is saved before the next stage runs.
  KP2_blockSort(s_);
  sorted_.assign(s_->ptr, s_->ptr + s_->nblock);
  origPtr_ = s_->origPtr;

  generateMTFValues(s_);
  mtfv_.assign(s_->mtfv, s_->mtfv + s_->nMTF);
  // Two more than the byte values in use: 60 values give 62 symbols.
  alphaSize_ = s_->nInUse + 2;
  mtfFreq_.assign(s_->mtfFreq, s_->mtfFreq + alphaSize_);

  prepareTableWrite();
  sendMTFValues(s_);
  tableBits_.assign(s_->zbits, s_->zbits + s_->numZ);
  // Bits not yet written out as whole bytes wait in the bit buffer, so they are part of the result
  // too.
  tableBsBuff_ = s_->bsBuff;
  tableBsLive_ = s_->bsLive;
  tableFreq_.clear();
  tableLen_.clear();
  for (Int32 t = 0; t < tablesFor(s_->nMTF); t++) {
    tableFreq_.emplace_back(s_->rfreq[t], s_->rfreq[t] + alphaSize_);
    tableLen_.emplace_back(s_->len[t], s_->len[t] + alphaSize_);
  }

  // Goes back to the unsorted block, because the block writer does the sort and all later stages
  // itself.
  prepareStreamWrite();
  KP2_compressBlock(s_, True);
  stream_.assign(s_->zbits, s_->zbits + s_->numZ);

  // The stream must give back exactly the input it stands for.
  std::vector<char> back(inputBytes_ + 1);
  std::size_t written = 0;
  AllocCounter mem;
  int r = decompressBuffer(stream_.data(), stream_.size(), 0, std::size_t(1) << 20,
                           Buffer{back.data(), back.size()}, &written, &mem);
  if (r != KP_OK || written != inputBytes_ || std::memcmp(back.data(), input_, inputBytes_) != 0) {
    *error = "the block's stream does not decompress to its input";
    return false;
  }
  return true;
}

// Makes the stream look newly started. The value 256 is no byte and so stands for "no run
// pending", the same test prepare() uses; the CRC register starts with all bits set.
void CompressorBlock::resetInputStage() {
  s_->nblock = 0;
  s_->numZ = 0;
  s_->state_out_pos = 0;
  s_->blockCRC = 0xffffffffu;
  std::memset(s_->inUse, 0, sizeof s_->inUse);
  s_->state_in_ch = 256;
  s_->state_in_len = 0;
  s_->state = KP_STATE_INPUT;
  s_->mode = KP_MODE_RUNNING;
}

// The lengths are compared first, so the byte comparison covers exactly the block.
bool CompressorBlock::blockMatches() const {
  return s_->nblock == Int32(block_.size()) && s_->blockCRC == crcRegister_ &&
         std::memcmp(s_->block, block_.data(), block_.size()) == 0 &&
         std::memcmp(s_->inUse, inUse_, sizeof inUse_) == 0;
}

void CompressorBlock::restoreBlock() {
  std::memcpy(s_->block, block_.data(), block_.size());
  s_->nblock = Int32(block_.size());
  s_->blockCRC = crcRegister_;
  std::memcpy(s_->inUse, inUse_, sizeof inUse_);
}

void CompressorBlock::restoreSorted() {
  std::memcpy(s_->ptr, sorted_.data(), sorted_.size() * sizeof(UInt32));
  s_->origPtr = origPtr_;
}

void CompressorBlock::restoreMtf() {
  std::memcpy(s_->mtfv, mtfv_.data(), mtfv_.size() * sizeof(UInt16));
  s_->nMTF = Int32(mtfv_.size());
  std::copy(mtfFreq_.begin(), mtfFreq_.end(), s_->mtfFreq);
}

// The block is checked as well, since a sort has to leave its bytes as they were for the next
// stage.
bool CompressorBlock::sortedMatches() const {
  return std::memcmp(s_->ptr, sorted_.data(), sorted_.size() * sizeof(UInt32)) == 0 &&
         std::memcmp(s_->block, block_.data(), block_.size()) == 0;
}

bool CompressorBlock::mtfMatches() const {
  return s_->nMTF == Int32(mtfv_.size()) &&
         std::memcmp(s_->mtfv, mtfv_.data(), mtfv_.size() * sizeof(UInt16)) == 0 &&
         std::equal(mtfFreq_.begin(), mtfFreq_.end(), s_->mtfFreq);
}

bool CompressorBlock::tablesMatch() const {
  return s_->numZ == Int32(tableBits_.size()) && s_->bsBuff == tableBsBuff_ &&
         s_->bsLive == tableBsLive_ &&
         std::memcmp(s_->zbits, tableBits_.data(), tableBits_.size()) == 0;
}

bool CompressorBlock::streamMatches() const {
  return s_->numZ == Int32(stream_.size()) &&
         std::memcmp(s_->zbits, stream_.data(), stream_.size()) == 0;
}

// With block number 1 and a combined CRC of 0 the block is the first of a new stream, so each run
// gives the same complete stream.
void CompressorBlock::prepareStreamWrite() {
  restoreBlock();
  s_->blockNo = 1;
  s_->combinedCRC = 0;
  s_->numZ = 0;
  s_->state_out_pos = 0;
}

void CompressorBlock::prepareTableWrite() {
  // The output area starts right behind the block bytes, so nblock must be valid before this call.
  s_->zbits = s_->block + s_->nblock;
  s_->numZ = 0;
  KP2_bsInitWrite(s_);
}

DecoderBlock::~DecoderBlock() {
  if (d_ != nullptr) KP2_kpDecompressEnd(&strm_);
}

bool DecoderBlock::prepare(const std::vector<char> &stream, int small, const char *expected,
                           std::size_t n, std::string *error) {
  if (KP2_kpDecompressInit(&strm_, 0, small) != KP_OK) {
    *error = "cannot start a decompression stream";
    return false;
  }
  d_ = static_cast<DState *>(strm_.state);
  stream_ = &stream;
  small_ = small;
  expected_ = expected;
  expectedBytes_ = n;
  out_.assign(n + 1, 0);
  if (!decode()) {
    *error = "the block decoder did not reach the decoded block";
    return false;
  }
  // This copies the fields but not the arrays they point to, so the array contents are saved
  // separately below.
  decoded_ = std::make_unique<DState>(*d_);
  std::size_t nblock = std::size_t(d_->save_nblock);
  if (small) {
    ll16_.assign(d_->ll16, d_->ll16 + nblock);
    // Two 4-bit entries share a byte, so 5 entries take 3 bytes.
    ll4_.assign(d_->ll4, d_->ll4 + (nblock + 1) / 2);
  } else {
    tt_.assign(d_->tt, d_->tt + nblock);
  }
  if (!output() || !outputMatches()) {
    *error = "the output stage did not give back the input";
    return false;
  }
  return true;
}

bool DecoderBlock::decode() {
  // Rewinds the decoder to the stream's first signature byte, with an empty bit buffer and all
  // input available again, so it can be called any number of times.
  d_->state = ST_SIG_1;
  d_->bsLive = 0;
  d_->bsBuff = 0;
  d_->currBlockNo = 0;
  d_->calculatedCombinedCRC = 0;
  strm_.next_in = const_cast<char *>(stream_->data());
  strm_.avail_in = unsigned(stream_->size());
  Int32 r = KP2_decompress(d_);
  // Success means that the decoder stopped with a whole block decoded and no output written yet.
  return r == KP_OK && d_->state == ST_EMIT_BLOCK;
}

bool DecoderBlock::decodedMatches() const {
  if (d_->state != ST_EMIT_BLOCK || d_->save_nblock != decoded_->save_nblock ||
      d_->origPtr != decoded_->origPtr || d_->tPos != decoded_->tPos || d_->k0 != decoded_->k0 ||
      d_->storedBlockCRC != decoded_->storedBlockCRC)
    return false;
  if (small_)
    return std::memcmp(d_->ll16, ll16_.data(), ll16_.size() * sizeof(UInt16)) == 0 &&
           std::memcmp(d_->ll4, ll4_.data(), ll4_.size()) == 0;
  return std::memcmp(d_->tt, tt_.data(), tt_.size() * sizeof(UInt32)) == 0;
}

void DecoderBlock::restoreDecoded() {
  *d_ = *decoded_;
  // The fast output stage may rewrite the links as it walks them.
  if (!small_) std::memcpy(d_->tt, tt_.data(), tt_.size() * sizeof(UInt32));
}

bool DecoderBlock::output() {
  strm_.next_out = out_.data();
  strm_.avail_out = unsigned(out_.size());
  bool sound = small_ ? outputStageSmall(d_) : outputStageFast(d_);
  if (!sound) return false;
  std::size_t produced = out_.size() - strm_.avail_out;
  // The stage is done only when the position is one past the last block byte and no run is left to
  // write. The register is kept inverted, so it is complemented before it is compared with the
  // stored CRC.
  return d_->nblock_used == d_->save_nblock + 1 && d_->state_out_len == 0 &&
         produced == expectedBytes_ && ~d_->calculatedBlockCRC == d_->storedBlockCRC;
}

bool DecoderBlock::outputMatches() const {
  // Compares only the expected length; output() has already checked that this many bytes were
  // written.
  return std::memcmp(out_.data(), expected_, expectedBytes_) == 0;
}

}  // namespace kpbench
