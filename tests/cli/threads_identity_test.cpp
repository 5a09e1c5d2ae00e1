// Any thread count gives the same output files, standard output, standard
// error and exit status as one thread, for compression, decompression and
// tests, on files and pipes, with intact and damaged inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "harness.h"

using namespace clitest;

namespace {

namespace fs = std::filesystem;

// Compared with --threads=1, the serial engine.
const char *const kThreadCounts[] = {"2", "3", "8", "0"};

// Where the data of a run comes from and goes to.
enum class Where { File, Stdout, Pipe };

// All that is compared between two runs. A new field has to be filled in outcome() and checked in
// expectSameOutcome(), or differences in it go unnoticed.
struct Outcome {
  bool exited = false;
  int status = -1;
  int termSig = 0;
  std::string err;
  std::string out;
  std::map<std::string, std::string> files;  // work/ after the run
};

// One run of the program, apart from its thread count.
struct Invocation {
  std::vector<std::string> args;
  std::map<std::string, std::string> inputs;  // files written to work/ first
  // Only the address is kept, so the string must outlive every run of this invocation.
  const std::string *pipeData = nullptr;      // standard input, if set
};

// Takes the regular files directly in work/ with their contents. The map sorts them by name, so
// the order in which the directory lists them does not matter.
std::map<std::string, std::string> filesOf(const TempDir &dir) {
  std::map<std::string, std::string> files;
  for (const auto &entry : fs::directory_iterator(dir.work())) {
    if (entry.is_regular_file()) {
      files[entry.path().filename().string()] = readFile(entry.path().string());
    }
  }
  return files;
}

// Each run gets a directory of its own, filled afresh. Otherwise an output file left by one thread
// count would already exist for the next, and inputs that a run removes would be gone.
Outcome outcome(const Invocation &r, const std::string &threads) {
  TempDir dir;
  for (const auto &[name, data] : r.inputs) writeFile(dir.path(name), data);
  RunOptions opts;
  opts.args = {"--threads=" + threads};
  // The thread count goes in front of the invocation's own arguments, so it is read as an option
  // even where file names follow.
  opts.args.insert(opts.args.end(), r.args.begin(), r.args.end());
  opts.stdinData = r.pipeData;
  RunResult result = run(dir, opts);
  Outcome o;
  o.exited = result.exited;
  o.status = result.status;
  o.termSig = result.termSig;
  o.err = result.err;
  o.out = result.out;
  o.files = filesOf(dir);
  return o;
}

// Large outputs are compared without printing them.
std::string firstDifference(const std::string &a, const std::string &b) {
  // Stops at the end of the shorter string. For "abc" and "abcd" it reports sizes 3 and 4 and a
  // first difference at byte 3, which is where the longer one goes on.
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(i);
}

// The first argument is the reference from one thread, the second the run being judged; the
// messages name the sizes in that order.
void expectSameOutcome(const Outcome &one, const Outcome &other) {
  EXPECT_EQ(other.exited, one.exited);
  EXPECT_EQ(other.status, one.status);
  EXPECT_EQ(other.termSig, one.termSig);
  EXPECT_EQ(other.err, one.err);
  // EXPECT_TRUE on the comparison instead of EXPECT_EQ, which would print both strings in full on
  // a failure.
  EXPECT_TRUE(other.out == one.out) << "standard output: " << firstDifference(one.out, other.out);
  std::vector<std::string> names;
  for (const auto &[name, data] : one.files) names.push_back(name);
  std::vector<std::string> otherNames;
  for (const auto &[name, data] : other.files) otherNames.push_back(name);
  // ASSERT_EQ leaves this function when the sets of names differ, so the at() calls below find
  // every name. Both lists come from sorted maps and can be compared as they are.
  ASSERT_EQ(otherNames, names);
  for (const auto &[name, data] : one.files) {
    EXPECT_TRUE(other.files.at(name) == data)
        << name << ": " << firstDifference(data, other.files.at(name));
  }
}

// The reference run is made once and then compared with each entry of kThreadCounts, so one
// invocation costs five runs of the program with the four counts listed.
void expectSameForEveryCount(const Invocation &r) {
  Outcome one = outcome(r, "1");
  for (const char *n : kThreadCounts) {
    SCOPED_TRACE(std::string("--threads=") + n);
    expectSameOutcome(one, outcome(r, n));
  }
}

// One way to run the program: its flag word and the route of the data. runOf() turns it into
// arguments and inputs.
struct Mode {
  std::string flags;
  Where where;
};

std::string describe(const Mode &m) {
  const char *where = m.where == Where::File ? "file" : (m.where == Where::Stdout ? "-c" : "pipe");
  return m.flags + " " + where;
}

// The run of `mode` over one input; `name` is the input's file name.
Invocation runOf(const Mode &mode, const std::string &name, const std::string &data) {
  Invocation r;
  r.args = {mode.flags};
  // A piped run names no file and puts none into work/, so any file found there afterwards was
  // made by the program. The address of `data` is kept, so callers must not pass a temporary.
  if (mode.where == Where::Pipe) {
    r.pipeData = &data;
    return r;
  }
  // The arguments end up as flags, then -c, then the file name, for example "-1 -c f".
  if (mode.where == Where::Stdout) r.args.push_back("-c");
  r.inputs[name] = data;
  r.args.push_back(name);
  return r;
}

// Fixtures are made with one thread: files written by the serial engine.
std::string serialCompressed(const std::string &data, const std::string &digit) {
  TempDir dir;
  writeFile(dir.path("in"), data);
  RunOptions opts;
  opts.args = {"--threads=1", digit};
  opts.stdinFile = "in";
  RunResult r = run(dir, opts);
  // A fatal assertion cannot be used in a function that returns a value. A failure is recorded
  // here, and the output is returned all the same.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Takes a copy, so the caller's stream stays intact. The mask is XORed in: 0x01 inverts just the
// lowest bit of the byte. `at` must be below the size of the string.
std::string flipped(std::string s, std::size_t at, unsigned char mask) {
  s[at] = static_cast<char>(s[at] ^ mask);
  return s;
}

// --- Compression -------------------------------------------------------

struct PlainInput {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char *label;
  // A function rather than the data itself, so that the corpus is read when the test runs and not
  // while the table is set up.
  std::string (*make)();
};

const PlainInput kPlainInputs[] = {
    // Several blocks at -1.
    {"text", [] { return corpusFile("canterbury/lcet10.txt"); }},
    {"binary", [] { return corpusFile("canterbury/kennedy.xls"); }},
    {"noise", [] { return randomData(250000); }},
    // Long runs, and exactly one -1 block's worth of input bytes.
    {"runs", [] { return corpusFile("artificial/aaa.txt"); }},
    {"empty", [] { return std::string(); }},
};

// The verbose modes bring the text on standard error into the comparison; the others cover mainly
// the data and the files left behind.
const Mode kCompressModes[] = {
    {"-1", Where::File},    {"-1", Where::Stdout},  {"-1", Where::Pipe},
    {"-1v", Where::File},   {"-1vv", Where::File},  {"-1vv", Where::Pipe},
    {"-1vvv", Where::File}, {"-9v", Where::Stdout}, {"-sv", Where::Pipe},
};

// The parameter is an index into kPlainInputs.
class CompressIdentity : public testing::TestWithParam<int> {};

TEST_P(CompressIdentity, SameAsOneThread) {
  const PlainInput &input = kPlainInputs[GetParam()];
  // Held in a named string for the whole loop, because the pipe modes keep its address.
  const std::string data = input.make();
  for (const Mode &mode : kCompressModes) {
    SCOPED_TRACE(describe(mode));
    expectSameForEveryCount(runOf(mode, "f", data));
  }
}

INSTANTIATE_TEST_SUITE_P(cliThreads, CompressIdentity,
                         testing::Range(0, static_cast<int>(std::size(kPlainInputs))),
                         [](const testing::TestParamInfo<int> &info) {
                           return std::string(kPlainInputs[info.param].label);
                         });

// --- Decompression and tests -----------------------------------------------

// The names are fixed at registration; the data is made on first use, so
// that listing the tests runs nothing.
const char *const kPackedLabels[] = {
    "intact",
    "intactDigit9",
    "intactManyBlocks",
    "concatenated",
    "trailingGarbage",
    "trailingZeros",
    "trailingHeaderStart",
    "secondStreamTruncated",
    "truncatedInFirstBlockHeader",
    "truncatedHalfWay",
    "truncatedInTrailer",
    "firstBlockCrcFlipped",
    "bitFlippedHalfWay",
    "combinedCrcFlipped",
    "empty",
    "notCompressed",
    "headerOnly",
};

// The streams are built on the first call and kept until the process ends, so the returned
// reference can safely be stored as pipe data. A label in kPackedLabels without an entry here
// makes at() throw.
const std::string &packedInput(const std::string &label) {
  static const std::map<std::string, std::string> inputs = [] {
    const std::string a = serialCompressed(corpusFile("canterbury/lcet10.txt"), "-1");
    const std::string b = serialCompressed(corpusFile("canterbury/alice29.txt"), "-1");
    const std::string big = serialCompressed(corpusFile("canterbury/kennedy.xls"), "-9");
    const std::string many = serialCompressed(corpusFile("large/world192.txt"), "-1");
    // Cuts and flips in the second half are placed relative to this length. The flip at offset 10
    // lands on the first byte of the first block's CRC, after the 4 bytes of stream header and 6
    // of block marker, so the stored checksum changes and the block's data does not.
    const std::size_t n = a.size();
    return std::map<std::string, std::string>{
        {"intact", a},
        {"intactDigit9", big},
        {"intactManyBlocks", many},
        {"concatenated", a + b},
        {"trailingGarbage", a + "trailing garbage\n"},
        {"trailingZeros", a + std::string(16, '\0')},
        {"trailingHeaderStart", a + "KPh"},
        {"secondStreamTruncated", a + b.substr(0, b.size() / 2)},
        // Stream header (4 bytes), block marker (6) and the block's CRC (4).
        {"truncatedInFirstBlockHeader", a.substr(0, 14)},
        {"truncatedHalfWay", a.substr(0, n / 2)},
        {"truncatedInTrailer", a.substr(0, n - 3)},
        {"firstBlockCrcFlipped", flipped(a, 10, 0x01)},
        {"bitFlippedHalfWay", flipped(a, n / 2, 0x10)},
        {"combinedCrcFlipped", flipped(a, n - 2, 0x80)},
        {"empty", ""},
        {"notCompressed", "this is not compressed data\n"},
        {"headerOnly", "KPh9"},
    };
  }();
  return inputs.at(label);
}

// Each route appears with decompression and each of file and pipe with -t. The flags vary -s, -q,
// -f and the verbosity, as messages must not depend on the thread count either.
const Mode kDecompressModes[] = {
    {"-d", Where::File},   {"-d", Where::Stdout},  {"-ds", Where::File}, {"-ds", Where::Stdout},
    {"-d", Where::Pipe},   {"-ds", Where::Pipe},   {"-dv", Where::File}, {"-dvv", Where::Stdout},
    {"-dvv", Where::Pipe}, {"-dq", Where::File},   {"-df", Where::File}, {"-t", Where::File},
    {"-tv", Where::File},  {"-tvv", Where::File},  {"-t", Where::Pipe},  {"-tv", Where::Pipe},
    {"-ts", Where::File},  {"-tsvv", Where::Pipe}, {"-tq", Where::File},
};

// The parameter is an index into kPackedLabels, so tests can be registered without building a
// stream.
class DecompressIdentity : public testing::TestWithParam<int> {};

TEST_P(DecompressIdentity, SameAsOneThread) {
  const std::string &data = packedInput(kPackedLabels[GetParam()]);
  for (const Mode &mode : kDecompressModes) {
    SCOPED_TRACE(describe(mode));
    expectSameForEveryCount(runOf(mode, "f.kp2", data));
  }
}

INSTANTIATE_TEST_SUITE_P(cliThreads, DecompressIdentity,
                         testing::Range(0, static_cast<int>(std::size(kPackedLabels))),
                         [](const testing::TestParamInfo<int> &info) {
                           return std::string(kPackedLabels[info.param]);
                         });

// Several files in one run: later files after a refusal, a failed test or a
// fatal error, and the unprocessed-files warning.
TEST(cliThreadsIdentity, SeveralFilesInOneRun) {
  // Returns a copy, which the tables below then own.
  auto find = [](const std::string &label) { return packedInput(label); };
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> inputs;
  };
  const std::string text = corpusFile("canterbury/lcet10.txt");
  const std::string book = corpusFile("canterbury/plrabn12.txt");
  // In the second case a.kp2 is both an argument and the name that the output of "a" would take,
  // so that output already exists when the run starts.
  const Case cases[] = {
      {{"-1v", "a", "b", "c"}, {{"a", text}, {"b", book}, {"c", ""}}},
      {{"-1", "a", "a.kp2", "b"}, {{"a", text}, {"a.kp2", "x"}, {"b", book}}},
      {{"-tv", "a.kp2", "b.kp2", "c.kp2", "d.kp2"},
       {{"a.kp2", find("intact")},
        {"b.kp2", find("truncatedHalfWay")},
        {"c.kp2", find("notCompressed")},
        {"d.kp2", find("concatenated")}}},
      {{"-dk", "a.kp2", "b.kp2", "c.kp2"},
       {{"a.kp2", find("intact")},
        {"b.kp2", find("trailingGarbage")},
        {"c.kp2", find("notCompressed")}}},
      {{"-dv", "a.kp2", "b.kp2", "c.kp2"},
       {{"a.kp2", find("concatenated")},
        {"b.kp2", find("bitFlippedHalfWay")},
        {"c.kp2", find("intact")}}},
      {{"-dc", "a.kp2", "b.kp2"},
       {{"a.kp2", find("intact")}, {"b.kp2", find("truncatedInTrailer")}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Invocation r;
    r.args = c.args;
    r.inputs = c.inputs;
    expectSameForEveryCount(r);
  }
}

// Thread counts from the environment are applied like the command line's.
TEST(cliThreadsIdentity, ThreadCountFromTheEnvironment) {
  const std::string data = corpusFile("canterbury/lcet10.txt");
  const std::string packed = serialCompressed(data, "-1");
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    // Includes options that the environment supplied in the tested run: where KPAK holds "-1
    // --threads=3" and `args` is empty, this is "-1".
    std::vector<std::string> serialArgs;  // the same run with one thread
    bool decoding;
  };
  const Case cases[] = {
      {{{"KPAK2", "--threads=2"}}, {"-1"}, {"-1"}, false},
      {{{"KPAK", "-1 --threads=3"}}, {}, {"-1"}, false},
      {{{"KPAK2", "--threads=8"}, {"KPAK", "--threads=2"}}, {"-1v"}, {"-1v"}, false},
      {{{"KPAK2", "--threads=2"}}, {"-d"}, {"-d"}, true},
      {{{"KPAK2", "--threads=0"}}, {"-tvv"}, {"-tvv"}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    const std::string &in = c.decoding ? packed : data;
    // One directory serves both runs, since the data goes from standard input to standard output
    // and "in" is not named as an argument.
    TempDir dir;
    writeFile(dir.path("in"), in);
    RunOptions opts;
    opts.args = c.args;
    opts.stdinFile = "in";
    opts.env = c.env;
    RunResult withEnv = run(dir, opts);
    // Without this the reference run would still see the variables, and their options would be
    // applied to it as well.
    opts.env.clear();
    opts.args = c.serialArgs;
    opts.args.insert(opts.args.begin(), "--threads=1");
    RunResult one = run(dir, opts);
    EXPECT_EQ(withEnv.status, one.status);
    EXPECT_EQ(withEnv.err, one.err);
    // Only equality with one thread is checked, not that the requested number of threads ran.
    EXPECT_TRUE(withEnv.out == one.out) << firstDifference(one.out, withEnv.out);
  }
}

}  // namespace
