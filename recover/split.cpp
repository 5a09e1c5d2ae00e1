#include "split.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "bitstream.h"
#include "naming.h"
#include "report.h"
#include "scan_window.h"

namespace {

constexpr UChar kStreamHeader[] = {0x4B, 0x50, 0x68, 0x39};
constexpr UChar kBlockMagic[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr UChar kEosMagic[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

template <std::size_t N>
void putBytes(BitStream &bs, const UChar (&bytes)[N]) {
  for (UChar c : bytes) bsPutUChar(bs, c);
}

[[noreturn]] void cannotWrite(const RecoverSession &s) {
  std::fprintf(s.log, "%s: can't write `%s'\n", s.progName.c_str(), s.outFileName.c_str());
  giveUp();
}

// An output name that already leads to the input (a link, say) must not be
// truncated: that would destroy the file being recovered.
bool isInputFile(const std::string &name, const struct stat &inStat) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && st.st_dev == inStat.st_dev && st.st_ino == inStat.st_ino;
}

// Opens name for writing as "wb" would, except that a new file gets no wider
// permissions than the input, whose data it holds; the owner may always
// rewrite it on a later run.
std::FILE *createOutput(const std::string &name, const struct stat &inStat) {
  mode_t mode = (inStat.st_mode & 0666) | S_IRUSR | S_IWUSR;
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return nullptr;
  std::FILE *f = ::fdopen(fd, "wb");
  if (!f) ::close(fd);
  return f;
}

// Creates the output of recorded block blockNo and writes the stream header
// and the block magic; the block's bits follow from its stored CRC on.
BitStream startOutput(RecoverSession &s, Int32 blockNo, const struct stat &inStat) {
  s.outFileName = outputName(s.inFileName, blockNo);
  std::fprintf(s.log, "   writing block %d to `%s' ...\n", static_cast<int>(blockNo),
               s.outFileName.c_str());
  if (isInputFile(s.outFileName, inStat)) cannotWrite(s);
  std::FILE *f = createOutput(s.outFileName, inStat);
  if (!f) cannotWrite(s);
  BitStream out = bsOpenWriteStream(s, f);
  putBytes(out, kStreamHeader);
  putBytes(out, kBlockMagic);
  return out;
}

// A one-block stream's combined CRC is the block's own CRC.
void finishOutput(BitStream &out, UInt32 blockCRC) {
  putBytes(out, kEosMagic);
  bsPutUInt32(out, blockCRC);
  bsClose(out);
}

// The input ended before a recorded block was reached or completed: it has
// changed since the first pass. Keep what was written and fail.
[[noreturn]] void inputEndedEarly(const RecoverSession &s, BitStream &out) {
  if (out.handle) bsClose(out);
  std::fprintf(s.log, "%s: can't read `%s'\n", s.progName.c_str(), s.inFileName.c_str());
  std::fprintf(s.log, "%s: warning: output file(s) may be incomplete.\n", s.progName.c_str());
  giveUp();
}

// Where the second pass stands: the position of the next bit, the recorded
// block it works towards and that block's output while it is open.
struct SplitState {
  MaybeUInt64 bitsRead = 0;
  Int32 wrBlock = 0;
  UInt32 blockCRC = 0;
  BitStream out;
};

// One bit, at position st.bitsRead, with the window ending at it.
void handleBit(RecoverSession &s, const BlockTables &t, const struct stat &inStat, SplitState &st,
               ScanWindow w, int bit) {
  if (st.wrBlock >= t.rbCtr) {
    st.bitsRead++;
    return;
  }
  MaybeUInt64 start = t.rbStart[st.wrBlock];
  MaybeUInt64 end = t.rbEnd[st.wrBlock];
  if (st.bitsRead == start + 47) st.blockCRC = storedCRC(w);
  if (st.out.handle && start <= st.bitsRead && st.bitsRead <= end) bsPutBit(st.out, bit);
  st.bitsRead++;
  if (st.bitsRead == end + 1) {
    if (st.out.handle) finishOutput(st.out, st.blockCRC);
    st.wrBlock++;
  } else if (st.bitsRead == start) {
    st.out = startOutput(s, st.wrBlock + 1, inStat);
  }
}

// A byte wholly before the next block, or wholly inside it and holding
// neither the end of its stored CRC nor its last bit, is skipped or copied in
// one step; any other byte goes bit by bit.
void copyRecordedBits(RecoverSession &s, const BlockTables &t, BitStream &bs,
                      const struct stat &inStat) {
  SplitState st;
  ScanWindow w;
  UChar byte;
  while (st.wrBlock < t.rbCtr) {
    if (!bsGetUChar(bs, byte)) inputEndedEarly(s, st.out);
    std::uint64_t next = (w.buff << 8) | byte;
    MaybeUInt64 first = st.bitsRead;
    MaybeUInt64 start = t.rbStart[st.wrBlock];
    MaybeUInt64 end = t.rbEnd[st.wrBlock];
    bool holdsCRCEnd = first <= start + 47 && start + 47 <= first + 7;
    if (first + 8 < start) {
      st.bitsRead += 8;  // before the block and before its output is opened
    } else if (st.out.handle && first >= start && first + 7 < end && !holdsCRCEnd) {
      bsPutUChar(st.out, byte);
      st.bitsRead += 8;
    } else {
      for (int k = 7; k >= 0; k--) {
        handleBit(s, t, inStat, st, ScanWindow{next >> k}, (byte >> k) & 1);
      }
    }
    w.buff = next;
  }
  // The rest of the input is read but not written.
  while (bsGetUChar(bs, byte)) {
  }
}

}  // namespace

void writeRecordedBlocks(RecoverSession &s, const BlockTables &t) {
  std::FILE *in = std::fopen(s.inFileName.c_str(), "rb");
  if (!in) {
    std::fprintf(s.log, "%s: can't open `%s'\n", s.progName.c_str(), s.inFileName.c_str());
    giveUp();
  }
  BitStream bs = bsOpenReadStream(s, in);
  struct stat inStat;
  if (::fstat(fileno(in), &inStat) != 0) readError(s);
  copyRecordedBits(s, t, bs, inStat);
  bsClose(bs);
}
