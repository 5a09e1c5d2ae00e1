"""The raw reader under KP2File: decompressed data of every stream in a file."""

import io

from ._kp2 import DATA_ERROR_MAGIC, Error, KP2Decompressor
from ._raw import RawReader

# How much compressed data one read of the underlying file asks for.
_INPUT_CHUNK = 128 * 1024


class StreamReader(RawReader):
    """Reads the streams of a compressed file one after another.

    Bytes after the last complete stream that do not begin a stream header
    end the data; a file that ends inside a stream raises EOFError.
    """

    def __init__(self, fp, threads):
        self._fp = fp
        self._threads = threads
        self._seekable = getattr(fp, "seekable", lambda: False)()
        self._start = fp.tell() if self._seekable else 0
        self._restart()

    def _restart(self):
        self._decompressor = KP2Decompressor(threads=self._threads)
        self._first_stream = True
        self._input_seen = False
        self._pending = None  # input for a new stream, read with the last one
        self._eof = False
        self._pos = 0
        self._size = -1

    def seekable(self):
        return self._seekable

    def close(self):
        self._decompressor = None
        return super().close()

    def read(self, size=-1):
        if size < 0:
            return self.readall()
        if size == 0 or self._eof:
            return b""
        data = b""
        while not data:
            if self._decompressor.eof and not self._next_stream():
                break
            data = self._decompress(size)
            if data is None:
                break
        if not data:
            self._eof = True
            self._size = self._pos
            return b""
        self._pos += len(data)
        return data

    def _next_stream(self):
        """Starts the stream after the one just ended; False at the end of the data."""
        rest = self._decompressor.unused_data
        if not rest:
            rest = self._fp.read(_INPUT_CHUNK)
            if not rest:
                return False
        self._decompressor = KP2Decompressor(threads=self._threads)
        self._first_stream = False
        self._pending = rest
        return True

    def _decompress(self, size):
        """Up to size bytes (possibly none yet), or None at the end of the data."""
        if self._pending is not None:
            rawblock, self._pending = self._pending, None
        elif self._decompressor.needs_input:
            rawblock = self._fp.read(_INPUT_CHUNK)
            if not rawblock:
                if self._first_stream and not self._input_seen:
                    return None  # an empty file holds no data
                raise EOFError(
                    "Compressed file ended before the end-of-stream marker was reached")
        else:
            rawblock = b""
        self._input_seen = True
        try:
            return self._decompressor.decompress(rawblock, size)
        except Error as error:
            if not self._first_stream and error.errno == DATA_ERROR_MAGIC:
                return None  # bytes after the last stream that are no stream
            raise

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_SET:
            pass
        elif whence == io.SEEK_CUR:
            offset = self._pos + offset
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self.read(io.DEFAULT_BUFFER_SIZE * 16):
                    pass
            offset = self._size + offset
        else:
            raise ValueError("Invalid value for whence: {}".format(whence))

        if offset < self._pos:
            self._fp.seek(self._start)
            self._restart()
        else:
            offset -= self._pos
        while offset > 0:
            data = self.read(min(io.DEFAULT_BUFFER_SIZE * 16, offset))
            if not data:
                break
            offset -= len(data)
        return self._pos

    def tell(self):
        return self._pos
