// Real compressed files made with the library: split, then every output
// decompressed on its own.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kplib.h"
#include "lib_codec.h"
#include "recover_fixture.h"

namespace {

struct Recovery {
  RunResult run;
  std::vector<std::string> outputs;  // paths, in block order
};

// Writes the stream to dir, runs the tool on it there and collects what it wrote. The input name
// must not begin with "rec", or the input would be listed as an output.
Recovery recoverInto(const TempDir &dir, const std::string &compressed,
                     const std::string &name = "data.kp2") {
  writeFile(dir / name, compressed);
  Recovery r{runInProcess({"kpak2recover", dir / name}), {}};
  // The listing is sorted by name, and the zero-padded numbers make that the block order.
  for (const std::string &f : listDir(dir.path())) {
    if (f.starts_with("rec")) r.outputs.push_back(dir / f);
  }
  return r;
}

// The data of every output, or nothing for one that does not decompress.
std::vector<std::optional<std::string>> decodeAll(const Recovery &r) {
  std::vector<std::optional<std::string>> out;
  for (const std::string &path : r.outputs) {
    Decoded d = decompressStream(readFile(path));
    // Bytes left after the end of the stream also count as a failure, so an output must hold one
    // stream and nothing more.
    if (d.status == KP_STREAM_END && d.left == 0) {
      out.push_back(d.data);
    } else {
      // A damaged block may fail only with KP_DATA_ERROR. A stream that ends early or has a broken
      // header fails the test here.
      EXPECT_EQ(d.status, KP_DATA_ERROR) << path;
      // The empty entry keeps the results in step with the block numbers.
      out.push_back(std::nullopt);
    }
  }
  return out;
}

std::string joined(const std::vector<std::optional<std::string>> &parts) {
  std::string all;
  for (const auto &p : parts) {
    EXPECT_TRUE(p.has_value());
    if (p) all += *p;
  }
  return all;
}

// ---- sound files

struct CorpusCase {
  const char *file;
  int digit;
  bool severalBlocks;
};

void PrintTo(const CorpusCase &c, std::ostream *os) {
  *os << c.file << " at " << c.digit;
}

// Splits an undamaged file and checks that the outputs, decoded one by one and joined in order,
// give back the original data.
class Kpak2recoverSoundFile : public testing::TestWithParam<CorpusCase> {};

TEST_P(Kpak2recoverSoundFile, EveryOutputDecompressesAndTogetherTheyAreTheData) {
  KP2_SKIP_WITHOUT_CORPUS("");
  const CorpusCase &c = GetParam();
  std::string data = corpusFile(c.file);
  TempDir dir;
  Recovery r = recoverInto(dir, compressStream(data, c.digit));
  ASSERT_EQ(r.run.status, 0) << r.run.log;
  if (c.severalBlocks) {
    EXPECT_GT(r.outputs.size(), 1u);
  } else {
    EXPECT_EQ(r.outputs.size(), 1u);
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing both texts in full.
  EXPECT_TRUE(joined(decodeAll(r)) == data);
}

// A larger digit means larger blocks, so alice29.txt at 9 fits in one block while book1 at 1 needs
// several.
INSTANTIATE_TEST_SUITE_P(Corpus, Kpak2recoverSoundFile,
                         testing::Values(CorpusCase{"calgary/book1", 1, true},
                                         CorpusCase{"canterbury/kennedy.xls", 2, true},
                                         CorpusCase{"artificial/random.txt", 1, true},
                                         CorpusCase{"large/bible.txt", 9, true},
                                         CorpusCase{"canterbury/alice29.txt", 9, false},
                                         CorpusCase{"artificial/aaa.txt", 1, false},
                                         CorpusCase{"artificial/a.txt", 9, false}));

// ---- a damaged file

enum class Hit { StoredCRC, SymbolData, BlockMagic };

struct DamageCase {
  const char *name;
  Hit hit;
};

void PrintTo(const DamageCase &c, std::ostream *os) {
  *os << c.name;
}

class Kpak2recoverDamagedFile : public testing::TestWithParam<DamageCase> {};

TEST_P(Kpak2recoverDamagedFile, OnlyTheDamagedBlockIsLost) {
  KP2_SKIP_WITHOUT_CORPUS("");
  std::string sound = compressStream(corpusFile("calgary/book1"), 1);
  TempDir soundDir;
  writeFile(soundDir / "scan.kp2", sound);
  // Scanning the sound file first gives the exact bit span of each block, so the damage can be
  // aimed at a chosen part.
  std::vector<Span> blocks = scanFile(soundDir / "scan.kp2").recorded;
  ASSERT_GE(blocks.size(), 5u);
  // With at least five blocks, the middle one has neighbours on both sides, which must survive or,
  // for a hit magic, join it.
  std::size_t k = blocks.size() / 2;
  // Splitting the sound file gives the expected data, which the switch below adjusts to the
  // damage. The scan.kp2 already in the directory does not begin with "rec" and is not picked up.
  std::vector<std::optional<std::string>> expected = decodeAll(recoverInto(soundDir, sound));
  ASSERT_EQ(expected.size(), blocks.size());

  std::uint64_t bit = 0;
  switch (GetParam().hit) {
    case Hit::StoredCRC:
      // A block's span begins with its 32-bit stored CRC, so bit 5 lies inside it. The data still
      // decodes but no longer matches its CRC.
      bit = blocks[k].first + 5;
      expected[k].reset();
      break;
    case Hit::SymbolData:
      bit = (blocks[k].first + blocks[k].second) / 2;
      expected[k].reset();
      break;
    case Hit::BlockMagic:
      // The block joins the one before it, whose output then fails.
      bit = blocks[k].first - 20;
      // Erasing entry k leaves k - 1 where it was, so the next line still reaches the block
      // before.
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(k));
      expected[k - 1].reset();
      break;
  }
  std::string damaged = sound;
  // Flips one bit, counting from the most significant bit of each byte. Bit 13 is in byte 1 with
  // mask 0x80 >> 5 = 0x04.
  damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (0x80 >> (bit % 8)));

  TempDir dir;
  Recovery r = recoverInto(dir, damaged);
  ASSERT_EQ(r.run.status, 0) << r.run.log;
  EXPECT_TRUE(decodeAll(r) == expected);
}

INSTANTIATE_TEST_SUITE_P(Damage, Kpak2recoverDamagedFile,
                         testing::Values(DamageCase{"StoredCRC", Hit::StoredCRC},
                                         DamageCase{"SymbolData", Hit::SymbolData},
                                         DamageCase{"BlockMagic", Hit::BlockMagic}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- concatenated streams

TEST(Kpak2recoverConcatenated, BlocksOfAllStreamsAreNumberedOnAndNothingBetweenIsKept) {
  KP2_SKIP_WITHOUT_CORPUS("");
  // The empty part is a stream without blocks in the middle of the file, so it must not shift the
  // numbering. The digits differ, yet each output has to decode under the one header the tool
  // writes.
  std::vector<std::pair<std::string, int>> parts = {{corpusFile("calgary/book2"), 3},
                                                    {"", 5},
                                                    {corpusFile("canterbury/alice29.txt"), 9},
                                                    {corpusFile("calgary/paper1"), 1}};
  std::string file, data;
  std::size_t blocks = 0;
  for (const auto &[content, digit] : parts) {
    std::string stream = compressStream(content, digit);
    TempDir alone;
    // Each stream is also split alone in its own directory. The sum of those counts is the number
    // of outputs expected from the joined file.
    blocks += recoverInto(alone, stream).outputs.size();
    file += stream;
    data += content;
  }

  TempDir dir;
  Recovery r = recoverInto(dir, file);
  ASSERT_EQ(r.run.status, 0) << r.run.log;
  // Between two streams lie a 32-bit CRC, at most 7 padding bits and a 32-bit header. These 71
  // bits stay under the recording minimum, so the count must match exactly.
  ASSERT_EQ(r.outputs.size(), blocks);
  for (std::size_t i = 0; i < blocks; i++) {
    char name[32];
    // Numbers run on from 1 across all streams. The buffer holds even a 20-digit number: 3 + 20 +
    // 8 characters and the terminator make 32.
    std::snprintf(name, sizeof name, "rec%05zudata.kp2", i + 1);
    EXPECT_EQ(r.outputs[i], dir / name);
  }
  EXPECT_TRUE(joined(decodeAll(r)) == data);
}

}  // namespace
