// Output names: recNNNNN before the base name, directory kept, .kp2 ensured.
#include "naming.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// The expected name is built from the directory of input, "rec", the block number padded to five
// digits, and the base name, with ".kp2" added if the result lacks it. Block 12 of "/a/b
// c/data.kp2" gives "/a/b c/rec00012data.kp2".
struct NameCase {
  const char *input;
  int block;
  const char *expected;
};

void PrintTo(const NameCase &c, std::ostream *os) {
  *os << c.input << " #" << c.block;
}

class Kpak2recoverOutputName : public testing::TestWithParam<NameCase> {};

TEST_P(Kpak2recoverOutputName, BuildsNameFromInput) {
  const NameCase &c = GetParam();
  EXPECT_EQ(outputName(c.input, c.block), c.expected);
}

// The rows cover plain names, directories, other suffixes and the edges. "dir/" has an empty base
// name, so only the number and the suffix follow the slash. Suffixes are compared with case, so
// "data.KP2" gets a second one.
INSTANTIATE_TEST_SUITE_P(Names, Kpak2recoverOutputName,
                         testing::Values(NameCase{"data.kp2", 1, "rec00001data.kp2"},
                                         NameCase{"data.kp2", 7, "rec00007data.kp2"},
                                         NameCase{"dir/data.kp2", 2, "dir/rec00002data.kp2"},
                                         NameCase{"/a/b c/data.kp2", 12, "/a/b c/rec00012data.kp2"},
                                         NameCase{"data.tar", 1, "rec00001data.tar.kp2"},
                                         NameCase{"dir/archive", 99999, "dir/rec99999archive.kp2"},
                                         // Six digits no longer fit the field and are kept whole.
                                         NameCase{"x.kp2", 123456, "rec123456x.kp2"},
                                         // Spaces in the base name after the number stay spaces.
                                         NameCase{"my data.kp2", 3, "rec00003my data.kp2"},
                                         // ".kp2" alone is no suffix, but the output name has one.
                                         NameCase{".kp2", 1, "rec00001.kp2"},
                                         NameCase{"dir/", 5, "dir/rec00005.kp2"},
                                         NameCase{"data.KP2", 1, "rec00001data.KP2.kp2"}));

struct SuffixCase {
  const char *name;
  bool expected;
};

void PrintTo(const SuffixCase &c, std::ostream *os) {
  *os << '"' << c.name << '"';
}

class Kpak2recoverEndsInKp2 : public testing::TestWithParam<SuffixCase> {};

// At least one character must stand before the suffix, so "a.kp2" passes and ".kp2" does not.
TEST_P(Kpak2recoverEndsInKp2, NeedsMoreThanTheSuffix) {
  EXPECT_EQ(endsInKp2(GetParam().name), GetParam().expected) << GetParam().name;
}

// "kp2" and the empty string are shorter than the suffix, so the check must not read before their
// start. In "dir.kp2/a" the suffix is not at the end.
INSTANTIATE_TEST_SUITE_P(Suffixes, Kpak2recoverEndsInKp2,
                         testing::Values(SuffixCase{"a.kp2", true}, SuffixCase{".kp2", false},
                                         SuffixCase{"kp2", false}, SuffixCase{"", false},
                                         SuffixCase{"a.kp2x", false}, SuffixCase{"a.kp", false},
                                         SuffixCase{"dir.kp2/a", false}));

}  // namespace
