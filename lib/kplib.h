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

/* Block index: where every stream and block of a compressed input lies, so
 * that a piece of the decompressed data is read by decoding only the blocks
 * that hold it. An index holds no reference to its input: each read is given
 * the input's bytes, or a descriptor of it. docs/library.md gives the saved
 * form. */
typedef struct kpIndex KPINDEX;

/* Allocation hooks, as in kp_stream; a null record or null members use
 * malloc and free. An index keeps the hooks it was made with. */
typedef struct {
  void *(*kpalloc)(void *opaque, int items, int size);
  void (*kpfree)(void *opaque, void *addr);
  void *opaque;
} kp_hooks;

typedef struct {
  unsigned long long byteOffset; /* of the stream header, from the start of the input */
  unsigned long long byteLength; /* from the header to the end of the padding */
  unsigned long long firstBlock; /* number of the stream's first block in the index */
  unsigned long long blockCount;
  unsigned int crc; /* the stored combined CRC */
  int level;        /* the block-size digit, 1 to 9 */
} kp_index_stream;

typedef struct {
  unsigned long long stream;    /* number of the stream that holds the block */
  unsigned long long bitOffset; /* of the block marker, from the start of the input */
  unsigned long long bitLength; /* from the marker to where the next block or trailer begins */
  unsigned long long offset;    /* of the block's first byte in the decompressed data */
  unsigned long long size;      /* decompressed bytes */
  unsigned int crc;             /* the stored block CRC */
} kp_index_block;

/* The first and last bytes of an input whose checksum ties a saved index to
 * it (fewer when the input is shorter). */
#define KP_INDEX_CHECK_SPAN 65536

/* Builds the index of a whole input: one or more streams, optionally
 * followed by bytes that do not begin a stream, exactly as the file decoder
 * reads it. nThreads as for the multi-threaded streams. KP_OK, or the code
 * the serial decoder gives where it first fails (KP_DATA_ERROR_MAGIC when the
 * input does not begin with a stream); *index is null on failure. */
KP_API int KP2_kpIndexBuild(KPINDEX **index, const char *src, unsigned long long srcLen,
                            int nThreads, const kp_hooks *hooks);
KP_API int KP2_kpIndexBuildFd(KPINDEX **index, int fd, int nThreads, const kp_hooks *hooks);
KP_API int KP2_kpIndexBuildPath(KPINDEX **index, const char *path, int nThreads,
                                const kp_hooks *hooks);
KP_API void KP2_kpIndexFree(KPINDEX *index);

/* What the index holds. The sizes are of the decompressed data, of the whole
 * input, and of the bytes after the last stream. */
KP_API unsigned long long KP2_kpIndexStreamCount(const KPINDEX *index);
KP_API unsigned long long KP2_kpIndexBlockCount(const KPINDEX *index);
KP_API int KP2_kpIndexStream(const KPINDEX *index, unsigned long long i, kp_index_stream *info);
KP_API int KP2_kpIndexBlock(const KPINDEX *index, unsigned long long i, kp_index_block *info);
KP_API unsigned long long KP2_kpIndexSize(const KPINDEX *index);
KP_API unsigned long long KP2_kpIndexInputSize(const KPINDEX *index);
KP_API unsigned long long KP2_kpIndexTrailingSize(const KPINDEX *index);
/* The block holding decompressed byte `offset`; the block count when offset
 * is at or past the end. */
KP_API unsigned long long KP2_kpIndexFindBlock(const KPINDEX *index, unsigned long long offset);

/* Range reads. src holds srcLen bytes of the input from byte srcBase on: the
 * whole input, or any piece that holds the blocks read. Each block's CRC is
 * checked, and the combined CRC of every stream read whole. KP_PARAM_ERROR
 * for a range outside the index, a piece that does not hold it or a dest too
 * small; KP_DATA_ERROR when the data fail their checks. */
KP_API int KP2_kpIndexReadBlocks(const KPINDEX *index, const char *src, unsigned long long srcBase,
                                 unsigned long long srcLen, unsigned long long first,
                                 unsigned long long count, char *dest, unsigned long long destLen,
                                 int nThreads);
KP_API int KP2_kpIndexRead(const KPINDEX *index, const char *src, unsigned long long srcBase,
                           unsigned long long srcLen, unsigned long long offset,
                           unsigned long long len, char *dest, int nThreads);
KP_API int KP2_kpIndexReadFd(const KPINDEX *index, int fd, unsigned long long offset,
                             unsigned long long len, char *dest, int nThreads);

/* The saved form. KP2_kpIndexSave writes KP2_kpIndexSavedSize bytes.
 * Loading checks the form, and that it belongs to the input: its size and
 * the checksum of head (its first bytes) and tail (its last bytes), each
 * min(inputSize, KP_INDEX_CHECK_SPAN) long. A form that is not an index is
 * KP_DATA_ERROR_MAGIC; a truncated or damaged one, or one of another input,
 * KP_DATA_ERROR. */
KP_API unsigned long long KP2_kpIndexSavedSize(const KPINDEX *index);
KP_API int KP2_kpIndexSave(const KPINDEX *index, char *dest, unsigned long long destLen);
KP_API int KP2_kpIndexLoad(KPINDEX **index, const char *form, unsigned long long formLen,
                           unsigned long long inputSize, const char *head, const char *tail,
                           const kp_hooks *hooks);
KP_API int KP2_kpIndexLoadFd(KPINDEX **index, const char *form, unsigned long long formLen, int fd,
                             const kp_hooks *hooks);

/* Shared read-only tables. */
KP_API extern const unsigned int KP2_crc32Table[256];
KP_API extern const int KP2_rNums[512];

#ifdef __cplusplus
}
#endif

#endif /* KPLIB_H */
