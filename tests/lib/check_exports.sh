#!/usr/bin/env bash
# Checks that the shared library has a SONAME, exports exactly the library's
# public and shared names, and that its header compiles as C and C++.
set -euo pipefail
lib=$1
header=$2

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libkp2.so.1" ] || { echo "unexpected SONAME '$soname'"; exit 1; }

expected="KP2_blockSort KP2_bsInitWrite KP2_compressBlock KP2_crc32Table KP2_decompress
KP2_hbAssignCodes KP2_hbCreateDecodeTables KP2_hbMakeCodeLengths KP2_indexIntoF
KP2_kpBuffToBuffCompress KP2_kpBuffToBuffDecompress KP2_kpCompress KP2_kpCompressEnd
KP2_kpCompressInit KP2_kpCompressInitMT KP2_kpDecompress KP2_kpDecompressEnd KP2_kpDecompressInit KP2_kpDecompressInitMT
KP2_kpIndexBlock KP2_kpIndexBlockCount KP2_kpIndexBuild KP2_kpIndexBuildFd KP2_kpIndexBuildPath
KP2_kpIndexFindBlock KP2_kpIndexFree KP2_kpIndexInputSize KP2_kpIndexLoad KP2_kpIndexLoadFd
KP2_kpIndexRead KP2_kpIndexReadBlocks KP2_kpIndexReadFd KP2_kpIndexSave KP2_kpIndexSavedSize
KP2_kpIndexSize KP2_kpIndexStream KP2_kpIndexStreamCount KP2_kpIndexTrailingSize KP2_kpRead
KP2_kpReadClose KP2_kpReadGetUnused KP2_kpReadOpen KP2_kpReadOpenMT KP2_kpWrite KP2_kpWriteClose
KP2_kpWriteClose64 KP2_kpWriteOpen KP2_kpWriteOpenMT KP2_kp__AssertH__fail KP2_kpclose KP2_kpdopen KP2_kperror
KP2_kpflush KP2_kplibVersion KP2_kpopen KP2_kpread KP2_kpwrite KP2_rNums"
want=$(echo $expected | tr ' ' '\n' | sort)
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_' | sed 's/@.*//' | sort -u)
if [ "$want" != "$got" ]; then
  echo "exported symbols differ (< expected, > actual):"
  diff <(echo "$want") <(echo "$got") || true
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '#include "kplib.h"\nint main(void) { kp_stream s; (void)s; return KP_OK; }\n' >"$tmp/h.c"
for std in c99 c11; do
  cc -std=$std -Wall -Wextra -pedantic -Werror -I"$(dirname "$header")" -c "$tmp/h.c" -o "$tmp/h.o"
done
c++ -std=c++20 -Wall -Wextra -pedantic -Werror -x c++ -I"$(dirname "$header")" -c "$tmp/h.c" \
  -o "$tmp/h.o"
echo "exports and header OK"
