"""What the raw readers under KP2File share: readinto and readall made from
their read(size)."""

import io
import sys


class RawReader(io.RawIOBase):
    """A raw reader whose subclass gives read(size); readall reads
    _readall_size bytes at a time."""

    _readall_size = sys.maxsize

    def readable(self):
        return True

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def readall(self):
        chunks = []
        while True:
            data = self.read(self._readall_size)
            if not data:
                return b"".join(chunks)
            chunks.append(data)
