// The saved form: a round trip gives the same index; a stale, truncated,
// damaged or foreign form is refused with its documented code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "index/inputs.h"
#include "index/serial_walk.h"
#include "support/data.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace itest {
namespace {

// Saves an index to bytes, loads it back and checks what the load accepts. built() makes the
// index, saved() turns it into bytes, and load() offers those bytes together with the size and the
// two end spans of an input. The tests then change either the saved bytes or the input and expect
// a particular error code. Hand-made forms with a correct checksum reach the checks that lie
// behind it, and the last test loads through a descriptor. An index that was built or loaded is
// freed by the test that holds it.
Bytes saved(const KPINDEX *index) {
  Bytes form(KP2_kpIndexSavedSize(index));
  EXPECT_EQ(KP2_kpIndexSave(index, reinterpret_cast<char *>(form.data()), form.size()), KP_OK);
  return form;
}

// Loads the form for the input, with the input's own check spans.
int load(const Bytes &form, const Bytes &in, KPINDEX **index) {
  // An input shorter than the span is covered whole by both spans: span equals its size, so the
  // tail starts at p + 0.
  std::size_t span = std::min<std::size_t>(in.size(), KP_INDEX_CHECK_SPAN);
  const char *p = reinterpret_cast<const char *>(in.data());
  return KP2_kpIndexLoad(index, reinterpret_cast<const char *>(form.data()), form.size(), in.size(),
                         p, p + in.size() - span, nullptr);
}

KPINDEX *built(const Bytes &in) {
  int code = KP_OK;
  KPINDEX *index = buildIndex(in, 2, &code);
  EXPECT_EQ(code, KP_OK);
  return index;
}

TEST(IndexForm, RoundTripGivesTheSameIndex) {
  for (const NamedInput &in : generatedInputs()) {
    SCOPED_TRACE(in.name);
    KPINDEX *index = built(in.bytes);
    Bytes form = saved(index);
    KPINDEX *back = nullptr;
    ASSERT_EQ(load(form, in.bytes, &back), KP_OK);
    expectSameIndex(index, back);
    // The loaded index reads as the built one does.
    Bytes a(KP2_kpIndexSize(back));
    EXPECT_EQ(KP2_kpIndexRead(back, kp2test::charPtr(in.bytes), 0, in.bytes.size(), 0, a.size(),
                              reinterpret_cast<char *>(a.data()), 2),
              KP_OK);
    EXPECT_TRUE(a == serialWalk(in.bytes).data);
    KP2_kpIndexFree(back);
    KP2_kpIndexFree(index);
  }
}

TEST(IndexForm, TheFormIsCompact) {
  Bytes in = compress(kp2test::textBytes(3000000, 4), 1);
  KPINDEX *index = built(in);
  // A few bytes a block: lengths as variable-length numbers and the CRC.
  EXPECT_LT(KP2_kpIndexSavedSize(index), 40 + 16 * KP2_kpIndexBlockCount(index));
  KP2_kpIndexFree(index);
}

TEST(IndexForm, AFormOfAnotherInputIsRefused) {
  Bytes in = mixedStreams(200000);
  KPINDEX *index = built(in);
  Bytes form = saved(index);
  // A non-null dummy, so that the null checks show the failed load cleared it.
  KPINDEX *back = reinterpret_cast<KPINDEX *>(1);
  // Another file of the same size.
  Bytes other = in;
  // The load is given just the head and tail spans, so a change in the middle of a long input can
  // go unseen; the flip at byte 10 is near the head.
  other[in.size() / 2] ^= 1;
  other[10] ^= 1;
  EXPECT_EQ(load(form, other, &back), KP_DATA_ERROR);
  EXPECT_EQ(back, nullptr);
  // The same head, a changed tail.
  other = in;
  other[in.size() - 3] ^= 0x80;
  EXPECT_EQ(load(form, other, &back), KP_DATA_ERROR);
  // A longer file.
  other = in;
  // Besides the size, this moves the tail span on by one byte.
  other.push_back('x');
  EXPECT_EQ(load(form, other, &back), KP_DATA_ERROR);
  EXPECT_EQ(back, nullptr);
  KP2_kpIndexFree(index);
}

TEST(IndexForm, TruncatedAndDamagedFormsAreDataErrors) {
  Bytes in = mixedStreams(100000);
  KPINDEX *index = built(in);
  Bytes form = saved(index);
  KPINDEX *back = reinterpret_cast<KPINDEX *>(1);
  // Begins with the empty form: prefixes shorter than the four magic bytes count as truncated, not
  // as foreign.
  for (std::size_t n = 0; n < form.size(); n++) {
    Bytes part(form.begin(), form.begin() + long(n));
    EXPECT_EQ(load(part, in, &back), KP_DATA_ERROR) << "prefix " << n;
    EXPECT_EQ(back, nullptr);
  }
  // The flips start after the four magic bytes, because a change in those gives
  // KP_DATA_ERROR_MAGIC instead.
  for (std::size_t i = 4; i < form.size(); i++) {
    Bytes bad = form;
    bad[i] ^= 0x04;
    EXPECT_EQ(load(bad, in, &back), KP_DATA_ERROR) << "byte " << i;
    EXPECT_EQ(back, nullptr);
  }
  Bytes longer = form;
  longer.push_back(0);
  EXPECT_EQ(load(longer, in, &back), KP_DATA_ERROR);
  KP2_kpIndexFree(index);
}

TEST(IndexForm, AForeignFormIsAMagicError) {
  Bytes in = mixedStreams(100000);
  KPINDEX *back = reinterpret_cast<KPINDEX *>(1);
  EXPECT_EQ(load(kp2test::randomBytes(500, 3), in, &back), KP_DATA_ERROR_MAGIC);
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(load(in, in, &back), KP_DATA_ERROR_MAGIC) << "the compressed file itself";
  // Differs from KPix in the fourth byte alone and ends there, so the magic code must win over the
  // one for a truncated form.
  EXPECT_EQ(load(kp2test::bytesOf("KPiy"), in, &back), KP_DATA_ERROR_MAGIC);
}

TEST(IndexForm, AFormWhoseChecksumHoldsButWhoseCountsDoNotIsRefused) {
  // Hand-made forms with a correct checksum: counts far beyond the form,
  // a block past the input's end, a digit of 0.
  Bytes in = compress(kp2test::textBytes(1000, 1), 1);
  std::size_t span = std::min<std::size_t>(in.size(), KP_INDEX_CHECK_SPAN);
  auto crc = [](const Bytes &b) {
    unsigned c = 0xffffffffu;
    for (unsigned char x : b) c = (c << 8) ^ KP2_crc32Table[(c >> 24) ^ x];
    return ~c;
  };
  unsigned check = crc(Bytes(in.begin(), in.begin() + long(span)));
  auto form = [&](const Bytes &body) {
    Bytes f = kp2test::bytesOf("KPix");
    f.push_back(1);
    // The size goes in as two groups of 7 bits, low group first, with the top bit meaning that
    // more follows: 500 becomes 0xf4 0x03. Two groups hold sizes up to 16383.
    f.push_back(std::uint8_t(in.size() & 0x7f) | 0x80);
    f.push_back(std::uint8_t(in.size() >> 7));
    f.insert(f.end(), body.begin(), body.end());
    unsigned c = crc(f);
    // The checksum covers the bytes before it and is stored low byte first. Since it is correct, a
    // refusal has to come from the body.
    for (int i = 0; i < 4; i++) f.push_back(std::uint8_t(c >> (8 * i)));
    return f;
  };
  auto le = [](unsigned v) {
    return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                 std::uint8_t(v >> 24)};
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes &p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
  };
  Bytes checks = join({le(check), le(check)});
  // Each five-byte number decodes to 4294967295: four groups of 7 set bits, then 0x0f for the top
  // 4 bits.
  Bytes hugeCounts = join({{0xff, 0xff, 0xff, 0xff, 0x0f}, {0xff, 0xff, 0xff, 0xff, 0x0f}, checks});
  Bytes pastTheEnd = join({{1}, {1}, checks, {1}, le(0), {1}, {0xff, 0x7f}, {1}, le(0)});
  Bytes digitZero = join({{1}, {0}, checks, {0}, le(0), {0}});
  KPINDEX *back = nullptr;
  const char *p = reinterpret_cast<const char *>(in.data());
  for (const Bytes &body : {hugeCounts, pastTheEnd, digitZero}) {
    Bytes f = form(body);
    // The same pointer serves as head and tail, which is why one check value is stored twice in
    // the bodies.
    EXPECT_EQ(KP2_kpIndexLoad(&back, reinterpret_cast<const char *>(f.data()), f.size(), in.size(),
                              p, p, nullptr),
              KP_DATA_ERROR);
    EXPECT_EQ(back, nullptr);
  }
}

TEST(IndexForm, LoadThroughADescriptor) {
  Bytes in = mixedStreams(150000);
  KPINDEX *index = built(in);
  Bytes form = saved(index);
  kp2test::TempDir dir;
  kp2test::writeFile(dir / "a", in);
  Bytes other = in;
  // The last byte is in the tail span and the size stays the same, so the refusal of file b rests
  // on the tail check.
  other[other.size() - 1] ^= 1;
  kp2test::writeFile(dir / "b", other);
  int a = open((dir / "a").c_str(), O_RDONLY);
  int b = open((dir / "b").c_str(), O_RDONLY);
  KPINDEX *back = nullptr;
  const char *f = reinterpret_cast<const char *>(form.data());
  ASSERT_EQ(KP2_kpIndexLoadFd(&back, f, form.size(), a, nullptr), KP_OK);
  expectSameIndex(index, back);
  KP2_kpIndexFree(back);
  EXPECT_EQ(KP2_kpIndexLoadFd(&back, f, form.size(), b, nullptr), KP_DATA_ERROR);
  EXPECT_EQ(KP2_kpIndexLoadFd(&back, f, form.size(), -1, nullptr), KP_PARAM_ERROR);
  close(a);
  close(b);
  KP2_kpIndexFree(index);
}

}  // namespace
}  // namespace itest
