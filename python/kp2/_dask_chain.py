"""The partitions of a file without a saved index, worked out as they are decoded.

The file is cut into pieces of about blocksize compressed bytes, and piece k
gives partition k: the real blocks whose marker lies in it. Per piece:

- a scan task reads the piece (plus the overlap a block that starts near its
  end needs) and decodes every marker hit speculatively. With a delimiter it
  makes the partition at once, taking the clean hits for the real blocks and
  decoding the next piece's first ones again for the record at its end
  (_dask_guess); without one it keeps the clean hits' bytes;
- a stitch task walks the chain of streams and blocks over the bits of a
  group of pieces from the walk state the group before left, taking a hit
  only where the walk reaches it (as the file decoder would); it is given
  only the scans' small records and passes on only small states, so the
  chain costs a few milliseconds a piece, and it waits for a free worker
  thread once a group rather than once a piece;
- with a delimiter, a check task keeps the scan's partition where the walk
  found just the blocks it took, and makes it afresh otherwise; without one,
  a cut task takes the real blocks' bytes out of what the scan kept (no copy
  when every clean hit was a real block).

What bounds memory: the scan of a piece _AHEAD groups on waits for this
group's stitch, so the scans' results are taken up group by group and the
cluster holds the partitions of about the pieces in flight, not of the file.
"""

import struct

import dask

from . import _dask_guess, _kp2
from ._index import Index, named_error
from ._kp2 import Error
from ._reads import Fetcher, through_delimiter_join, Following, joined

# The layouts of the library's records: a scan record, an index block.
_RECORD = struct.Struct("=QQQIIBB4sBB")
_BLOCK = struct.Struct("=QQQQQI4x")
assert _RECORD.size == _kp2.SCAN_RECORD_SIZE and _BLOCK.size == _kp2.INDEX_BLOCK_SIZE

_KIND_BLOCK = 1
_CLEAN = 0
# The stitch of the last piece walks to wherever the chain ends.
_NO_END = (1 << 64) - 1
# The groups of pieces whose scans may run before the first of them is walked:
# a few, as each wait for a walk leaves threads idle.
_AHEAD = 4
# A stitch task reads little itself (a stream header, now and then a block):
# a small window, so that a piece's task reads about its own range.
_STITCH_WINDOW = 64 << 10


def pieces(size, blocksize):
    """(start, end) byte ranges of about blocksize bytes that cover the file."""
    count = max(1, round(size / blocksize))
    piece = -(-size // count)
    return [(start, min(start + piece, size)) for start in range(0, size, piece)]


def partition_tasks(fs, path, size, ends, ranges, delimiter, token, save_to=None, finish=joined,
                    group=None):
    """The delayed partitions of a file cut into byte ranges; with save_to,
    the last one also writes the index the chain worked out there. finish
    makes each partition's result of its bytes (through_delimiter_join).
    One stitch task walks the pieces of a group of group ranges (all of them
    for None) in turn."""
    scans, groups, placed = _scans_and_walk(fs, path, size, ranges, delimiter, token, finish,
                                            max(1, group or len(ranges)))
    saved = None
    if save_to is not None:
        save = dask.delayed(_save_index, pure=True)
        saved = save(fs, path, size, ends, save_to, groups, dask_key_name="kp2-save-" + token)
    if delimiter is None:
        cut = dask.delayed(_cut_at, pure=True)
        cuts = [cut(scans[k], links, i, True,
                    dask_key_name="kp2-cut-" + _piece_name(start, size, token))
                for k, ((links, i), (start, _)) in enumerate(zip(placed, ranges))]
        if saved is None:
            return cuts
        last = dask.delayed(_after, pure=True)
        return cuts[:-1] + [last(cuts[-1], saved, dask_key_name="kp2-last-" + token)]
    settle = dask.delayed(_settle, pure=True)
    out = []
    for k, (start, end) in enumerate(ranges):
        following = (placed[k + 1] if k + 1 < len(ranges) else (None, None))
        extra = saved if k + 1 == len(ranges) else None
        out.append(settle(fs, path, size, scans[k], placed[k][0], placed[k][1], *following,
                          (start, end), delimiter, extra, finish,
                          dask_key_name="kp2-read-block-" + _piece_name(start, size, token)))
    return out


def _scans_and_walk(fs, path, size, ranges, delimiter, token, finish, group):
    """(each piece's scan task, each group's stitch task, each piece's
    (stitch task, place in its group)); with a delimiter the scans are the
    guesses of _dask_guess."""
    records = dask.delayed(_records, pure=True)
    scan = dask.delayed(_scan if delimiter is None else _dask_guess.guess, pure=True)
    stitch = dask.delayed(_stitch_group, pure=True)
    scans, groups, placed = [], [], []
    link = None
    for first in range(0, len(ranges), group):
        own = range(first, min(first + group, len(ranges)))
        for k in own:
            start, end = ranges[k]
            name = _piece_name(start, size, token)
            # A piece's task waits for the walk of the pieces _AHEAD groups
            # before, so that those partitions are done with before more begin.
            before = groups[k // group - _AHEAD] if k // group >= _AHEAD else None
            if delimiter is None:
                scans.append(scan(fs, path, size, start, end, before,
                                  dask_key_name="kp2-scan-" + name))
                continue
            scans.append(scan(fs, path, size, ranges[k], ranges[k + 1] if k + 1 < len(ranges)
                              else None, delimiter, finish, before,
                              dask_key_name="kp2-guess-" + name))
        link = stitch(fs, path, size, link,
                      [records(scans[k], dask_key_name="kp2-records-"
                               + _piece_name(ranges[k][0], size, token)) for k in own],
                      ranges[own.start:own.stop], own.stop == len(ranges),
                      dask_key_name="kp2-stitch-" + _piece_name(ranges[first][0], size, token))
        groups.append(link)
        placed.extend((link, k - first) for k in own)
    return scans, groups, placed


def _piece_name(start, size, token):
    """A piece's part of its tasks' keys, the offset padded to the file
    size's digits: the scheduler breaks ties between tasks by key, so the
    pieces then run in file order and each group's walk can start as soon
    as its scans are done, rather than all the walks after the last scan."""
    return "{:0{}d}-{}".format(start, len(str(size)), token)


# Tasks, on the workers.

def _scan(fs, path, size, start, end, _before=None):
    """(records, the bytes of the clean blocks) of the piece's bits; _before
    is a task the graph makes it wait for."""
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


def _stitch_group(fs, path, size, previous, records, ranges, last):
    """The links of _stitch for a group of pieces in turn, from the last link
    of the group before (None for the first); one task for several pieces,
    as each task of a chain waits for a worker thread to come free."""
    links = []
    link = None if previous is None else previous[-1]
    for k, (piece_records, (start, end)) in enumerate(zip(records, ranges)):
        link = _stitch(fs, path, size, link, piece_records, start, end,
                       last and k + 1 == len(ranges))
        links.append(link)
    return links


def _cut_at(scanned, links, i, as_bytes=False):
    return _cut(scanned, links[i], as_bytes)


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


def _settle(fs, path, size, guessed, links, i, next_links, next_i, piece, delimiter, _saved,
            finish=joined):
    """One partition: its guess where the walk found the blocks it took, else
    made afresh from the walk's blocks (as the indexed reader's join gives
    it), the data after the piece walked to from the walk's state there."""
    link = links[i]
    next_link = None if next_links is None else next_links[next_i]
    if _dask_guess.matches(guessed[1], link, next_link):
        return guessed[2]
    own = _cut(_scan(fs, path, size, *piece), link)
    blocks = link[2]
    starts_data = bool(blocks) and _BLOCK.unpack_from(blocks)[3] == 0
    following = Following(_Walk(fs, path, size, None if next_link is None else link[0]))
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


def _save_index(fs, path, size, ends, save_to, groups):
    """Writes the index the chain worked out as save_to."""
    links = [link for group in groups for link in group]
    streams = b"".join(link[1] for link in links)
    blocks = b"".join(link[2] for link in links)
    form = _kp2._index_assemble(size, links[-1][0], streams, blocks, ends[0], ends[1]).save()
    # Loading checks every entry against the others, as for any saved index.
    Index.from_bytes(form, size, ends, None, path)
    fs.pipe_file(save_to, form)
