// Formatting --list lines. Every field but the name is free of spaces and
// right-aligned to a minimum width, and the name comes last after two
// spaces, so scripts split the line at white space; the man page holds the
// layout, which stays fixed.
#include "list_format.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace kpak2 {

namespace {

// The kind word that starts every line, padded so the fields line up.
void addKind(std::string *line, const char *kind) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%-8s", kind);
  *line += buf;
}

void addField(std::string *line, const std::string &value, int width) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " %*s", width, value.c_str());
  *line += buf;
}

void addNumber(std::string *line, unsigned long long value, int width) {
  addField(line, std::to_string(value), width);
}

void addCrc(std::string *line, unsigned crc) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", crc);
  addField(line, buf, 9);
}

// Column widths of the file and total lines.
constexpr int kStreamsWidth = 7;
constexpr int kBlocksWidth = 9;
constexpr int kSizeWidth = 14;
constexpr int kRatioWidth = 7;
constexpr int kDigitsWidth = 7;

std::string summaryLine(const char *kind, const ListSummary &s, const std::string &name) {
  std::string line;
  addKind(&line, kind);
  addNumber(&line, s.streams, kStreamsWidth);
  addNumber(&line, s.blocks, kBlocksWidth);
  addNumber(&line, s.compressed, kSizeWidth);
  addNumber(&line, s.decompressed, kSizeWidth);
  addField(&line, formatRatio(s.compressed, s.decompressed), kRatioWidth);
  addField(&line, formatDigits(s.digits), kDigitsWidth);
  line += "  " + name + "\n";
  return line;
}

kp_index_stream streamAt(const KPINDEX *index, unsigned long long i) {
  kp_index_stream info = {};
  if (KP2_kpIndexStream(index, i, &info) != KP_OK) info = kp_index_stream{};
  return info;
}

kp_index_block blockAt(const KPINDEX *index, unsigned long long i) {
  kp_index_block info = {};
  if (KP2_kpIndexBlock(index, i, &info) != KP_OK) info = kp_index_block{};
  return info;
}

unsigned long long streamDecompressedSize(const KPINDEX *index, const kp_index_stream &s) {
  unsigned long long size = 0;
  for (unsigned long long b = 0; b < s.blockCount; b++)
    size += blockAt(index, s.firstBlock + b).size;
  return size;
}

// Streams and blocks are numbered from 1 in the listing.
std::string streamLine(const KPINDEX *index, unsigned long long i, const kp_index_stream &s) {
  std::string line;
  addKind(&line, "stream");
  addNumber(&line, i + 1, 7);
  addNumber(&line, static_cast<unsigned long long>(s.level), 9);
  addNumber(&line, s.byteOffset, kSizeWidth);
  addNumber(&line, s.byteLength, kSizeWidth);
  addNumber(&line, s.blockCount, 9);
  addNumber(&line, streamDecompressedSize(index, s), kSizeWidth);
  addCrc(&line, s.crc);
  return line + "\n";
}

std::string blockLine(unsigned long long i, const kp_index_block &b) {
  std::string line;
  addKind(&line, "block");
  addNumber(&line, i + 1, 7);
  addNumber(&line, b.stream + 1, 9);
  addNumber(&line, b.bitOffset, kSizeWidth);
  addNumber(&line, b.bitLength, kSizeWidth);
  addNumber(&line, b.offset, kSizeWidth);
  addNumber(&line, b.size, 9);
  addCrc(&line, b.crc);
  return line + "\n";
}

std::string trailingLine(const KPINDEX *index) {
  unsigned long long size = KP2_kpIndexTrailingSize(index);
  std::string line;
  addKind(&line, "trailing");
  addNumber(&line, KP2_kpIndexInputSize(index) - size, kSizeWidth);
  addNumber(&line, size, kSizeWidth);
  return line + "\n";
}

std::string headerLine(const char *kind, std::initializer_list<std::pair<const char *, int>> cols,
                       const char *last) {
  std::string line;
  addKind(&line, kind);
  for (const auto &[title, width] : cols) addField(&line, title, width);
  if (last != nullptr) line += std::string("  ") + last;
  return line + "\n";
}

}  // namespace

std::string formatDigits(unsigned digits) {
  std::string text;
  for (unsigned d = 1; d <= 9; d++) {
    if ((digits & (1u << d)) == 0) continue;
    if (!text.empty()) text += ',';
    text += static_cast<char>('0' + d);
  }
  return text.empty() ? "-" : text;
}

std::string formatRatio(unsigned long long compressed, unsigned long long decompressed) {
  double ratio =
      compressed == 0 ? 0.0 : static_cast<double>(decompressed) / static_cast<double>(compressed);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", ratio);
  return buf;
}

ListSummary summarizeIndex(const KPINDEX *index) {
  ListSummary s;
  s.files = 1;
  s.streams = KP2_kpIndexStreamCount(index);
  s.blocks = KP2_kpIndexBlockCount(index);
  s.compressed = KP2_kpIndexInputSize(index);
  s.decompressed = KP2_kpIndexSize(index);
  for (unsigned long long i = 0; i < s.streams; i++) {
    int level = streamAt(index, i).level;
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
  total->digits |= file.digits;
}

std::string listHeader(bool verbose) {
  std::string text = headerLine("File",
                                {{"Streams", kStreamsWidth},
                                 {"Blocks", kBlocksWidth},
                                 {"Compressed", kSizeWidth},
                                 {"Decompressed", kSizeWidth},
                                 {"Ratio", kRatioWidth},
                                 {"Digits", kDigitsWidth}},
                                "Name");
  if (!verbose) return text;
  text += headerLine("Stream",
                     {{"Number", 7},
                      {"Digit", 9},
                      {"ByteOffset", kSizeWidth},
                      {"ByteLength", kSizeWidth},
                      {"Blocks", 9},
                      {"Decompressed", kSizeWidth},
                      {"CRC", 9}},
                     nullptr);
  text += headerLine("Block",
                     {{"Number", 7},
                      {"Stream", 9},
                      {"BitOffset", kSizeWidth},
                      {"BitLength", kSizeWidth},
                      {"Offset", kSizeWidth},
                      {"Size", 9},
                      {"CRC", 9}},
                     nullptr);
  text += headerLine("Trailing", {{"ByteOffset", kSizeWidth}, {"ByteLength", kSizeWidth}}, nullptr);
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
      text += blockLine(s.firstBlock + b, blockAt(index, s.firstBlock + b));
    }
  }
  if (KP2_kpIndexTrailingSize(index) > 0) text += trailingLine(index);
  return text;
}

std::string formatTotalLine(const ListSummary &total) {
  return summaryLine("total", total, std::to_string(total.files) + " files");
}

}  // namespace kpak2
