"""A chain's partitions cut before the chain has run, and checked after it.

Each piece's task scans its bytes, takes every clean block hit there for a
real block, finds the next piece's first clean hits through a delimiter the
same way, and makes its partition from them (a guess). The stitch tasks walk
the chain from the guesses' records, as for any chain; a small task then
compares each guess with the blocks the walk found, and makes the partition
afresh where they differ (planted markers, damage, a record longer than a
piece, pieces smaller than a block). So the decoding and the lines cut
wait for no walk.
"""

from . import _dask_chain, _kp2
from ._reads import Following, through_delimiter_join

# The bytes of the next piece scanned at a time for its first blocks: about
# one compressed block, so that mostly one block is decoded twice.
_HEAD = 128 << 10


class _Unresolved(Exception):
    """The guess needs data it did not decode."""


def guess(fs, path, size, piece, next_piece, delimiter, finish, _before=None):
    """(the scan's records, what was taken, the partition) of a piece, its
    blocks taken to be the clean block hits of its scan, and those of
    next_piece (None for the last piece) for the record at its end; what was
    taken and the partition are None where the guess could not be made. The
    scan's error is raised as the chain's scan task raises it. _before is a
    task the graph makes it wait for."""
    records, kept = _dask_chain._scan(fs, path, size, *piece)
    own = _clean_hits(records)
    starts_data = piece[0] == 0 and bool(own)
    tip_bits = ()
    try:
        if next_piece is None:
            following = Following(lambda: None)
        else:
            tip_bits, tip = _head(fs, path, size, next_piece, delimiter)
            following = Following(_unresolved)
            following.seed(tip)
        made = through_delimiter_join(kept, starts_data, following, delimiter, finish)
    except Exception:  # noqa: BLE001 - whatever went wrong, the check makes it afresh
        return records, None, None
    return records, (tuple(own), len(kept), starts_data, tip_bits, next_piece is None), made


def matches(taken, link, next_link):
    """Whether the walk found just the blocks the guess took."""
    if taken is None or link[3] or (next_link is not None and next_link[3]):
        return False
    own, kept, starts_data, tip_bits, last = taken
    blocks = _block_bits(link[2])
    if ([b[0] for b in blocks] != list(own) or sum(b[2] for b in blocks) != kept
            or starts_data != (bool(blocks) and blocks[0][1] == 0)):
        return False
    if last or next_link is None:
        return last and next_link is None
    following = [b[0] for b in _block_bits(next_link[2])]
    return following[:len(tip_bits)] == list(tip_bits)


def _unresolved():
    raise _Unresolved()


def _clean_hits(records):
    """The bits of a scan's clean block hits."""
    chain = _dask_chain
    return [r[0] for r in chain._RECORD.iter_unpack(records)
            if r[5] == chain._KIND_BLOCK and r[6] == chain._CLEAN]


def _block_bits(blocks):
    """(bit, offset, size) of each of the walk's blocks."""
    return [(b[1], b[3], b[4]) for b in _dask_chain._BLOCK.iter_unpack(blocks)]


def _head(fs, path, size, piece, delimiter):
    """(bits, data) of a piece's first clean block hits, through the first
    delimiter in their data; _Unresolved when the piece ends first."""
    start, end = piece
    bits, data = [], b""
    at = start
    while at < end:
        stop = min(at + _HEAD, end)
        src = fs.cat_file(path, at, min(size, stop + _kp2.SCAN_OVERLAP))
        records, kept = _kp2._segment_scan_keep(src, at, 8 * at, 8 * stop)
        hits = _clean_hits(records)
        if hits:
            bits.extend(hits)
            with memoryview(kept) as view:
                data += bytes(view)
            if data.find(delimiter) >= 0:
                return tuple(bits), data
        at = stop
    raise _Unresolved()
