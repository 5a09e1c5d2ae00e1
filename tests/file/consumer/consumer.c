/* A program that uses an installed libkp2 the way any C program would: it
 * round-trips a buffer through the one-shot functions and a file through the
 * stdio-style functions. Exit status 0 means every check passed. */
#include <kplib.h>
#include <stdio.h>
#include <string.h>

static int fail(const char *what) {
  fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

int main(int argc, char **argv) {
  static char src[200000], z[220000], back[200001];
  unsigned int x = 12345;
  for (size_t i = 0; i < sizeof src; i++) { /* text with some noise */
    x = x * 1103515245u + 12345u;
    src[i] = (x >> 28) == 0 ? (char)(x >> 20) : "kp2 consumer, a C program "[i % 26];
  }

  unsigned int zLen = sizeof z;
  if (KP2_kpBuffToBuffCompress(z, &zLen, src, sizeof src, 9, 0, 0) != KP_OK)
    return fail("compress");
  unsigned int backLen = sizeof back;
  if (KP2_kpBuffToBuffDecompress(back, &backLen, z, zLen, 0, 0) != KP_OK) return fail("decompress");
  if (backLen != sizeof src || memcmp(src, back, sizeof src) != 0) return fail("round trip");

  if (argc > 1) {
    KPFILE *w = KP2_kpopen(argv[1], "w");
    if (w == NULL || KP2_kpwrite(w, src, (int)sizeof src) != (int)sizeof src)
      return fail("kpwrite");
    KP2_kpclose(w);
    KPFILE *r = KP2_kpopen(argv[1], "r");
    if (r == NULL) return fail("kpopen r");
    int n = KP2_kpread(r, back, (int)sizeof back);
    int errnum;
    const char *text = KP2_kperror(r, &errnum);
    KP2_kpclose(r);
    if (n != (int)sizeof src || memcmp(src, back, sizeof src) != 0) return fail("kpread");
    if (strcmp(text, "OK") != 0 || errnum != 0) return fail("kperror");
  }
  printf("consumer ok: %u -> %u bytes, libkp2 %s\n", (unsigned)sizeof src, zLen,
         KP2_kplibVersion());
  return 0;
}
