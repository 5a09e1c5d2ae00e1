#!/usr/bin/env bash
# Installs the build and test tools this project needs when they are missing
# (Debian packages). Does nothing on a machine that already has them.
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
command -v clang-format >/dev/null || need+=(clang-format)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The Python package: Debian's interpreter with its headers, pip and pytest.
ls /usr/include/python3*/Python.h >/dev/null 2>&1 || need+=(python3-dev)
/usr/bin/python3 -c "import pytest" 2>/dev/null || need+=(python3-pytest)
/usr/bin/python3 -m pip --version >/dev/null 2>&1 || need+=(python3-pip)
# The optional parts of the package and their tests: the fsspec registration
# and the Dask readers (on dask.distributed).
/usr/bin/python3 -c "import fsspec" 2>/dev/null || need+=(python3-fsspec)
/usr/bin/python3 -c "import dask.bag, dask.dataframe" 2>/dev/null || need+=(python3-dask)
/usr/bin/python3 -c "import distributed" 2>/dev/null || need+=(python3-distributed)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  need+=(libclang-rt-dev)

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}"
fi
