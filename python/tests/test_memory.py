"""No leak: memory stays flat over many thousands of calls."""

import io
import os

import kp2
from conftest import TEXT, sanitized

SMALL = TEXT[:3000]
SMALL_COMPRESSED = kp2.compress(SMALL, 1)
DAMAGED = SMALL_COMPRESSED[:20] + bytes([SMALL_COMPRESSED[20] ^ 0xFF]) + SMALL_COMPRESSED[21:]


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def one_round():
    assert kp2.decompress(kp2.compress(SMALL, 1)) == SMALL
    d = kp2.KP2Decompressor()
    d.decompress(SMALL_COMPRESSED + b"rest", 100)
    d.decompress(b"", 0)
    for bad in (DAMAGED, b"not a stream", SMALL_COMPRESSED[:-5]):
        try:
            kp2.decompress(bad)
        except kp2.Error:
            pass
    c = kp2.KP2Compressor(1)
    c.compress(SMALL)
    raw = io.BytesIO()
    with kp2.KP2File(raw, "w", compresslevel=1) as f:
        f.write(SMALL)
    with kp2.KP2File(io.BytesIO(raw.getvalue())) as f:
        f.readline()
        f.seek(10)
        f.read()


@sanitized
def test_memory_stays_flat():
    for _ in range(300):
        one_round()
    before = resident_bytes()
    for _ in range(3000):
        one_round()
    growth = resident_bytes() - before
    assert growth < 4 * 1024 * 1024, "resident memory grew by %d bytes" % growth
