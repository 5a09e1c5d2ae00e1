// The inputs the index tests share.
#include "index/inputs.h"

#include "index/serial_walk.h"
#include "parallel/crafted_stream.h"
#include "support/corpus.h"
#include "support/data.h"

namespace itest {

namespace {

// Makes the compressed inputs that the index tests have in common, from generated data or from
// corpus files. add() joins streams end to end, mixedStreams() uses it to build a multi-stream
// input, and generatedInputs() gives each input a name that tests use in messages and to select
// by.
void add(kp2test::Bytes *to, const kp2test::Bytes &more) {
  to->insert(to->end(), more.begin(), more.end());
}

}  // namespace

kp2test::Bytes mixedStreams(std::size_t size) {
  kp2test::Bytes all;
  add(&all, compress(kp2test::textBytes(size, 3), 1));
  // A stream without blocks between streams that have some, so stream and block numbers drift
  // apart.
  add(&all, compress(kp2test::Bytes{}, 7));
  add(&all, compress(kp2test::randomBytes(size / 2, 4), 9));
  add(&all, compress(kp2test::textBytes(size / 3, 5), 2));
  return all;
}

std::vector<NamedInput> generatedInputs() {
  std::vector<NamedInput> in;
  in.push_back({"empty data", compress(kp2test::Bytes{}, 9)});
  in.push_back({"one byte", compress(kp2test::bytesOf("x"), 1)});
  in.push_back({"one block", compress(kp2test::textBytes(50000, 1), 9)});
  in.push_back({"text at 1", compress(kp2test::textBytes(700000, 2), 1)});
  in.push_back({"random at 1", compress(kp2test::randomBytes(350000, 2), 1)});
  in.push_back({"runs at 1", compress(kp2test::Bytes(500000, 'a'), 1)});
  in.push_back({"mixed digits", mixedStreams(300000)});
  kp2test::Bytes trailing = mixedStreams(200000);
  add(&trailing, kp2test::bytesOf("not a stream"));
  in.push_back({"trailing bytes", trailing});
  kp2test::Bytes badDigit = compress(kp2test::textBytes(1000, 6), 3);
  // Begins like a stream header but has digit 0, so it must count as trailing bytes.
  add(&badDigit, kp2test::bytesOf("KPh0 and more"));
  in.push_back({"trailing header with digit 0", badDigit});
  // Gives the shifts 0, 3 and 6.
  for (int shift = 0; shift < 8; shift += 3) {
    ptest::CraftedStream cs = ptest::craftStream(shift, 3, 40 + std::uint32_t(shift));
    in.push_back({"planted markers, shift " + std::to_string(shift), cs.bytes});
  }
  return in;
}

kp2test::Bytes corpusStream(const std::string &relative, int digit) {
  if (!kp2test::corpusHas(relative)) return {};
  return compress(kp2test::corpusBytes(relative), digit);
}

}  // namespace itest
