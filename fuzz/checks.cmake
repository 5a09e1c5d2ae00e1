# The sources of the checks behind the fuzz targets, listed once for the fuzz
# build and for the regression tests that run the same checks.
set(KP2_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KP2_FUZZ_CHECK_SOURCES
  ${KP2_FUZZ_DIR}/alloc_ledger.cpp
  ${KP2_FUZZ_DIR}/block_pool.cpp
  ${KP2_FUZZ_DIR}/block_stream.cpp
  ${KP2_FUZZ_DIR}/capped_digit.cpp
  ${KP2_FUZZ_DIR}/decode_driver.cpp
  ${KP2_FUZZ_DIR}/decoder_walk_check.cpp
  ${KP2_FUZZ_DIR}/decompress_check.cpp
  ${KP2_FUZZ_DIR}/file_decode.cpp
  ${KP2_FUZZ_DIR}/guarded_window.cpp
  ${KP2_FUZZ_DIR}/index_check.cpp
  ${KP2_FUZZ_DIR}/output_walk_check.cpp
  ${KP2_FUZZ_DIR}/parallel_decompress_check.cpp
  ${KP2_FUZZ_DIR}/roundtrip_check.cpp
  ${KP2_FUZZ_DIR}/reader_check.cpp
  ${KP2_FUZZ_DIR}/walk_runs.cpp)
# The seed inputs, computed by the seed program and replayed by the tests.
set(KP2_FUZZ_SEED_SOURCES ${KP2_FUZZ_DIR}/seed_corpus.cpp)
