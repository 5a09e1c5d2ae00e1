// Formatting --list lines. Every field but the name is free of spaces and
// right-aligned to a minimum width, and the name comes last after two
// spaces, so scripts split the line at white space; the man page holds the
// layout, which stays fixed.
#include "list_format.h"

#include <array>
#include <cstddef>
#include <cstdio>

namespace kpak2 {

namespace {

// A column: its title in the header and its minimum width. Each line kind
// has its columns in one table, read by its header and by its lines.
struct Column {
  const char *title;
  int width;
};

// Both the file lines and the total line use this table. The order of columns must match the order
// of values in summaryLine, as nothing else links a value to its title.
constexpr Column kFileColumns[] = {{"Streams", 7},       {"Blocks", 7}, {"Compressed", 12},
                                   {"Decompressed", 12}, {"Ratio", 6},  {"Digits", 6}};
constexpr Column kStreamColumns[] = {{"Number", 7},      {"Digit", 5},  {"ByteOffset", 12},
                                     {"ByteLength", 12}, {"Blocks", 7}, {"Decompressed", 12},
                                     {"CRC", 8}};
constexpr Column kBlockColumns[] = {{"Number", 7},    {"Stream", 6},  {"BitOffset", 13},
                                    {"BitLength", 9}, {"Offset", 12}, {"Size", 8},
                                    {"CRC", 8}};
constexpr Column kTrailingColumns[] = {{"ByteOffset", 12}, {"ByteLength", 12}};

// N is deduced from the column table, so passing too many values does not compile, while a missing
// one would print as an empty field.
template <std::size_t N>
using Values = std::array<std::string, N>;

// The kind word, padded so that the fields line up, then each field after
// a space, right-aligned.
template <std::size_t N>
std::string formatLine(const char *kind, const Column (&columns)[N], const Values<N> &values) {
  // 64 bytes suffice for any field made here: a 64-bit number has at most 20 digits, and a list of
  // all nine digits takes 17 characters.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%-8s", kind);
  std::string line = buf;
  for (std::size_t i = 0; i < N; i++) {
    // With width 7, "42" becomes the separating space, five spaces of padding and the number. A
    // longer value is not cut but pushes the rest of the line to the right.
    std::snprintf(buf, sizeof buf, " %*s", columns[i].width, values[i].c_str());
    line += buf;
  }
  return line;
}

template <std::size_t N>
std::string headerLine(const char *kind, const Column (&columns)[N]) {
  // Titles pass through the same formatting as values, which keeps both aligned when a width
  // changes.
  Values<N> titles;
  for (std::size_t i = 0; i < N; i++) titles[i] = columns[i].title;
  return formatLine(kind, columns, titles);
}

std::string num(unsigned long long value) {
  return std::to_string(value);
}

std::string crcText(unsigned crc) {
  char buf[16];
  // Leading zeros are kept, so 0x1a prints as 0000001a and the field is always 8 characters wide.
  std::snprintf(buf, sizeof buf, "%08x", crc);
  return buf;
}

std::string summaryLine(const char *kind, const ListSummary &s, const std::string &name) {
  return formatLine(kind, kFileColumns,
                    {num(s.streams), num(s.blocks), num(s.compressed), num(s.decompressed),
                     formatRatio(s.compressed, s.decompressed), formatDigits(s.digits)}) +
         "  " + name + "\n";
}

// A failed lookup yields an all-zero entry, never a half-filled one. Its blockCount of 0 makes the
// loops over its blocks do nothing.
kp_index_stream streamAt(const KPINDEX *index, unsigned long long i) {
  kp_index_stream info = {};
  if (KP2_kpIndexStream(index, i, &info) != KP_OK) info = kp_index_stream{};
  return info;
}

kp_index_block blockAt(const KPINDEX *index, unsigned long long i) {
  kp_index_block info = {};
  // As with streams, failure gives zeros, so the block adds nothing to a sum of sizes.
  if (KP2_kpIndexBlock(index, i, &info) != KP_OK) info = kp_index_block{};
  return info;
}

// Blocks are numbered across the whole index, so a stream with firstBlock 3 and blockCount 2 owns
// blocks 3 and 4. Their sizes are added up on each call, one lookup per block.
unsigned long long streamDecompressedSize(const KPINDEX *index, const kp_index_stream &s) {
  unsigned long long size = 0;
  for (unsigned long long b = 0; b < s.blockCount; b++)
    size += blockAt(index, s.firstBlock + b).size;
  return size;
}

// Streams and blocks are numbered from 1 in the listing.
std::string streamLine(const KPINDEX *index, unsigned long long i, const kp_index_stream &s) {
  return formatLine("stream", kStreamColumns,
                    {num(i + 1), num(static_cast<unsigned long long>(s.level)), num(s.byteOffset),
                     num(s.byteLength), num(s.blockCount), num(streamDecompressedSize(index, s)),
                     crcText(s.crc)}) +
         "\n";
}

// Here i is the index-wide block number, so the printed numbers run on from one stream to the next
// instead of restarting.
std::string blockLine(unsigned long long i, const kp_index_block &b) {
  return formatLine("block", kBlockColumns,
                    {num(i + 1), num(b.stream + 1), num(b.bitOffset), num(b.bitLength),
                     num(b.offset), num(b.size), crcText(b.crc)}) +
         "\n";
}

std::string trailingLine(const KPINDEX *index) {
  unsigned long long size = KP2_kpIndexTrailingSize(index);
  // Trailing bytes sit at the end of the input, so their offset is the input size less their
  // count: 1000 bytes with 24 trailing gives offset 976.
  return formatLine("trailing", kTrailingColumns,
                    {num(KP2_kpIndexInputSize(index) - size), num(size)}) +
         "\n";
}

}  // namespace

std::string formatDigits(unsigned digits) {
  std::string text;
  for (unsigned d = 1; d <= 9; d++) {
    // Bit 0 is never looked at. A mask of 514 (2 + 512) has bits 1 and 9 set; the comma is added
    // before the 9 because the text is no longer empty.
    if ((digits & (1u << d)) == 0) continue;
    if (!text.empty()) text += ',';
    text += static_cast<char>('0' + d);
  }
  return text.empty() ? "-" : text;
}

std::string formatRatio(unsigned long long compressed, unsigned long long decompressed) {
  // An empty input would divide by zero and is shown as 0.000. Otherwise 1000 bytes from 300
  // compressed ones give 3.333.
  double ratio =
      compressed == 0 ? 0.0 : static_cast<double>(decompressed) / static_cast<double>(compressed);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", ratio);
  return buf;
}

ListSummary summarizeIndex(const KPINDEX *index) {
  ListSummary s;
  // Each summary counts itself as one file, which lets addToTotal count files by plain addition.
  s.files = 1;
  s.streams = KP2_kpIndexStreamCount(index);
  s.blocks = KP2_kpIndexBlockCount(index);
  s.compressed = KP2_kpIndexInputSize(index);
  s.decompressed = KP2_kpIndexSize(index);
  for (unsigned long long i = 0; i < s.streams; i++) {
    int level = streamAt(index, i).level;
    // The range test keeps the shift valid and also skips the level 0 that streamAt returns on
    // failure.
    if (level >= 1 && level <= 9) s.digits |= 1u << level;
  }
  return s;
}

void addToTotal(ListSummary *total, const ListSummary &file) {
  total->files += file.files;
  total->streams += file.streams;
  total->blocks += file.blocks;
  total->compressed += file.compressed;
  total->decompressed += file.decompressed;
  // Digits are a set, not a sum: 2 and 512 combine to 514, and a digit seen in several files stays
  // a single bit.
  total->digits |= file.digits;
}

// The verbose headers follow the order in which formatListedFile emits its line kinds, so a new
// kind needs a change in both.
std::string listHeader(bool verbose) {
  std::string text = headerLine("File", kFileColumns) + "  Name\n";
  if (!verbose) return text;
  text += headerLine("Stream", kStreamColumns) + "\n";
  text += headerLine("Block", kBlockColumns) + "\n";
  text += headerLine("Trailing", kTrailingColumns) + "\n";
  return text;
}

std::string formatListedFile(const KPINDEX *index, const std::string &name, bool verbose) {
  std::string text = summaryLine("file", summarizeIndex(index), name);
  if (!verbose) return text;
  unsigned long long streams = KP2_kpIndexStreamCount(index);
  for (unsigned long long i = 0; i < streams; i++) {
    kp_index_stream s = streamAt(index, i);
    text += streamLine(index, i, s);
    for (unsigned long long b = 0; b < s.blockCount; b++) {
      // The sum is the index-wide number, used both for the lookup and for the printed label.
      text += blockLine(s.firstBlock + b, blockAt(index, s.firstBlock + b));
    }
  }
  if (KP2_kpIndexTrailingSize(index) > 0) text += trailingLine(index);
  return text;
}

// The ratio comes from the summed bytes, not from averaging file ratios: 100 to 200 and 300 to 900
// bytes give 1100 / 400 = 2.750.
std::string formatTotalLine(const ListSummary &total) {
  return summaryLine("total", total, std::to_string(total.files) + " files");
}

}  // namespace kpak2
