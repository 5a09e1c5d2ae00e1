// kpak2 --list: the layout of its lines, its figures against what the files
// hold and the serial decoder's walk, its messages and exit statuses.
#include "list.h"

#include <gtest/gtest.h>

#include <sstream>

#include "format/constants.h"
#include "harness.h"
#include "kplib.h"

using namespace clitest;

namespace {

// Runs the real program with --list on files compressed in a scratch directory and compares its
// printed figures with independent sources. The text is parsed back into Row values, while
// serialWalk takes the CRCs from a one-thread -tvvv run and bitsAt reads markers straight out of
// the compressed bytes. expectVerboseRowsMatch joins these three views, so a wrong offset, length
// or count shows up as a disagreement between them. The later tests pin the messages, exit
// statuses and refusals, and check that listing leaves the input alone.
const std::string kHeader =
    "File     Streams  Blocks   Compressed Decompressed  Ratio Digits  Name\n";
// Four lines long: the brief header followed by titles for the stream, block and trailing rows.
// rows() skips exactly that number with -v, so a new title line here means changing the 4 there.
const std::string kVerboseHeader = kHeader +
                                   "Stream    Number Digit   ByteOffset   ByteLength  Blocks "
                                   "Decompressed      CRC\n"
                                   "Block     Number Stream     BitOffset BitLength       Offset "
                                   "    Size      CRC\n"
                                   "Trailing   ByteOffset   ByteLength\n";

const std::string kStdinRefusal =
    "kpak2: standard input cannot be listed; name the files to list.\n";

// getline drops the newline and gives no extra empty line after a final one, so "a\nb\n" yields
// two lines. Callers that compare whole lines therefore add "\n" back themselves.
std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  for (std::string word; in >> word;) w.push_back(word);
  return w;
}

// A line of the listing: its kind, its fields and, for file and total
// lines, the name: what follows the two spaces after the seventh field.
struct Row {
  // The first word of the line, such as "file" or "block". It is kept out of `fields`, so field 0
  // is the first figure after it.
  std::string kind;
  std::vector<std::string> fields;
  std::string name;

  // On file and total lines the indexes are 0 streams, 1 blocks, 2 compressed, 3 decompressed, 4
  // ratio and 5 digits. A missing field or one that doesn't start with a number throws, which
  // fails the test. The ratio must be compared as text, because stoull would stop at the point and
  // turn "0.667" into 0.
  unsigned long long num(std::size_t i) const { return std::stoull(fields.at(i)); }
};

// Walks the line by position instead of taking the list from words(), because a file name may
// contain spaces: "two words.kp2" has to come back whole as the name.
Row parseRow(const std::string &line) {
  Row row;
  std::vector<std::string> w = words(line);
  row.kind = w.at(0);
  // File and total lines have six figures and then a name, so their count is fixed. On other rows,
  // whatever follows the kind is a field.
  std::size_t fieldCount = (row.kind == "file" || row.kind == "total") ? 6 : w.size() - 1;
  std::size_t pos = 0;
  for (std::size_t i = 0; i <= fieldCount; i++) {
    // On the last word of a row without a name, `end` is npos. substr then clamps to the end of
    // the line, and the loop stops before npos is used as a start.
    pos = line.find_first_not_of(' ', pos);
    std::size_t end = line.find(' ', pos);
    if (i > 0) row.fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  // Stream and block rows have seven fields and a trailing row has two, so a count of six singles
  // out the rows with a name. Giving another kind six fields would send it in here by mistake.
  if (fieldCount == 6) {
    EXPECT_EQ(line.substr(pos, 2), "  ") << line;
    row.name = line.substr(pos + 2);
  }
  return row;
}

// The rows after the header lines.
std::vector<Row> rows(const std::string &out, bool verbose) {
  std::vector<std::string> lines = splitLines(out);
  std::size_t headerLines = verbose ? 4 : 1;
  // A short output is recorded as a failure but doesn't stop the helper. The loop below then runs
  // zero times and the caller gets an empty vector, which is why callers check the size before
  // indexing.
  EXPECT_GE(lines.size(), headerLines);
  std::vector<Row> result;
  for (std::size_t i = headerLines; i < lines.size(); i++) result.push_back(parseRow(lines[i]));
  return result;
}

std::vector<Row> rowsOf(const std::vector<Row> &all, const std::string &kind) {
  std::vector<Row> some;
  for (const Row &r : all) {
    if (r.kind == kind) some.push_back(r);
  }
  return some;
}

// Where each word of a line ends: right-aligned columns end where their
// titles end.
std::vector<std::size_t> wordEnds(const std::string &line) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < line.size(); i++) {
    // A word ends at a non-space followed by a space or by the end of the line. For "ab  c" the
    // ends are 1 and 4.
    if (line[i] != ' ' && (i + 1 == line.size() || line[i + 1] == ' ')) ends.push_back(i);
  }
  return ends;
}

// Compares columns 1 to `columns` and skips column 0, the kind, which is left-aligned: "File" and
// "total" start together but end apart. The name column is left out for the same reason.
void expectAlignedUnder(const std::string &header, const std::string &line, std::size_t columns) {
  std::vector<std::size_t> h = wordEnds(header), l = wordEnds(line);
  ASSERT_GE(h.size(), columns + 1);
  ASSERT_GE(l.size(), columns + 1);
  for (std::size_t i = 1; i <= columns; i++) EXPECT_EQ(l[i], h[i]) << line;
}

// The serial decoder's walk, from the diagnostics of a one-thread -tvvv:
// for each stream its stored CRC and the stored CRCs of its blocks.
struct SerialStream {
  std::string crc;
  std::vector<std::string> blockCrcs;
};

// The eight hexadecimal digits after `marker` in `line`, or "".
std::string hexAfter(const std::string &line, const std::string &marker) {
  std::size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  // substr clamps, so a line cut short after the marker gives fewer than eight digits, and the
  // later comparison with the listing fails.
  return line.substr(at + marker.size(), 8);
}

std::vector<SerialStream> serialWalk(const RunDir &dir, const std::string &name) {
  RunResult r = run(dir, {"-tvvv", "--threads=1", name});
  EXPECT_EQ(r.status, 0) << r.err;
  // Starts with one open stream that collects block CRCs. A "combined CRCs" line closes it and
  // opens the next, so one empty entry is left over at the end and is popped. A stream without
  // data still counts, with no block CRCs.
  std::vector<SerialStream> streams(1);
  for (const std::string &line : splitLines(r.err)) {
    std::string block = hexAfter(line, ": huff+mtf rt+rld {0x");
    if (!block.empty()) streams.back().blockCrcs.push_back(block);
    std::string stream = hexAfter(line, "combined CRCs: stored = 0x");
    if (!stream.empty()) {
      streams.back().crc = stream;
      streams.emplace_back();
    }
  }
  streams.pop_back();
  return streams;
}

// Reads up to 64 bits, highest bit of a byte first, from a bit offset counted from the start of
// the data. Bit 10 is in byte 1 with shift 7 - 2 = 5. Reading past the end throws from at()
// instead of returning made-up bits.
unsigned long long bitsAt(const std::string &data, unsigned long long bit, int count) {
  unsigned long long v = 0;
  for (int i = 0; i < count; i++, bit++) {
    unsigned char byte = static_cast<unsigned char>(data.at(bit / 8));
    v = (v << 1) | ((byte >> (7 - bit % 8)) & 1u);
  }
  return v;
}

// What a file's streams are: the digit and the compressed bytes of each.
struct StreamShape {
  int digit;
  std::size_t bytes;
};

// Checks the -v rows of one file against the file's bytes, the original
// data and the serial walk: counts, CRCs, digits, offsets, lengths and
// markers.
void expectVerboseRowsMatch(const std::vector<Row> &all, const std::string &z,
                            const std::string &original, const std::vector<SerialStream> &walk,
                            const std::vector<StreamShape> &shapes, unsigned long long trailing) {
  ASSERT_EQ(rowsOf(all, "stream").size(), walk.size());
  ASSERT_EQ(walk.size(), shapes.size());
  // Three running positions that are not reset between streams: compressed bytes, decompressed
  // bytes and the block number. The listing is thus required to number blocks and give their
  // offsets across the whole file, not per stream.
  unsigned long long byteOffset = 0, offset = 0, blockNo = 0;
  std::size_t row = 1;  // all[0] is the file line
  for (std::size_t s = 0; s < shapes.size(); s++) {
    // `row` moves on with each row taken, so the order is checked too: a stream row must come
    // directly before its own blocks.
    const Row &sr = all.at(row++);
    ASSERT_EQ(sr.kind, "stream");
    EXPECT_EQ(sr.num(0), s + 1);
    EXPECT_EQ(sr.num(1), static_cast<unsigned long long>(shapes[s].digit));
    EXPECT_EQ(sr.num(2), byteOffset);
    EXPECT_EQ(sr.num(3), shapes[s].bytes);
    EXPECT_EQ(sr.num(4), walk[s].blockCrcs.size());
    EXPECT_EQ(sr.fields.at(6), walk[s].crc);
    unsigned long long streamSize = 0;
    for (std::size_t b = 0; b < walk[s].blockCrcs.size(); b++) {
      const Row &br = all.at(row++);
      ASSERT_EQ(br.kind, "block");
      EXPECT_EQ(br.num(0), ++blockNo);
      EXPECT_EQ(br.num(1), s + 1);
      // The listed bit offset must point at the block marker itself, so the block's length counts
      // its marker as well.
      EXPECT_EQ(bitsAt(z, br.num(2), KP_MAGIC_BITS), KP_BLOCK_MAGIC) << br.num(2);
      unsigned long long end = br.num(2) + br.num(3);
      // Blocks leave no gaps. `row` is already past this block, so all.at(row) is the next one and
      // must begin where this one ends. After the last block of a stream, the end-of-stream marker
      // must stand there instead.
      if (b + 1 < walk[s].blockCrcs.size()) {
        EXPECT_EQ(end, all.at(row).num(2));
      } else {
        EXPECT_EQ(bitsAt(z, end, KP_MAGIC_BITS), KP_EOS_MAGIC);
      }
      EXPECT_EQ(br.num(4), offset);
      EXPECT_EQ(br.fields.at(6), walk[s].blockCrcs[b]);
      offset += br.num(5);
      streamSize += br.num(5);
    }
    EXPECT_EQ(sr.num(5), streamSize);
    byteOffset += sr.num(3);
  }
  EXPECT_EQ(offset, original.size());
  EXPECT_EQ(rowsOf(all, "block").size(), blockNo);
  // Stream lengths are whole bytes and, with the trailing bytes, must add up to the file size, so
  // nothing in the file goes unlisted.
  EXPECT_EQ(byteOffset + trailing, z.size());
  std::vector<Row> tail = rowsOf(all, "trailing");
  if (trailing == 0) {
    // `row` has counted the file, stream and block rows by now. Equality with the size proves
    // there are no extra rows; with trailing bytes exactly one more is allowed, and it comes last.
    EXPECT_EQ(row, all.size());
    EXPECT_TRUE(tail.empty());
  } else {
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_EQ(row + 1, all.size());
    EXPECT_EQ(tail[0].num(0), byteOffset);
    EXPECT_EQ(tail[0].num(1), trailing);
  }
}

TEST(cliList, OneBlockFileExactLines) {
  RunDir dir;
  const std::string z = compressed("hello\n", "-9");
  writeFile(dir.path("a.kp2"), z);
  // The CRCs in the expected lines come from the decoder's own diagnostics, so the test needs no
  // checksum code.
  std::vector<SerialStream> walk = serialWalk(dir, "a.kp2");
  ASSERT_EQ(walk.size(), 1u);
  ASSERT_EQ(walk[0].blockCrcs.size(), 1u);

  RunResult r = run(dir, {"--list", "a.kp2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  char line[256];
  // The ratio is decompressed over compressed size, here 6 divided by the file size, and the
  // widths are spelled out so that a shifted column fails the comparison.
  std::snprintf(line, sizeof line,
                "file           1       1 %12zu            6 %6.3f      9  a.kp2\n", z.size(),
                6.0 / static_cast<double>(z.size()));
  EXPECT_EQ(r.out, kHeader + line);

  // The block runs from the marker after the 4-byte header to the trailer's.
  unsigned long long bitLength = 0;
  // The search starts at bit 80, past the 32-bit header and the block's own 48-bit marker. It
  // moves one bit at a time because the end of a block need not fall on a byte boundary.
  // Subtracting 32 keeps the block's marker in the length.
  for (unsigned long long bit = 32 + 48; bit + 48 <= z.size() * 8; bit++) {
    if (bitsAt(z, bit, 48) == KP_EOS_MAGIC) {
      bitLength = bit - 32;
      break;
    }
  }
  // Zero means that no end marker was found; going on would only compare the listing with a
  // meaningless length.
  ASSERT_GT(bitLength, 0u);
  r = run(dir, {"--list", "-v", "a.kp2"});
  EXPECT_EQ(r.status, 0);
  char stream[256], block[256];
  std::snprintf(stream, sizeof stream,
                "stream         1     9            0 %12zu       1            6 %s\n", z.size(),
                walk[0].crc.c_str());
  std::snprintf(block, sizeof block,
                "block          1      1            32 %9llu            0        6 %s\n", bitLength,
                walk[0].blockCrcs[0].c_str());
  EXPECT_EQ(r.out, kVerboseHeader + line + stream + block);

  // Listing leaves the directory as it was.
  EXPECT_EQ(readFile(dir.path("a.kp2")), z);
  EXPECT_FALSE(exists(dir.path("a")));
}

TEST(cliList, EmptyDataFileExactLines) {
  RunDir dir;
  const std::string z = compressed("", "-9");
  // Fourteen bytes are the 4-byte header, the 6-byte end-of-stream marker and a 4-byte combined
  // CRC. With no block there is nothing to combine, so the CRC below is zero, and the ratio is 0 /
  // 14.
  ASSERT_EQ(z.size(), 14u);
  writeFile(dir.path("e.kp2"), z);
  RunResult r = run(dir, {"--list", "-v", "e.kp2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            kVerboseHeader +
                "file           1       0           14            0  0.000      9  e.kp2\n"
                "stream         1     9            0           14       0            0 00000000\n");
}

// A file of many blocks, listed with several thread counts: the figures
// are those of the file and the serial walk, and the same for every count.
TEST(cliList, MultiBlockCorpusFileMatchesTheSerialWalk) {
  KP2_SKIP_WITHOUT_CORPUS("calgary/book1");
  RunDir dir;
  const std::string original = corpusFile("calgary/book1");
  const std::string z = compressed(original, "-1");
  writeFile(dir.path("book1.kp2"), z);
  std::vector<SerialStream> walk = serialWalk(dir, "book1.kp2");
  ASSERT_EQ(walk.size(), 1u);
  // Guards the test's own purpose: with few blocks, the links between neighbouring blocks and the
  // work of several threads would hardly be tried.
  ASSERT_GT(walk[0].blockCrcs.size(), 5u);

  // The one-thread listing is checked in full and then serves as the reference, so the other
  // thread counts need just a text comparison.
  RunResult first = run(dir, {"--list", "-v", "--threads=1", "book1.kp2"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  std::vector<Row> all = rows(first.out, true);
  ASSERT_FALSE(all.empty());
  const Row &file = all[0];
  EXPECT_EQ(file.kind, "file");
  EXPECT_EQ(file.num(0), 1u);
  EXPECT_EQ(file.num(1), walk[0].blockCrcs.size());
  EXPECT_EQ(file.num(2), z.size());
  EXPECT_EQ(file.num(3), original.size());
  EXPECT_EQ(file.fields[5], "1");
  EXPECT_EQ(file.name, "book1.kp2");
  expectVerboseRowsMatch(all, z, original, walk, {{1, z.size()}}, 0);

  for (const char *threads : {"--threads=3", "--threads=0"}) {
    RunResult again = run(dir, {"--list", "-v", threads, "book1.kp2"});
    EXPECT_EQ(again.status, 0) << threads;
    EXPECT_EQ(again.out, first.out) << threads;
  }
  // Without -v: the header and the file line alone.
  RunResult brief = run(dir, {"--list", "book1.kp2"});
  // Index 4 is the first line after the four header lines of the verbose output, that is, the file
  // line. It must be the same with and without -v.
  EXPECT_EQ(brief.out, kHeader + splitLines(first.out).at(4) + "\n");
}

TEST(cliList, ConcatenatedStreamsOfMixedDigitsAndTrailingBytes) {
  RunDir dir;
  // The first piece is large enough for several blocks at -1 while the second is tiny, so block
  // numbers and offsets have to carry over between streams of different shape.
  const std::string a = textData(250000, 1), b = textData(1000, 2), c = textData(90000, 3);
  const std::string za = compressed(a, "-1"), zb = compressed(b, "-9"), zc = compressed(c, "-5");
  const std::string streams = za + zb + zc;
  const std::string garbage = "not a stream, just bytes";
  struct Case {
    std::string name;
    std::string trailing;
  };
  // The same streams are listed with and without bytes after them. Trailing bytes are no error:
  // the status stays 0 and nothing goes to standard error.
  for (const Case &k : {Case{"mixed.kp2", ""}, Case{"tail.kp2", garbage}}) {
    const std::string z = streams + k.trailing;
    writeFile(dir.path(k.name), z);
    std::vector<SerialStream> walk = serialWalk(dir, k.name);
    RunResult r = run(dir, {"--list", "-v", k.name});
    EXPECT_EQ(r.status, 0) << k.name;
    EXPECT_EQ(r.err, "") << k.name;
    std::vector<Row> all = rows(r.out, true);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].num(0), 3u);
    // The compressed figure is the size of the whole file, trailing bytes included, whereas the
    // decompressed figure adds up the streams' data.
    EXPECT_EQ(all[0].num(2), z.size());
    EXPECT_EQ(all[0].num(3), a.size() + b.size() + c.size());
    // Digits are listed in rising order, not in file order: the streams come as 1, 9, 5.
    EXPECT_EQ(all[0].fields[5], "1,5,9");
    expectVerboseRowsMatch(all, z, a + b + c, walk,
                           {{1, za.size()}, {9, zb.size()}, {5, zc.size()}}, k.trailing.size());
  }
}

TEST(cliList, SeveralFilesGetATotalLine) {
  RunDir dir;
  const std::string a = textData(150000, 4), b = textData(5000, 5);
  writeFile(dir.path("a.kp2"), compressed(a, "-1"));
  // Two streams at different digits in one file, under a name with a space, so the sums, the
  // merged digits and the name parsing are tried together.
  writeFile(dir.path("two words.kp2"), compressed(b, "-3") + compressed(b, "-9"));
  RunResult r = run(dir, {"--list", "a.kp2", "two words.kp2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0] + "\n", kHeader);
  std::vector<Row> all = rows(r.out, false);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "a.kp2");
  EXPECT_EQ(all[1].name, "two words.kp2");
  const Row &total = all[2];
  EXPECT_EQ(total.kind, "total");
  EXPECT_EQ(total.name, "2 files");
  // The first four figures are plain sums. The ratio is not: it is worked out again from the
  // summed sizes, as checked below.
  for (std::size_t i = 0; i < 4; i++) EXPECT_EQ(total.num(i), all[0].num(i) + all[1].num(i)) << i;
  EXPECT_EQ(total.num(3), a.size() + 2 * b.size());
  EXPECT_EQ(total.fields[4], kpak2::formatRatio(total.num(2), total.num(3)));
  EXPECT_EQ(all[0].fields[5], "1");
  EXPECT_EQ(all[1].fields[5], "3,9");
  // The total's digits are the union of the files' sets: {1} and {3,9} give "1,3,9".
  EXPECT_EQ(total.fields[5], "1,3,9");
  for (std::size_t i = 1; i < lines.size(); i++) expectAlignedUnder(lines[0], lines[i], 6);
}

// Bit n of the mask stands for digit n, and an empty mask prints "-". formatRatio takes the
// compressed size first: 3 and 2 give 2 / 3, rounded to 0.667. A zero size on both sides must give
// 0.000 and not a division by zero.
TEST(cliList, FormattedPieces) {
  EXPECT_EQ(kpak2::formatDigits(0), "-");
  EXPECT_EQ(kpak2::formatDigits(1u << 9), "9");
  EXPECT_EQ(kpak2::formatDigits((1u << 1) | (1u << 9) | (1u << 4)), "1,4,9");
  EXPECT_EQ(kpak2::formatRatio(14, 0), "0.000");
  EXPECT_EQ(kpak2::formatRatio(0, 0), "0.000");
  EXPECT_EQ(kpak2::formatRatio(1000, 3456), "3.456");
  EXPECT_EQ(kpak2::formatRatio(3, 2), "0.667");
}

// The listing of bytes in memory, the path a fuzz target takes, gives the
// command's lines and the library's codes.
TEST(cliList, MemoryListingIsTheCommandsListing) {
  RunDir dir;
  const std::string z = compressed(textData(120000, 6), "-1") + "tail";
  writeFile(dir.path("m.kp2"), z);
  for (bool verbose : {false, true}) {
    RunResult r = run(dir, verbose ? std::vector<std::string>{"--list", "-v", "m.kp2"}
                                   : std::vector<std::string>{"--list", "m.kp2"});
    kpak2::ListOutcome o = kpak2::listBuffer(z.data(), z.size(), "m.kp2", verbose, 2);
    EXPECT_EQ(o.code, KP_OK);
    // listBuffer returns the rows without the header, so the header is put in front before
    // comparing with the command's output.
    EXPECT_EQ((verbose ? kVerboseHeader : kHeader) + o.text, r.out);
  }
  // A complete header with nothing after it is a premature end, while bytes that are no header at
  // all are a bad magic number.
  EXPECT_EQ(kpak2::listBuffer("KPh9", 4, "x", false, 1).code, KP_UNEXPECTED_EOF);
  EXPECT_EQ(kpak2::listBuffer("hello", 5, "x", false, 1).code, KP_DATA_ERROR_MAGIC);
  // Dropping 8 bytes removes the 4 of "tail" and the last 4 of the stream. The blocks before the
  // cut are intact, yet no text is returned: a file that fails gives no partial listing.
  EXPECT_EQ(kpak2::listBuffer(z.data(), z.size() - 8, "x", true, 1).text, "");
}

// A damaged or foreign file: the reason -t gives, after the name, exit 2.
TEST(cliList, DamagedAndForeignFilesGiveTheTestReasonAndStatusTwo) {
  const std::string z = compressed(textData(300000, 7), "-1");
  std::string flipped = z;
  flipped[z.size() / 2] = static_cast<char>(flipped[z.size() / 2] ^ 0x10);
  std::string badCrc = z;
  // Byte 10 follows the 4-byte header and the 6-byte block marker.
  badCrc[10] = static_cast<char>(badCrc[10] ^ 0x01);  // first block's stored CRC
  struct Case {
    const char *what;
    std::string data;
    const char *reason;
  };
  const Case cases[] = {
      {"flipped byte", flipped, nullptr},
      {"stored CRC", badCrc, "data integrity (CRC) error in data"},
      {"truncated", z.substr(0, z.size() / 2), "file ends unexpectedly"},
      {"header only", z.substr(0, 4), "file ends unexpectedly"},
      {"empty", "", "file ends unexpectedly"},
      {"not compressed", "plain text, not compressed\n",
       "bad magic number (file not created by kpak2)"},
      {"second stream cut", z + z.substr(0, 100), "file ends unexpectedly"},
  };
  for (const Case &c : cases) {
    RunDir dir;
    writeFile(dir.path("f.kp2"), c.data);
    RunResult t = run(dir, {"-t", "f.kp2"});
    // -t may print advice after the reason, so its first line alone is what --list has to repeat.
    std::string testLine = splitLines(t.err).at(0) + "\n";
    if (c.reason != nullptr) {
      EXPECT_EQ(testLine, std::string("kpak2: f.kp2: ") + c.reason + "\n") << c.what;
    }
    // With -q the reason is still printed and the status stays 2, unlike -tq, which exits with 0
    // for a bad file.
    for (const char *flag : {"-v", "-q"}) {
      RunResult r = run(dir, {"--list", flag, "f.kp2"});
      EXPECT_EQ(r.status, 2) << c.what;
      EXPECT_EQ(r.err, testLine) << c.what;
      // The header is printed even when no file could be listed. In the "second stream cut" case
      // the first stream is good, yet it gets no row either.
      EXPECT_EQ(r.out, std::string(flag) == "-v" ? kVerboseHeader : kHeader) << c.what;
    }
  }
}

TEST(cliList, RefusedInputsGiveTheTestMessagesAndStatusOne) {
  RunDir dir;
  ASSERT_EQ(mkdir(dir.path("d").c_str(), 0755), 0);
  struct Case {
    const char *name;
    std::string err;
  };
  const Case cases[] = {
      {"missing.kp2", "kpak2: Can't open input missing.kp2: No such file or directory.\n"},
      {"d", "kpak2: Input file d is a directory.\n"},
  };
  // Files that can't be opened or are directories give status 1, not the 2 of damaged data, and
  // the header still appears.
  for (const Case &c : cases) {
    RunResult t = run(dir, {"-t", c.name});
    EXPECT_EQ(t.err, c.err) << c.name;
    RunResult r = run(dir, {"--list", c.name});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, kHeader) << c.name;
  }
}

// A listing that cannot be written ends the run as any output error does.
TEST(cliList, FullOutputIsAnIoError) {
  RunDir dir;
  const std::string z = compressed("data", "");
  writeFile(dir.path("f.kp2"), z);
  RunOptions opts;
  opts.args = {"--list", "f.kp2"};
  // Writes to this Linux device fail with "No space left on device", which brings about the output
  // error without filling a disk.
  opts.stdoutPath = "/dev/full";
  RunResult r = run(dir, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "\nkpak2: I/O or other error, bailing out.  Possible reason follows.\n"
            "kpak2: No space left on device\n"
            "\tInput file = f.kp2, output file = (none)\n");
  EXPECT_EQ(readFile(dir.path("f.kp2")), z);
}

// Good files around bad ones are still listed, in order; the worst status
// wins.
TEST(cliList, MixOfGoodAndBadFiles) {
  RunDir dir;
  const std::string z = compressed(textData(20000, 8), "-2");
  writeFile(dir.path("good1.kp2"), z);
  // Cutting 3 bytes damages just the end of the stream, so the error is found after the data has
  // been decoded.
  writeFile(dir.path("bad.kp2"), z.substr(0, z.size() - 3));
  writeFile(dir.path("good2.kp2"), z);
  RunResult one = run(dir, {"--list", "good1.kp2"});
  const std::string fileLine = splitLines(one.out).at(1);

  RunResult r = run(dir, {"--list", "good1.kp2", "bad.kp2", "missing.kp2", "good2.kp2"});
  // The damaged file gives 2 and the missing one 1. The higher status must hold although the files
  // after the damaged one end better.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "kpak2: bad.kp2: file ends unexpectedly\n"
            "kpak2: Can't open input missing.kp2: No such file or directory.\n");
  std::vector<Row> all = rows(r.out, false);
  // Two good files and the total. The total counts listed files, so four names on the command line
  // still give "2 files".
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(splitLines(r.out).at(1), fileLine);
  EXPECT_EQ(all[1].name, "good2.kp2");
  EXPECT_EQ(all[2].kind, "total");
  EXPECT_EQ(all[2].name, "2 files");

  RunResult refusedOnly = run(dir, {"--list", "good1.kp2", "missing.kp2"});
  EXPECT_EQ(refusedOnly.status, 1);
  EXPECT_EQ(rows(refusedOnly.out, false).size(), 1u);  // one file listed: no total
}

TEST(cliList, StandardInputIsRefused) {
  RunDir dir;
  const std::string z = compressed("data", "");
  writeFile(dir.path("f.kp2"), z);
  // A --list without file names means standard input and is refused like "-". A good file named
  // before "-" is not listed either, and not even the header is printed, so the refusal comes
  // before any output.
  const std::vector<std::vector<std::string>> cases = {
      {"--list"}, {"--list", "-"}, {"-", "--list"}, {"--list", "f.kp2", "-"}, {"--list", "-v"}};
  for (const auto &args : cases) {
    RunOptions opts;
    opts.args = args;
    // Valid compressed data is supplied, so the refusal can't be put down to empty or bad input.
    opts.stdinData = &z;
    RunResult r = run(dir, opts);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.err, kStdinRefusal) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(args);
  }
  // After "--", "-" is a file name like any other.
  RunResult r = run(dir, {"--list", "--", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kpak2: Can't open input -: No such file or directory.\n");
}

TEST(cliList, OperationFlagsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // The flag the message must name: the conflicting letter alone when it sits in a cluster
    // ("-vc" gives "-c"), the first one when there are two ("-c", "-t"), and the long spelling if
    // that was used. Words from the environment count as well.
    const char *flag;
  };
  const Case cases[] = {
      {{"--list", "-z"}, {}, "-z"},
      {{"-d", "--list"}, {}, "-d"},
      {{"--list", "-t"}, {}, "-t"},
      {{"--list", "-c"}, {}, "-c"},
      {{"--list", "-vc"}, {}, "-c"},
      {{"--list", "-c", "-t"}, {}, "-c"},
      {{"--stdout", "--list"}, {}, "--stdout"},
      {{"--list", "--decompress"}, {}, "--decompress"},
      {{"--list", "--compress"}, {}, "--compress"},
      {{"--test", "--list"}, {}, "--test"},
      {{"--list"}, {{"KPAK2", "-d"}}, "-d"},
      {{"-t"}, {{"KPAK2", "--list"}}, "-t"},
      {{"--list"}, {{"KPAK", "-k -c"}}, "-c"},
  };
  for (const Case &c : cases) {
    RunDir dir;
    const std::string z = compressed("data", "");
    writeFile(dir.path("f.kp2"), z);
    RunOptions opts;
    opts.args = c.args;
    opts.args.push_back("f.kp2");
    opts.env = c.env;
    RunResult r = run(dir, opts);
    std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, std::string("kpak2: --list and ") + c.flag + " cannot be used together.\n")
        << what;
    EXPECT_EQ(r.out, "") << what;
    // The refusal has to come before any file is touched: the input is unchanged, and neither a
    // decompressed "f" nor a doubly compressed "f.kp2.kp2" has appeared.
    EXPECT_EQ(readFile(dir.path("f.kp2")), z) << what;
    EXPECT_FALSE(exists(dir.path("f"))) << what;
    EXPECT_FALSE(exists(dir.path("f.kp2.kp2"))) << what;
  }
}

// The aliases choose a default operation, which --list replaces.
TEST(cliList, AliasesList) {
  for (const char *alias : {"unkpak2", "kpcat"}) {
    RunDir dir;
    const std::string z = compressed("data", "-4");
    writeFile(dir.path("f.kp2"), z);
    RunOptions opts;
    opts.argv0 = alias;
    opts.args = {"--list", "f.kp2"};
    RunResult r = run(dir, opts);
    // Success shows that an operation implied by the program name is not taken as a conflicting
    // flag, as a written -d or -c would be.
    EXPECT_EQ(r.status, 0) << alias;
    EXPECT_EQ(r.err, "") << alias;
    ASSERT_EQ(rows(r.out, false).size(), 1u) << alias;
    EXPECT_EQ(rows(r.out, false)[0].fields[5], "4") << alias;
    EXPECT_FALSE(exists(dir.path("f"))) << alias;
  }
}

// The help text gains the one --list line; everything else in it is the
// golden text of harness.cpp.
TEST(cliList, HelpHasTheListLine) {
  RunDir dir;
  RunResult r = run(dir, {"--help"});
  const std::string line =
      "   --list              list the streams and blocks of compressed files\n";
  ASSERT_NE(r.err.find(line), std::string::npos);
  // The first and last occurrence being the same means that the option is mentioned once.
  EXPECT_EQ(r.err.find("--list"), r.err.rfind("--list"));
  EXPECT_EQ(r.err, usageText("kpak2"));
}

}  // namespace
