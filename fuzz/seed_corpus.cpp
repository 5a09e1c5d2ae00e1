// Seed corpora; see seed_corpus.h. Every seed is computed, none is stored.
#include "seed_corpus.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kplib.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes text(const char *s) {
  return Bytes(s, s + std::strlen(s));
}

// Compresses data as one stream, flushing after every flushEvery bytes when
// that is not 0, so that small data still makes several blocks.
Bytes compress(const Bytes &data, int digit, std::size_t flushEvery = 0, int workFactor = 0) {
  kp_stream strm;
  std::memset(&strm, 0, sizeof strm);
  if (KP2_kpCompressInit(&strm, digit, 0, workFactor) != KP_OK) return {};
  Bytes out;
  char buf[4096];
  std::size_t pos = 0;
  auto drain = [&](int action, std::size_t len) {
    strm.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(data.data())) + pos;
    strm.avail_in = unsigned(len);
    int r;
    do {
      strm.next_out = buf;
      strm.avail_out = sizeof buf;
      r = KP2_kpCompress(&strm, action);
      out.insert(out.end(), buf, buf + (sizeof buf - strm.avail_out));
    } while (r == KP_FLUSH_OK || r == KP_FINISH_OK);
    pos += len - strm.avail_in;
  };
  if (flushEvery > 0)
    while (data.size() - pos > flushEvery) drain(KP_FLUSH, flushEvery);
  drain(KP_FINISH, data.size() - pos);
  KP2_kpCompressEnd(&strm);
  return out;
}

// Decompresses one stream with whole windows; the bytes come out even when
// the stream fails its CRC check, which the crafting below relies on.
Bytes decompress(const Bytes &packed, int *code) {
  kp_stream strm;
  std::memset(&strm, 0, sizeof strm);
  KP2_kpDecompressInit(&strm, 0, 0);
  Bytes out(std::size_t(1) << 22);
  strm.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(packed.data()));
  strm.avail_in = unsigned(packed.size());
  strm.next_out = reinterpret_cast<char *>(out.data());
  strm.avail_out = unsigned(out.size());
  *code = KP2_kpDecompress(&strm);
  out.resize(out.size() - strm.avail_out);
  KP2_kpDecompressEnd(&strm);
  return out;
}

std::uint32_t crcOf(const Bytes &data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : data) crc = (crc << 8) ^ KP2_crc32Table[(crc >> 24) ^ b];
  return ~crc;
}

int bitAt(const Bytes &b, std::size_t pos) {
  return (b[pos / 8] >> (7 - pos % 8)) & 1;
}

void setBit(Bytes &b, std::size_t pos, int bit) {
  unsigned char mask = static_cast<unsigned char>(0x80u >> (pos % 8));
  b[pos / 8] = static_cast<unsigned char>(bit ? (b[pos / 8] | mask) : (b[pos / 8] & ~mask));
}

std::uint64_t bitsAt(const Bytes &b, std::size_t pos, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 1) | std::uint64_t(bitAt(b, pos + std::size_t(i)));
  return v;
}

void setBits(Bytes &b, std::size_t pos, int n, std::uint64_t v) {
  for (int i = 0; i < n; i++) setBit(b, pos + std::size_t(i), int((v >> (n - 1 - i)) & 1));
}

// A one-block stream of data with its randomised flag set and both CRCs made
// to match what the reader then delivers. The compressor never writes such
// blocks, so only crafting reaches that path.
Bytes randomisedStream(const Bytes &data) {
  Bytes s = compress(data, 9);
  if (s.size() < 30) return {};
  setBit(s, 14 * 8, 1);  // the flag follows the 4-byte header, magic and CRC
  int code;
  Bytes out = decompress(s, &code);
  std::uint32_t crc = crcOf(out);
  setBits(s, 10 * 8, 32, crc);
  // The trailer ends 0 to 7 bits before the end of the last byte.
  std::size_t bits = s.size() * 8;
  for (std::size_t pad = 0; pad < 8; pad++) {
    std::size_t at = bits - pad - 80;
    if (bitsAt(s, at, 48) == 0x177245385090ull) {
      setBits(s, at + 48, 32, crc);
      break;
    }
  }
  decompress(s, &code);
  return code == KP_STREAM_END ? s : Bytes();
}

Bytes pseudoRandom(std::size_t n, std::uint32_t seed, unsigned range) {
  Bytes out(n);
  for (auto &b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>((seed >> 16) % range);
  }
  return out;
}

Bytes repeat(unsigned char c, std::size_t n) {
  return Bytes(n, c);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes prefixed(std::initializer_list<unsigned char> control, const Bytes &body) {
  Bytes out(control);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes readFile(const std::string &path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (out.size() > limit) out.resize(limit);
  return out;
}

struct Sample {
  std::string name;
  Bytes data;
};

std::vector<Sample> samples(const std::string &corpusDir) {
  Bytes ascending(256);
  for (int i = 0; i < 256; i++) ascending[std::size_t(i)] = static_cast<unsigned char>(i);
  std::vector<Sample> out = {
      {"empty", {}},
      {"one-byte", text("a")},
      {"abc", text("abc")},
      {"words", text("hello, hello, hello world\nthe quick brown fox jumps over the lazy dog\n")},
      {"run4", repeat('x', 4)},
      {"run259", repeat('x', 259)},
      {"run1000", concat({repeat('a', 1000), text("b"), repeat('a', 3)})},
      {"ascending", ascending},
      {"random-letters", pseudoRandom(2000, 7, 26)},
      {"random-bytes", pseudoRandom(3000, 11, 256)},
      // Many far move-to-front moves in one block.
      {"random-bytes-long", pseudoRandom(9000, 17, 256)},
      // Many ranges of the sorted column starting close together, then one
      // long range: the small decoder's coarse symbol table and its search.
      {"many-ranges", concat({ascending, ascending, repeat('z', 3000), ascending})},
      {"two-values", pseudoRandom(1500, 13, 2)},
  };
  if (!corpusDir.empty()) {
    const char *files[] = {"canterbury/grammar.lsp", "canterbury/xargs.1", "calgary/paper5"};
    for (const char *f : files) {
      Bytes d = readFile(corpusDir + "/" + f, 6000);
      if (!d.empty()) out.push_back({std::string("corpus-") + (std::strrchr(f, '/') + 1), d});
    }
  }
  return out;
}

// Compressed streams: the common start of the decompression, reader and
// recovery seeds.
std::vector<Sample> streams(const std::string &corpusDir) {
  std::vector<Sample> out;
  for (const Sample &s : samples(corpusDir)) {
    out.push_back({s.name, compress(s.data, 9)});
    if (s.data.size() > 100) out.push_back({s.name + "-blocks", compress(s.data, 1, 97)});
  }
  Bytes words = text("a block of text that is long enough to make the randomisation flip bytes. ");
  Bytes longText;
  for (int i = 0; i < 40; i++) longText.insert(longText.end(), words.begin(), words.end());
  Bytes randomised = randomisedStream(longText);
  if (!randomised.empty()) out.push_back({"randomised", randomised});

  Bytes abc = compress(text("abc"), 9);
  Bytes emptyStream = compress({}, 1);
  Bytes badCrc = abc;
  badCrc[12] ^= 0x10;  // stored block CRC
  Bytes badCombined = emptyStream;
  badCombined[13] = 1;
  out.push_back({"bad-block-crc", badCrc});
  out.push_back({"bad-combined-crc", badCombined});
  out.push_back({"truncated", Bytes(abc.begin(), abc.end() - 3)});
  out.push_back({"header-only", text("KPh9")});
  out.push_back({"bad-digit", text("KPh0")});
  return out;
}

// Files of one or more streams, some with bytes after the last: the index
// seeds.
std::vector<Sample> files(const std::string &corpusDir) {
  std::vector<Sample> out = streams(corpusDir);
  Bytes a = compress(text("first stream\n"), 9);
  Bytes b = compress(pseudoRandom(6000, 3, 256), 1, 1500);
  Bytes c = compress({}, 5);
  out.push_back({"three", concat({a, b, c})});
  out.push_back({"trailing-garbage", concat({b, text("garbage")})});
  out.push_back({"second-truncated", concat({a, Bytes(b.begin(), b.begin() + 3000)})});
  return out;
}

// The saved form of the index of a file, or nothing when it has none.
Bytes savedForm(const Bytes &file) {
  KPINDEX *ix = nullptr;
  if (KP2_kpIndexBuild(&ix, reinterpret_cast<const char *>(file.data()), file.size(), 1, nullptr) !=
      KP_OK)
    return {};
  Bytes form(KP2_kpIndexSavedSize(ix));
  KP2_kpIndexSave(ix, reinterpret_cast<char *>(form.data()), form.size());
  KP2_kpIndexFree(ix);
  return form;
}

// The form's length in two bytes, the flags, the form, the file.
Bytes formAndFile(const Bytes &form, const Bytes &file, unsigned char flags) {
  Bytes out = {static_cast<unsigned char>(form.size() & 0xFF),
               static_cast<unsigned char>(form.size() >> 8), flags};
  return concat({out, form, file});
}

}  // namespace

std::vector<Seed> seedsFor(SeedTarget target, const std::string &corpusDir) {
  std::vector<Seed> seeds;
  switch (target) {
    case SeedTarget::kDecompress:
      // Whole windows, one byte at a time, random windows, a refused block array.
      for (const Sample &s : streams(corpusDir)) {
        seeds.push_back({s.name, prefixed({0, 0, 0, 0}, s.data)});
        seeds.push_back({s.name + "-bytewise", prefixed({0x40, 0x40, 1, 0}, s.data)});
        seeds.push_back({s.name + "-random", prefixed({0x88, 0xC5, 2, 0}, s.data)});
      }
      seeds.push_back({"refused-arrays", prefixed({0, 0, 0, 14}, compress(text("abc"), 9))});
      break;
    case SeedTarget::kRoundTrip:
      for (const Sample &s : samples(corpusDir)) {
        seeds.push_back({s.name, prefixed({8, 0, 0, 0, 0, 0}, s.data)});
        seeds.push_back({s.name + "-cut-flush", prefixed({0, 1, 0x86, 0xC3, 8, 1}, s.data)});
      }
      // Repeated to 64 KiB and 128 KiB: several blocks, and the fallback sort.
      seeds.push_back({"tiled-words", prefixed({0, 30, 0, 0, 0, 0xE0}, text("abcabd"))});
      // A word that tiles the block exactly: equal rotations throughout.
      seeds.push_back({"tiled-period", prefixed({0, 30, 0, 0, 0, 0xE0}, text("abcdefgh"))});
      seeds.push_back({"tiled-run", prefixed({1, 250, 0, 0, 0, 0xF0}, text("aaaaaaab"))});
      seeds.push_back(
          {"tiled-random", prefixed({0, 1, 0x8C, 0x8C, 2, 0xE1}, pseudoRandom(700, 5, 256))});
      break;
    case SeedTarget::kReader: {
      std::vector<Sample> s = streams(corpusDir);
      Bytes a = compress(text("first stream\n"), 9);
      Bytes b = compress(pseudoRandom(6000, 3, 256), 1);  // longer than one refill
      Bytes c = compress({}, 5);
      seeds.push_back({"one", prefixed({0, 0, 0}, a)});
      seeds.push_back({"three", prefixed({0x45, 0, 1}, concat({a, b, c}))});
      seeds.push_back({"three-small", prefixed({0xC9, 1, 2}, concat({b, a, c}))});
      seeds.push_back({"trailing-garbage", prefixed({0, 0, 3}, concat({a, text("garbage")}))});
      seeds.push_back({"trailing-zeros", prefixed({0, 0, 4}, concat({a, Bytes(10, 0)}))});
      seeds.push_back({"second-truncated",
                       prefixed({0x80, 0, 5}, concat({a, Bytes(b.begin(), b.begin() + 5500)}))});
      for (const Sample &x : s) seeds.push_back({x.name, prefixed({0x8A, 0, 6}, x.data)});
      break;
    }
    case SeedTarget::kOutputWalk: {
      // Every shape, whole and broken, over text, long runs, random bytes and
      // three symbols (runs of four with every kind of count), through large
      // windows and small ones.
      const Bytes contents[] = {text("the walk of a block, byte after byte. "),
                                text("aaaaaaaaaaaaab"), pseudoRandom(300, 7, 256),
                                pseudoRandom(400, 9, 3)};
      for (int shape = 0; shape < 8; shape++)
        for (std::size_t c = 0; c < 4; c++)
          for (unsigned char windows : {0, 1}) {
            unsigned char len = c == 2 ? 0xFF : 0x7F;  // 65280 or 32512 positions
            seeds.push_back({"shape" + std::to_string(shape) + "-" + std::to_string(c) + "-" +
                                 std::to_string(windows),
                             prefixed({0, len, static_cast<unsigned char>(shape),
                                       static_cast<unsigned char>(2 * c + windows)},
                                      contents[c])});
          }
      break;
    }
    case SeedTarget::kDecoderWalk: {
      // Whole and damaged, over text, long runs, random bytes and three
      // symbols, at blocks a little and well over the interleaved walks'
      // least, through large windows and small ones.
      const Bytes contents[] = {text("the walk of a block, byte after byte. "),
                                text("aaaaaaaaaaaaab"), pseudoRandom(300, 7, 256),
                                pseudoRandom(400, 9, 3)};
      for (unsigned char broken : {0, 1})
        for (std::size_t c = 0; c < 4; c++)
          for (unsigned char len : {0x00, 0xC0}) {
            seeds.push_back(
                {"decoder" + std::to_string(broken) + "-" + std::to_string(c) + "-" +
                     std::to_string(len),
                 prefixed({0x21, len, broken, static_cast<unsigned char>(2 * c + broken)},
                          contents[c])});
          }
      break;
    }
    case SeedTarget::kIndexRead: {
      unsigned char n = 0;
      for (const Sample &x : files(corpusDir)) {
        seeds.push_back({x.name, prefixed({0, n++}, x.data)});
        seeds.push_back({x.name + "-threads", prefixed({3, n++}, x.data)});
      }
      break;
    }
    case SeedTarget::kIndexLoad: {
      std::vector<Sample> f = files(corpusDir);
      for (std::size_t i = 0; i < f.size(); i++) {
        Bytes form = savedForm(f[i].data);
        if (form.empty() || form.size() > 0xFFFF) continue;
        seeds.push_back({f[i].name, formAndFile(form, f[i].data, 0)});
        seeds.push_back({f[i].name + "-checksummed", formAndFile(form, f[i].data, 3)});
        // The same form against another file: refused, unless it happens to
        // fit.
        const Sample &other = f[(i + 1) % f.size()];
        seeds.push_back({f[i].name + "-against-" + other.name, formAndFile(form, other.data, 3)});
      }
      break;
    }
    case SeedTarget::kList:
      // Plain, with -v, with -v and four threads.
      for (const Sample &x : files(corpusDir))
        for (unsigned char control : {0, 1, 7})
          seeds.push_back({x.name + "-" + std::to_string(control), prefixed({control}, x.data)});
      break;
    case SeedTarget::kRecover: {
      Bytes words = text("recoverable data, block after block. ");
      Bytes many;
      for (int i = 0; i < 30; i++) many.insert(many.end(), words.begin(), words.end());
      Bytes blocks = compress(many, 1, 100);
      Bytes damaged = blocks;
      damaged[damaged.size() / 2] ^= 0xFF;
      seeds.push_back({"blocks", blocks});
      seeds.push_back({"damaged", damaged});
      seeds.push_back({"two-streams", concat({blocks, compress(text("abc"), 9)})});
      for (const Sample &x : streams(corpusDir)) seeds.push_back({x.name, x.data});
      break;
    }
  }
  return seeds;
}
