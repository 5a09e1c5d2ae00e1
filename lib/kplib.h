/* Public interface of libkp2, a lossless block-sorting compressor.
 * Compiles as C (C99 and later) and as C++. */
#ifndef KPLIB_H
#define KPLIB_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KP_API __attribute__((visibility("default")))
#else
#define KP_API
#endif

/* Actions of KP2_kpCompress. */
#define KP_RUN 0
#define KP_FLUSH 1
#define KP_FINISH 2

/* Status codes: positive is progress, negative is an error. */
#define KP_OK 0
#define KP_RUN_OK 1
#define KP_FLUSH_OK 2
#define KP_FINISH_OK 3
#define KP_STREAM_END 4
#define KP_SEQUENCE_ERROR (-1)
#define KP_PARAM_ERROR (-2)
#define KP_MEM_ERROR (-3)
#define KP_DATA_ERROR (-4)
#define KP_DATA_ERROR_MAGIC (-5)
#define KP_IO_ERROR (-6)
#define KP_UNEXPECTED_EOF (-7)
#define KP_OUTBUFF_FULL (-8)
#define KP_CONFIG_ERROR (-9)

/* The caller-owned stream record. It must stay at one address from
 * initialisation to the end call. */
typedef struct {
  char *next_in;
  unsigned int avail_in;
  unsigned int total_in_lo32;
  unsigned int total_in_hi32;

  char *next_out;
  unsigned int avail_out;
  unsigned int total_out_lo32;
  unsigned int total_out_hi32;

  void *state;

  void *(*kpalloc)(void *opaque, int items, int size);
  void (*kpfree)(void *opaque, void *addr);
  void *opaque;
} kp_stream;

/* Stream compression. */
KP_API int KP2_kpCompressInit(kp_stream *strm, int blockSize100k, int verbosity, int workFactor);
KP_API int KP2_kpCompress(kp_stream *strm, int action);
KP_API int KP2_kpCompressEnd(kp_stream *strm);

/* Stream decompression. */
KP_API int KP2_kpDecompressInit(kp_stream *strm, int verbosity, int small);
KP_API int KP2_kpDecompress(kp_stream *strm);
KP_API int KP2_kpDecompressEnd(kp_stream *strm);

/* Multi-threaded streams, driven by the calls above. nThreads 0 uses every
 * processor this process may run on (its CPU affinity and any cgroup CPU
 * quota), 1 is the single-threaded engine exactly, and larger counts give that
 * many workers, at most 64. A negative count is KP_PARAM_ERROR. The compressed
 * and decompressed bytes are the same whatever the count. */
KP_API int KP2_kpCompressInitMT(kp_stream *strm, int blockSize100k, int verbosity, int workFactor,
                                int nThreads);
KP_API int KP2_kpDecompressInitMT(kp_stream *strm, int verbosity, int small, int nThreads);

/* Compressed-file handles over caller-owned FILE streams. */
typedef struct kpFile KPFILE;

KP_API KPFILE *KP2_kpReadOpen(int *kperror, FILE *f, int verbosity, int small, void *unused,
                              int nUnused);
KP_API void KP2_kpReadClose(int *kperror, KPFILE *b);
KP_API void KP2_kpReadGetUnused(int *kperror, KPFILE *b, void **unused, int *nUnused);
KP_API int KP2_kpRead(int *kperror, KPFILE *b, void *buf, int len);

KP_API KPFILE *KP2_kpWriteOpen(int *kperror, FILE *f, int blockSize100k, int verbosity,
                               int workFactor);
KP_API void KP2_kpWrite(int *kperror, KPFILE *b, void *buf, int len);

/* As KP2_kpReadOpen and KP2_kpWriteOpen, with nThreads as for the
 * multi-threaded streams. */
KP_API KPFILE *KP2_kpReadOpenMT(int *kperror, FILE *f, int verbosity, int small, void *unused,
                                int nUnused, int nThreads);
KP_API KPFILE *KP2_kpWriteOpenMT(int *kperror, FILE *f, int blockSize100k, int verbosity,
                                 int workFactor, int nThreads);
KP_API void KP2_kpWriteClose(int *kperror, KPFILE *b, int abandon, unsigned int *nbytes_in,
                             unsigned int *nbytes_out);
KP_API void KP2_kpWriteClose64(int *kperror, KPFILE *b, int abandon, unsigned int *nbytes_in_lo32,
                               unsigned int *nbytes_in_hi32, unsigned int *nbytes_out_lo32,
                               unsigned int *nbytes_out_hi32);

/* One-shot buffer-to-buffer functions. */
KP_API int KP2_kpBuffToBuffCompress(char *dest, unsigned int *destLen, char *source,
                                    unsigned int sourceLen, int blockSize100k, int verbosity,
                                    int workFactor);
KP_API int KP2_kpBuffToBuffDecompress(char *dest, unsigned int *destLen, char *source,
                                      unsigned int sourceLen, int small, int verbosity);

/* Stdio-style functions. */
KP_API const char *KP2_kplibVersion(void);
KP_API KPFILE *KP2_kpopen(const char *path, const char *mode);
KP_API KPFILE *KP2_kpdopen(int fd, const char *mode);
KP_API int KP2_kpread(KPFILE *b, void *buf, int len);
KP_API int KP2_kpwrite(KPFILE *b, void *buf, int len);
KP_API int KP2_kpflush(KPFILE *b);
KP_API void KP2_kpclose(KPFILE *b);
KP_API const char *KP2_kperror(KPFILE *b, int *errnum);

/* Shared read-only tables. */
KP_API extern const unsigned int KP2_crc32Table[256];
KP_API extern const int KP2_rNums[512];

#ifdef __cplusplus
}
#endif

#endif /* KPLIB_H */
