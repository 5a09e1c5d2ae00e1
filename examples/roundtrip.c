/* Compresses a file with the stream interface, decompresses it again,
 * verifies the bytes and prints the sizes. Written in C to show that the
 * public header is usable from C. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kplib.h"

/* Reads a file into memory, compresses and decompresses it in single buffers, and compares the
   result with the input. Both directions take the output's capacity in *outLen and replace it with
   the bytes produced, so main can pass zlen straight on as the next input length. readWholeFile
   doubles its buffer when full and returns null when opening or allocation fails; an empty file
   gives a buffer and size 0. */
static char *readWholeFile(const char *path, unsigned int *size) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return NULL;
  size_t cap = 1 << 16, n = 0;
  char *data = malloc(cap);
  size_t got;
  while (data != NULL && (got = fread(data + n, 1, cap - n, f)) > 0) {
    n += got;
    if (n == cap) {
      char *bigger = realloc(data, cap * 2);
      if (bigger == NULL) {
        free(data);
        data = NULL;
      }
      data = bigger;
      cap *= 2;
    }
  }
  fclose(f);
  *size = (unsigned int)n;
  return data;
}

/* Runs one direction of the stream interface over a whole buffer. */
static int compressAll(const char *in, unsigned int inLen, char *out, unsigned int *outLen) {
  kp_stream strm;
  /* Clears every field, the allocation hooks included, before init sees the record. */
  memset(&strm, 0, sizeof strm);
  int rc = KP2_kpCompressInit(&strm, 9, 0, 0);
  if (rc != KP_OK) return rc;
  strm.next_in = (char *)in;
  strm.avail_in = inLen;
  strm.next_out = out;
  strm.avail_out = *outLen;
  /* KP_FINISH_OK means output is still pending. If the buffer fills first, the loop ends with that
     code and it is returned as an error. */
  do rc = KP2_kpCompress(&strm, KP_FINISH);
  while (rc == KP_FINISH_OK && strm.avail_out > 0);
  *outLen -= strm.avail_out;
  KP2_kpCompressEnd(&strm);
  return rc == KP_STREAM_END ? KP_OK : rc;
}

static int decompressAll(const char *in, unsigned int inLen, char *out, unsigned int *outLen) {
  kp_stream strm;
  memset(&strm, 0, sizeof strm);
  int rc = KP2_kpDecompressInit(&strm, 0, 0);
  if (rc != KP_OK) return rc;
  strm.next_in = (char *)in;
  strm.avail_in = inLen;
  strm.next_out = out;
  strm.avail_out = *outLen;
  rc = KP2_kpDecompress(&strm);
  *outLen -= strm.avail_out;
  KP2_kpDecompressEnd(&strm);
  return rc == KP_STREAM_END ? KP_OK : rc;
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "README.md";
  unsigned int size = 0;
  char *data = readWholeFile(path, &size);
  if (data == NULL) {
    fprintf(stderr, "roundtrip: cannot read %s\n", path);
    return 1;
  }

  /* Leaves room for data that doesn't shrink: 1000000 bytes get 1010600, an empty file 600. */
  unsigned int zcap = size + size / 100 + 600, zlen = zcap;
  char *z = malloc(zcap);
  /* The extra byte lets output that is too long show up as backLen != size, and keeps the request
     above zero for an empty file. */
  char *back = malloc(size + 1);
  unsigned int backLen = size + 1;
  int rc = z && back ? compressAll(data, size, z, &zlen) : KP_MEM_ERROR;
  if (rc == KP_OK) rc = decompressAll(z, zlen, back, &backLen);
  if (rc != KP_OK) {
    fprintf(stderr, "roundtrip: library error %d\n", rc);
    return 1;
  }
  if (backLen != size || memcmp(back, data, size) != 0) {
    fprintf(stderr, "roundtrip: decompressed bytes differ from the original\n");
    return 1;
  }
  printf("%s: %u bytes -> %u compressed -> %u decompressed, verified (libkp2 %s)\n", path, size,
         zlen, backLen, KP2_kplibVersion());
  free(data);
  free(z);
  free(back);
  return 0;
}
