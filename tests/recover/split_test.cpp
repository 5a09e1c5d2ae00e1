// Second pass and whole in-process runs on crafted files: the exact bytes of
// every output, and what happens when reading or writing fails.
#include "split.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bit_builder.h"
#include "bitstream.h"
#include "boundaries.h"
#include "recover_fixture.h"
#include "report.h"

namespace {

// A stream with blocks of the given bit lengths, each after a block magic and
// the first one at a byte boundary, the rest wherever their lengths put them.
struct CraftedFile {
  BitBuilder bits;
  std::vector<Span> blocks;
};

CraftedFile craft(const std::vector<std::uint64_t> &lengths) {
  CraftedFile f;
  for (unsigned char c : {0x4B, 0x50, 0x68, 0x35}) f.bits.putByte(c);
  unsigned seed = 20;
  for (std::uint64_t len : lengths) {
    f.bits.blockMagic();
    std::uint64_t start = f.bits.size();
    f.bits.filler(len, seed++);
    f.blocks.push_back({start, f.bits.size() - 1});
  }
  f.bits.eosMagic().put(0x12345678, 32).pad();
  return f;
}

const std::vector<std::uint64_t> kLengths = {131, 200, 1001, 777, 4099, 64};

class Kpak2recoverSplit : public testing::Test {
 protected:
  void SetUp() override { writeFile(input_, file_.bits.bytes()); }

  RunResult run() { return runInProcess({"kpak2recover", input_}); }

  void expectOutput(int blockNo, const std::string &name) {
    const Span &b = file_.blocks.at(blockNo - 1);
    EXPECT_EQ(bytesOf(readFile(dir_ / name)), expectedOutput(file_.bits, b.first, b.second))
        << name;
  }

  TempDir dir_;
  std::string input_ = dir_ / "data.kp2";
  CraftedFile file_ = craft(kLengths);
};

TEST_F(Kpak2recoverSplit, WritesEveryRecordedBlockAsOneBlockStream) {
  RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.log;
  // The 64-bit stretch is too short; the other five are numbered without gaps.
  EXPECT_EQ(listDir(dir_.path()),
            (std::vector<std::string>{"data.kp2", "rec00001data.kp2", "rec00002data.kp2",
                                      "rec00003data.kp2", "rec00004data.kp2", "rec00005data.kp2"}));
  for (int n = 1; n <= 5; n++) expectOutput(n, "rec0000" + std::to_string(n) + "data.kp2");
  EXPECT_NE(r.log.find("   writing block 5 to `" + dir_ / "rec00005data.kp2" + "' ...\n"),
            std::string::npos);
  EXPECT_TRUE(r.log.ends_with("kpak2recover: finished\n")) << r.log;
}

// Consecutive lengths move each next block's first bit, stored CRC and last
// bit through every offset within a byte.
TEST(Kpak2recoverSplitOffsets, CopiesBlocksAtEveryBitOffset) {
  std::vector<std::uint64_t> lengths;
  for (std::uint64_t len = 131; len < 131 + 17; len++) lengths.push_back(len);
  lengths.push_back(5000);
  CraftedFile f = craft(lengths);
  TempDir dir;
  writeFile(dir / "o.kp2", f.bits.bytes());

  RunResult r = runInProcess({"kpak2recover", dir / "o.kp2"});
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_EQ(listDir(dir.path()).size(), lengths.size() + 1);
  for (std::size_t i = 0; i < lengths.size(); i++) {
    char name[32];
    std::snprintf(name, sizeof name, "rec%05zuo.kp2", i + 1);
    const Span &b = f.blocks[i];
    EXPECT_EQ(bytesOf(readFile(dir / name)), expectedOutput(f.bits, b.first, b.second)) << name;
  }
}

TEST_F(Kpak2recoverSplit, AppendsSuffixAndOverwritesExistingOutput) {
  std::string tar = dir_ / "data.tar";
  std::filesystem::rename(input_, tar);
  writeFile(dir_ / "rec00002data.tar.kp2", std::string(100000, 'x'));
  RunResult r = runInProcess({"kpak2recover", tar});
  ASSERT_EQ(r.status, 0) << r.log;
  expectOutput(1, "rec00001data.tar.kp2");
  expectOutput(2, "rec00002data.tar.kp2");
}

// The outputs hold the input's data and must not be readable more widely.
TEST_F(Kpak2recoverSplit, NewOutputsAreNoMoreOpenThanTheInput) {
  struct Case {
    mode_t input, output;
  };
  for (Case c : {Case{0600, 0600}, Case{0400, 0600}, Case{0640, 0640}, Case{0666, 0666}}) {
    std::filesystem::remove(dir_ / "rec00001data.kp2");
    ASSERT_EQ(chmod(input_.c_str(), c.input), 0);
    mode_t old = umask(0);
    RunResult r = run();
    umask(old);
    ASSERT_EQ(r.status, 0) << r.log;
    struct stat st;
    ASSERT_EQ(stat((dir_ / "rec00001data.kp2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.output) << std::oct << c.input;
  }
}

TEST_F(Kpak2recoverSplit, OutputThatCannotBeCreatedStopsTheRun) {
  std::string blocker = dir_ / "rec00002data.kp2";
  std::filesystem::create_directory(blocker);
  RunResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.log.ends_with("   writing block 2 to `" + blocker +
                              "' ...\n"
                              "kpak2recover: can't write `" +
                              blocker + "'\n"))
      << r.log;
  expectOutput(1, "rec00001data.kp2");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "rec00003data.kp2"));
}

TEST_F(Kpak2recoverSplit, WriteFailureIsReportedWithReason) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::filesystem::create_symlink("/dev/full", dir_ / "rec00001data.kp2");
  RunResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.log.ends_with("kpak2recover: I/O error reading `" + input_ +
                              "', possible reason follows.\n"
                              "kpak2recover: No space left on device\n"
                              "kpak2recover: warning: output file(s) may be incomplete.\n"))
      << r.log;
}

// A link in the output's place must not let the run truncate its own input.
TEST_F(Kpak2recoverSplit, NeverOverwritesTheInputThroughALink) {
  for (bool hard : {false, true}) {
    std::string link = dir_ / "rec00001data.kp2";
    std::filesystem::remove(link);
    hard ? std::filesystem::create_hard_link(input_, link)
         : std::filesystem::create_symlink(input_, link);
    RunResult r = run();
    EXPECT_EQ(r.status, 1) << "hard " << hard;
    EXPECT_TRUE(r.log.ends_with("kpak2recover: can't write `" + link + "'\n")) << r.log;
    EXPECT_EQ(bytesOf(readFile(input_)), file_.bits.bytes()) << "hard " << hard;
  }
}

TEST_F(Kpak2recoverSplit, ReadFailureIsReportedWithReason) {
  std::string sub = dir_ / "sub";
  std::filesystem::create_directory(sub);
  RunResult r = runInProcess({"kpak2recover", sub});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.log.ends_with("kpak2recover: I/O error reading `" + sub +
                              "', possible reason follows.\n"
                              "kpak2recover: Is a directory\n"
                              "kpak2recover: warning: output file(s) may be incomplete.\n"))
      << r.log;
}

// An input that shrinks between the passes must not be reported as recovered,
// and the outputs already written must stay whole.
TEST_F(Kpak2recoverSplit, InputShorterInSecondPassFails) {
  std::FILE *log = std::fopen("/dev/null", "w");
  ASSERT_NE(log, nullptr);
  RecoverSession s{"kpak2recover", input_, "", log};
  BlockTables t = allocBlockTables(s);
  BitStream bs = bsOpenReadStream(s, std::fopen(input_.c_str(), "rb"));
  findBlockBoundaries(s, bs, t);
  ASSERT_EQ(t.rbCtr, 5);

  std::filesystem::resize_file(input_, (file_.blocks[2].first + 300) / 8);
  EXPECT_THROW(writeRecordedBlocks(s, t), RecoveryFailed);
  std::fclose(log);
  expectOutput(1, "rec00001data.kp2");
  expectOutput(2, "rec00002data.kp2");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "rec00004data.kp2"));
}

}  // namespace
