"""The partitions of a file without a saved index, each block decoded once.

The file is cut into pieces of about blocksize compressed bytes, and piece k
gives partition k: the real blocks whose marker lies in it. Per piece:

- a scan task reads the piece (plus the overlap a block that starts near its
  end needs), decodes every marker hit speculatively and keeps the bytes of
  the clean ones, on its worker;
- a stitch task walks the chain of streams and blocks over the piece's bits
  from the walk state the previous piece's stitch left, taking a hit only
  where the walk reaches it (as the file decoder would); it is given only
  the scan's small records, and passes on only a small state, so the chain
  costs a few milliseconds a piece;
- a cut task, on the scan's worker, takes the real blocks' bytes out of what
  the scan kept (no copy when every clean hit was a real block);
- the partition task ends the piece's data at the first delimiter of the next
  piece's data (its tip) and starts it after its own first one.

What bounds memory: a scan task has no dependencies, so dask.distributed
queues it until a worker thread is free; its kept bytes are released once its
cut and record tasks ran, the cut's once its partition and tip ran, and
dask's ordering runs partition k before scans further on. So the cluster
holds the decoded data of about the pieces in flight, not of the file.
"""

import struct

import dask

from . import _kp2
from ._index import Index, named_error
from ._kp2 import Error
from ._reads import Fetcher, find, through_delimiter_join, Following, joined

# The layouts of the library's records: a scan record, an index block.
_RECORD = struct.Struct("=QQQIIBB4sBB")
_BLOCK = struct.Struct("=QQQQQI4x")
assert _RECORD.size == _kp2.SCAN_RECORD_SIZE and _BLOCK.size == _kp2.INDEX_BLOCK_SIZE

_KIND_BLOCK = 1
_CLEAN = 0
# The stitch of the last piece walks to wherever the chain ends.
_NO_END = (1 << 64) - 1
# A stitch task reads little itself (a stream header, now and then a block):
# a small window, so that a piece's task reads about its own range.
_STITCH_WINDOW = 64 << 10


def pieces(size, blocksize):
    """(start, end) byte ranges of about blocksize bytes that cover the file."""
    count = max(1, round(size / blocksize))
    piece = -(-size // count)
    return [(start, min(start + piece, size)) for start in range(0, size, piece)]


def partition_tasks(fs, path, size, ends, ranges, delimiter, token, save_to=None, finish=joined):
    """The delayed partitions of a file cut into byte ranges; with save_to,
    the last one also writes the index the chain worked out there. finish
    makes each partition's result of its bytes (through_delimiter_join)."""
    scan = dask.delayed(_scan, pure=True)
    records = dask.delayed(_records, pure=True)
    stitch = dask.delayed(_stitch, pure=True)
    cut = dask.delayed(_cut, pure=True)
    links, cuts = [], []
    link = None
    for k, (start, end) in enumerate(ranges):
        name = "{}-{}".format(start, token)
        scanned = scan(fs, path, size, start, end, dask_key_name="kp2-scan-" + name)
        last = k + 1 == len(ranges)
        link = stitch(fs, path, size, link, records(scanned, dask_key_name="kp2-records-" + name),
                      start, end, last, dask_key_name="kp2-stitch-" + name)
        links.append(link)
        cuts.append(cut(scanned, link, delimiter is None, dask_key_name="kp2-cut-" + name))
    saved = None
    if save_to is not None:
        save = dask.delayed(_save_index, pure=True)
        saved = save(fs, path, size, ends, save_to, links, dask_key_name="kp2-save-" + token)
    if delimiter is None:
        if saved is None:
            return cuts
        last = dask.delayed(_after, pure=True)
        return cuts[:-1] + [last(cuts[-1], saved, dask_key_name="kp2-last-" + token)]
    tip = dask.delayed(_tip, pure=True)
    join = dask.delayed(_join, pure=True)
    tips = [tip(c, link, delimiter, dask_key_name="kp2-tip-{}-{}".format(start, token))
            for c, link, (start, _) in zip(cuts, links, ranges)]
    out = []
    for k, (start, _) in enumerate(ranges):
        following = tips[k + 1] if k + 1 < len(ranges) else None
        extra = saved if k + 1 == len(ranges) else None
        out.append(join(fs, path, size, cuts[k], links[k], following, delimiter, extra, finish,
                        dask_key_name="kp2-read-block-{}-{}".format(start, token)))
    return out


# Tasks, on the workers.

def _scan(fs, path, size, start, end):
    """(records, the bytes of the clean blocks) of the piece's bits."""
    piece = fs.cat_file(path, start, min(size, end + _kp2.SCAN_OVERLAP))
    try:
        return _kp2._segment_scan_keep(piece, start, 8 * start, 8 * end)
    except Error as error:
        raise named_error(error, path) from None


def _records(scanned):
    return scanned[0]


def _stitch(fs, path, size, previous, records, start, end, last):
    """(carry, streams, blocks, bytes decoded here) of the walk over the
    piece's bits; kp2.Error naming the file where the walk fails."""
    carry = None if previous is None else previous[0]
    try:
        return _kp2._stitch_piece(size, carry, records, 8 * start, _NO_END if last else 8 * end,
                                  Fetcher(fs, path, size, _STITCH_WINDOW))
    except Error as error:
        raise named_error(error, path) from None


def _cut(scanned, link, as_bytes=False):
    """The decompressed data of the real blocks of a piece: bytes, or
    without as_bytes the scan's kept buffer itself when it holds just them."""
    records, kept = scanned
    blocks = link[2]
    if not blocks:
        return b""
    at, where = 0, {}
    for record in _RECORD.iter_unpack(records):
        if record[5] == _KIND_BLOCK and record[6] == _CLEAN:
            where[record[0]] = at
            at += record[2]
    own, own_at = link[3], 0
    slices = []
    for block in _BLOCK.iter_unpack(blocks):
        bit, size = block[1], block[4]
        if bit in where:
            slices.append((kept, where[bit], size))
        else:
            # No clean hit there: a block the stitch decoded itself.
            slices.append((own, own_at, size))
            own_at += size
    first = slices[0]
    if (all(s[0] is kept for s in slices) and first[1] == 0
            and sum(s[2] for s in slices) == len(kept) and _in_order(slices)):
        if as_bytes and not isinstance(kept, bytes):
            with memoryview(kept) as view:
                return bytes(view)
        return kept
    return b"".join(memoryview(src)[at:at + n] for src, at, n in slices)


def _in_order(slices):
    return all(a[1] + a[2] == b[1] for a, b in zip(slices, slices[1:]))


def _tip(data, link, delimiter):
    """(the start of data through its first delimiter, True, carry), or
    (data, False, carry) when no delimiter lies wholly inside it; carry is
    where the walk goes on after the piece."""
    found = find(data, delimiter)
    if found < 0 and isinstance(data, bytes):
        return data, False, link[0]
    with memoryview(data) as view:
        return bytes(view if found < 0 else view[:found + len(delimiter)]), found >= 0, link[0]


def _join(fs, path, size, own, link, tip, delimiter, _saved, finish=joined):
    """The bytes of one partition, as the indexed reader's join gives them;
    the data past the next piece's tip is walked to only for a record longer
    than a piece."""
    blocks = link[2]
    starts_data = bool(blocks) and _BLOCK.unpack_from(blocks)[3] == 0
    following = Following(_Walk(fs, path, size, None if tip is None else tip[2]))
    if tip is not None:
        following.seed(tip[0])
    return through_delimiter_join(own, starts_data, following, delimiter, finish)


def _after(data, _saved):
    return data


class _Walk:
    """The data after a piece, a block at a time, from the walk state there."""

    def __init__(self, fs, path, size, carry):
        self._fetch = Fetcher(fs, path, size)
        self._path = path
        self._size = size
        self._carry = carry

    def __call__(self):
        """The next block's bytes, or None at the end of the walk."""
        while self._carry is not None:
            try:
                carry, data, done = _kp2._stitch_step(self._size, self._carry, self._fetch)
            except Error as error:
                raise named_error(error, self._path) from None
            self._carry = None if done else carry
            if data:
                return data
        return None


def _save_index(fs, path, size, ends, save_to, links):
    """Writes the index the chain worked out as save_to."""
    streams = b"".join(link[1] for link in links)
    blocks = b"".join(link[2] for link in links)
    form = _kp2._index_assemble(size, links[-1][0], streams, blocks, ends[0], ends[1]).save()
    # Loading checks every entry against the others, as for any saved index.
    Index.from_bytes(form, size, ends, None, path)
    fs.pipe_file(save_to, form)
