// The file reader over the parallel engine: the same bytes, the same error
// for a truncated or damaged file, and the same unused bytes after a stream,
// so concatenated streams read as they always have.
#include <gtest/gtest.h>

#include <cstdio>

#include "decode_runner.h"

namespace ptest {
namespace {

struct ReadResult {
  int err = KP_OK;
  Bytes out;
  int streams = 0;
  std::string stderrText;
};

// Reads every stream of the file in turn, as the decompressing program does:
// after each, the unused bytes seed the next reader.
ReadResult readAll(const Bytes &file, int threads, int small, int verbosity) {
  ReadResult r;
  FILE *f = std::tmpfile();
  std::fwrite(file.data(), 1, file.size(), f);
  std::rewind(f);
  testing::internal::CaptureStderr();
  Bytes unused;
  while (true) {
    int err = KP_OK;
    KPFILE *b =
        KP2_kpReadOpenMT(&err, f, verbosity, small, unused.empty() ? nullptr : unused.data(),
                         int(unused.size()), threads);
    if (b == nullptr) {
      r.err = err;
      break;
    }
    char buf[7000];
    while (err == KP_OK) {
      int n = KP2_kpRead(&err, b, buf, sizeof buf);
      if (n > 0) r.out.insert(r.out.end(), buf, buf + n);
    }
    r.err = err;
    if (err != KP_STREAM_END) {
      KP2_kpReadClose(&err, b);
      break;
    }
    r.streams++;
    void *rest = nullptr;
    int nRest = 0;
    KP2_kpReadGetUnused(&err, b, &rest, &nRest);
    unused.assign(static_cast<unsigned char *>(rest), static_cast<unsigned char *>(rest) + nRest);
    KP2_kpReadClose(&err, b);
    if (unused.empty()) {
      int c = std::fgetc(f);
      if (c == EOF) break;
      std::ungetc(c, f);
    }
  }
  r.stderrText = testing::internal::GetCapturedStderr();
  std::fclose(f);
  return r;
}

TEST(ParallelDecompressReader, FilesReadAsWithOneThread) {
  KP2_SKIP_WITHOUT_CORPUS("");
  Bytes a = compressSerial(textBytes(400000, 5), 2);
  Bytes b = compressSerial(corpusBytes("calgary/pic"), 1);
  Bytes two = a;
  two.insert(two.end(), b.begin(), b.end());
  Bytes truncated(a.begin(), a.begin() + long(a.size() - 100));
  Bytes damaged = two;
  damaged[a.size() / 2] ^= 0x40;
  Bytes garbage = two;
  garbage.insert(garbage.end(), {'x', 'y', 'z'});
  struct FileCase {
    const char *what;
    const Bytes *file;
    int err;  // what the serial reader reports, to keep the cases honest
  };
  const FileCase files[] = {{"two streams", &two, KP_STREAM_END},
                            {"truncated", &truncated, KP_UNEXPECTED_EOF},
                            {"damaged", &damaged, KP_DATA_ERROR},
                            {"trailing garbage", &garbage, KP_DATA_ERROR_MAGIC}};
  for (const auto &[what, file, err] : files)
    for (int small : {0, 1})
      for (int verbosity : {0, 3}) {
        ReadResult want = readAll(*file, 1, small, verbosity);
        ReadResult got = readAll(*file, 4, small, verbosity);
        EXPECT_EQ(want.err, err) << what;
        EXPECT_EQ(got.err, want.err) << what;
        EXPECT_EQ(got.streams, want.streams) << what;
        EXPECT_TRUE(got.out == want.out) << what;
        EXPECT_EQ(got.stderrText, want.stderrText) << what;
      }
}

}  // namespace
}  // namespace ptest
