"""One-shot compression and decompression of whole buffers."""

from ._kp2 import DATA_ERROR_MAGIC, UNEXPECTED_EOF, Error, KP2Compressor, KP2Decompressor, _error_for


def compress(data, compresslevel=9, *, threads=1):
    """Compress data into one stream and return it as bytes.

    compresslevel 1 to 9 is the block size in units of 100 000 bytes. threads 0
    uses every processor, 1 the single-threaded engine, more that many workers;
    the bytes are the same whatever the count.
    """
    compressor = KP2Compressor(compresslevel, threads=threads)
    return compressor.compress(data) + compressor.flush()


def decompress(data, *, threads=1):
    """Decompress every stream in data, one after another, and return the bytes.

    Data after a complete stream that does not begin with a stream header is
    ignored. Data that ends inside a stream raises kp2.Error; empty data gives
    empty bytes.
    """
    with memoryview(data) as view:
        if view.nbytes == 0:
            return b""
    results = []
    while True:
        decompressor = KP2Decompressor(threads=threads)
        try:
            results.append(decompressor.decompress(data))
        except Error as error:
            if results and error.errno == DATA_ERROR_MAGIC:
                break  # what follows the last stream is no stream: ignore it
            raise
        if not decompressor.eof:
            raise _error_for(UNEXPECTED_EOF)
        data = decompressor.unused_data
        if not data:
            break
    return b"".join(results)
