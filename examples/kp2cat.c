/* kp2cat: the compressed-file handles of libkp2 on a file that holds several
 * compressed streams one after another.
 *
 *   kp2cat -z OUT FILE...   compress every FILE into a stream of its own and
 *                           write the streams back to back into OUT
 *   kp2cat FILE             decompress every stream of FILE to standard output
 *
 * Reading shows the pattern for concatenated streams: read with KP2_kpRead
 * until KP_STREAM_END, fetch the bytes the reader took from the FILE past the
 * end with KP2_kpReadGetUnused, copy them, close the reader and open the next
 * one on the same FILE with the copied bytes as its initial input. */
#include <stdio.h>
#include <string.h>

#include "kplib.h"

enum { PIECE = 5000 };

static int compressFiles(const char *outName, int nIn, char **inNames) {
  FILE *out = fopen(outName, "wb");
  if (out == NULL) {
    perror(outName);
    return 1;
  }
  for (int i = 0; i < nIn; i++) {
    FILE *in = fopen(inNames[i], "rb");
    if (in == NULL) {
      perror(inNames[i]);
      fclose(out);
      return 1;
    }
    int err;
    KPFILE *w = KP2_kpWriteOpen(&err, out, 9, 0, 0);
    if (w == NULL) {
      fprintf(stderr, "kp2cat: cannot open a writer: %d\n", err);
      fclose(in);
      fclose(out);
      return 1;
    }
    char piece[PIECE];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, in)) > 0) {
      KP2_kpWrite(&err, w, piece, (int)n);
      if (err != KP_OK) break;
    }
    int readFailed = ferror(in);
    fclose(in);
    unsigned int inLo, inHi, outLo, outHi;
    if (err == KP_OK && !readFailed) {
      KP2_kpWriteClose64(&err, w, 0, &inLo, &inHi, &outLo, &outHi);
      if (err == KP_OK) {
        fprintf(stderr, "kp2cat: %s: %llu bytes in, %llu bytes out\n", inNames[i],
                (unsigned long long)inHi << 32 | inLo, (unsigned long long)outHi << 32 | outLo);
        continue;
      }
    }
    fprintf(stderr, "kp2cat: %s: compression failed (%d)\n", inNames[i], err);
    clearerr(out); /* the close refuses a handle whose FILE is in error */
    KP2_kpWriteClose(NULL, w, 1, NULL, NULL); /* abandon and release */
    fclose(out);
    return 1;
  }
  if (fclose(out) != 0) {
    perror(outName);
    return 1;
  }
  return 0;
}

static int decompressFile(const char *inName) {
  FILE *in = fopen(inName, "rb");
  if (in == NULL) {
    perror(inName);
    return 1;
  }
  char unused[PIECE]; /* bytes read past the end of the previous stream */
  int nUnused = 0;
  int streams = 0;
  for (;;) {
    int err;
    KPFILE *r = KP2_kpReadOpen(&err, in, 0, 0, unused, nUnused);
    if (r == NULL) {
      fprintf(stderr, "kp2cat: cannot open a reader: %d\n", err);
      fclose(in);
      return 1;
    }
    char piece[PIECE];
    do {
      int n = KP2_kpRead(&err, r, piece, sizeof piece);
      if ((err == KP_OK || err == KP_STREAM_END) && n > 0) fwrite(piece, 1, (size_t)n, stdout);
    } while (err == KP_OK);
    if (err != KP_STREAM_END) {
      /* KP_DATA_ERROR_MAGIC after at least one stream: trailing garbage. */
      fprintf(stderr, "kp2cat: %s: stream %d: error %d\n", inName, streams + 1, err);
      KP2_kpReadClose(NULL, r);
      fclose(in);
      return 1;
    }
    streams++;

    void *rest;
    KP2_kpReadGetUnused(&err, r, &rest, &nUnused);
    memcpy(unused, rest, (size_t)nUnused); /* the pointer dies with the handle */
    KP2_kpReadClose(&err, r);

    if (nUnused == 0) { /* anything left in the FILE itself? */
      int c = fgetc(in);
      if (c == EOF) break;
      ungetc(c, in);
    }
  }
  fclose(in);
  fprintf(stderr, "kp2cat: %s: %d stream%s\n", inName, streams, streams == 1 ? "" : "s");
  return fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
  if (argc >= 3 && strcmp(argv[1], "-z") == 0) return compressFiles(argv[2], argc - 3, argv + 3);
  if (argc == 2) return decompressFile(argv[1]);
  fprintf(stderr, "usage: kp2cat -z OUT FILE...   or   kp2cat FILE\n(libkp2 %s)\n",
          KP2_kplibVersion());
  return 2;
}
