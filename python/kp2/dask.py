"""Dask readers that split one compressed file into many partitions.

read_bytes() and read_text() take the arguments of dask.bytes.read_bytes and
dask.bag.read_text and give what they give for the decompressed data: each
file is cut into partitions of about blocksize compressed bytes on block
boundaries, and records are split on the delimiter as Dask splits a plain
text file, so every record appears once, in order, whatever edges it spans.

Each partition task reads its own byte range of the file through fsspec.
The index that says where the blocks lie is FILE.kp2.idx when it exists and
matches the file. Without one, partitions of at least _CHAIN_PIECE_MIN bytes
are the pieces of a chain that works the index out as it decodes the blocks
(_dask_chain; there each piece's task makes its partition from what its scan
found, decoding the next piece's first block again for the record at its
end, and a later check keeps it where the walk of the chain agrees); smaller
ones are planned from an index worked out on the cluster first: scan tasks
over byte ranges of the file, whose records the client stitches together.
A worker needs only kp2 (with fsspec and Dask, which it has as a Dask
worker).

Where the index is known before the reads, a partition is one task that
depends on the index only: it decodes its blocks, then those after them up
to the first delimiter there (mostly the next partition's first block,
decoded again), so no decoded data moves between workers. Its blocks are
decoded into memory the worker keeps for a later partition
(kp2._kp2._ReusedBuffer; at most two pieces of 64 MiB are kept). read_text
cuts each partition's lines in that task, straight from the decoded bytes,
with no joined copy.

Importing this module needs Dask.
"""

import functools
import sys

import dask
from dask.base import tokenize
from dask.bag.core import from_delayed
from dask.bag.text import attach_path
from dask.utils import parse_bytes
from fsspec.core import get_fs_token_paths
from tlz import concat

from . import _dask_chain, _kp2
from ._file import KP2File
from ._index import Index, named_error
from ._kp2 import Error
from ._lines import decode_lines, piece_lines
from ._reads import Fetcher, Following, joined, through_delimiter_join

__all__ = ["read_bytes", "read_text"]

# Pieces the index is worked out in: whole rounds of a few for each thread of
# the cluster (so that no thread waits on the last few), or this many when the
# cluster is not known; none so small that the overlap each one reads past its
# end dominates.
_SCAN_PIECES = 32
_SCAN_ROUNDS = 3
_SCAN_PIECE_MIN = 4 << 20

# Without a saved index, partitions of at least this many compressed bytes are
# decoded by the scan that works the index out (each block decoded once, see
# _dask_chain); smaller ones are planned from an index worked out first.
_CHAIN_PIECE_MIN = 1 << 20

def read_bytes(urlpath, delimiter=b"\n", blocksize="64 MiB", sample="10 kiB", include_path=False,
               save_index=False, **storage_options):
    """Delayed reads of the decompressed data of compressed files.

    Returns (sample, blocks) or, with include_path, (sample, blocks, paths),
    as dask.bytes.read_bytes: blocks holds a list of dask.Delayed for each
    file, each computing to the bytes of one partition. With a delimiter,
    partitions begin right after one and end with one (or at the end of the
    data); blocksize None gives one partition a file. sample is the first
    sample bytes of the first file, up to the next delimiter, or False.
    With save_index, an index worked out on the cluster is written beside
    its file as FILE.kp2.idx (through fsspec), for later reads to use.
    """
    fs, paths, out = _file_partitions(urlpath, delimiter, blocksize, save_index, storage_options)
    if sample:
        sample = _sample(fs, paths[0], delimiter, sample)
    if include_path:
        return sample, out, paths
    return sample, out


def read_text(urlpath, blocksize="64 MiB", encoding="utf-8", errors="strict", linedelimiter=None,
              include_path=False, storage_options=None, save_index=False):
    """A dask.bag of the lines of compressed text files, as dask.bag.read_text
    gives for the decompressed files; one file is split into partitions of
    about blocksize compressed bytes. With include_path, elements are
    (line, path); save_index as for read_bytes."""
    delimiter = linedelimiter.encode() if linedelimiter is not None else b"\n"
    # The lines dask.bag.read_text's decode gives, cut in each partition's
    # last task, straight from the decoded bytes.
    _, file_paths, line_blocks = _file_partitions(urlpath, delimiter, blocksize, save_index,
                                                  storage_options or {},
                                                  (encoding, errors, linedelimiter))
    blocks = list(concat(line_blocks))
    if include_path:
        paths = concat([[path] * len(line_blocks[i]) for i, path in enumerate(file_paths)])
        with_path = dask.delayed(attach_path, pure=True)
        blocks = [with_path(entry, path) for entry, path in zip(blocks, paths)]
    if not blocks:
        raise ValueError("No files found", urlpath)
    return from_delayed(blocks)


def _file_partitions(urlpath, delimiter, blocksize, save_index, storage_options, lines=None):
    """(fs, paths, the delayed partitions of each file) for read_bytes; with
    lines (encoding, errors, line delimiter), each partition is its lines as
    read_text gives them, cut in the partition's own task."""
    fs, fs_token, paths = get_fs_token_paths(urlpath, mode="rb", storage_options=storage_options)
    finish = joined
    if lines is not None:
        finish = functools.partial(piece_lines, encoding=lines[0], errors=lines[1],
                                   line_delimiter=lines[2])
    if len(paths) == 0:
        raise OSError("%s resolved to no files" % urlpath)
    if isinstance(blocksize, str):
        blocksize = parse_bytes(blocksize)
    if blocksize is not None:
        blocksize = int(blocksize)
        if blocksize <= 0:
            raise ValueError("blocksize must be positive")

    out = []
    for path in paths:
        if fs.size(path) == 0:
            # An empty file holds no data; Dask gives a plain one no block
            # when it splits files, one empty block when it does not.
            empty = dask.delayed(b"", pure=True)
            if lines is not None:
                empty = dask.delayed(decode_lines, pure=True)(empty, *lines)
            out.append([] if blocksize is not None else [empty])
            continue
        # With save_index the last partition also depends on the save: its
        # key must differ from a read without it, or the cluster may hand back
        # that read's result and never save.
        token = tokenize(fs_token, path, fs.ukey(path), delimiter, blocksize, bool(save_index),
                         *(() if lines is None else ("lines",) + tuple(lines)))
        size = fs.size(path)
        ends = _ends(fs, path, size)
        index = _saved_index(fs, path, size, ends)
        if index is None and blocksize is not None and blocksize >= _CHAIN_PIECE_MIN:
            out.append(_dask_chain.partition_tasks(fs, path, size, ends,
                                                   _dask_chain.pieces(size, blocksize), delimiter,
                                                   token, path + ".idx" if save_index else None,
                                                   finish, _chain_group()))
            continue
        if index is None:
            index = _file_index(fs, path, blocksize, save_index)
        index_value = dask.delayed(index, name="kp2-index-" + token, pure=True)
        out.append(_partition_tasks(fs, path, index, index_value, blocksize, delimiter, token,
                                    finish))

    return fs, paths, out


# Planning, on the client.

def _partitions(index, blocksize):
    """(first block, block count) of each partition: runs of blocks of about
    blocksize compressed bytes, the file whole for blocksize None."""
    blocks = index.blocks
    if not blocks:
        return []
    if blocksize is None:
        return [(0, len(blocks))]
    total = sum(b.bit_length for b in blocks)
    parts = max(1, round(total / (8 * blocksize)))
    out = []
    first = 0
    done = 0
    for i, block in enumerate(blocks):
        done += block.bit_length
        # Ends a partition where the blocks so far reach its share of the bits.
        if done * parts >= total * (len(out) + 1) and len(out) < parts - 1:
            out.append((first, i + 1 - first))
            first = i + 1
    if first < len(blocks):
        out.append((first, len(blocks) - first))
    return out


def _partition_tasks(fs, path, index, index_value, blocksize, delimiter, token, finish=joined):
    """The delayed partitions of one file, each one task that depends on the
    index only: it decodes its own blocks and, for the record at its end,
    the blocks after them as far as the first delimiter in their data (most
    often just the next partition's first block, decoded there again). So no
    decoded data moves between workers, where a task on one would otherwise
    wait on a transfer of blocks another one decoded."""
    parts = _partitions(index, blocksize)
    if delimiter is None:
        decode = dask.delayed(_decode_blocks, pure=True)
        return [decode(fs, path, index_value, first, count,
                       dask_key_name="kp2-decode-{}-{}".format(first, token))
                for first, count in parts]
    read = dask.delayed(_read_partition, pure=True)
    return [read(fs, path, index_value, first, count, delimiter, finish,
                 dask_key_name="kp2-read-block-{}-{}".format(first, token))
            for first, count in parts]


def _sample(fs, path, delimiter, sample):
    """The first bytes of the data, as dask.bytes.read_bytes samples a file."""
    if sample is True:
        sample = "10 kiB"
    if isinstance(sample, str):
        sample = parse_bytes(sample)
    with fs.open(path, "rb") as raw, KP2File(raw) as f:
        if delimiter is None:
            return f.read(sample)
        sample_buff = f.read(sample)
        while True:
            new = f.read(sample)
            if not new:
                break
            if delimiter in new:
                sample_buff = sample_buff + new.split(delimiter, 1)[0] + delimiter
                break
            sample_buff = sample_buff + new
        return sample_buff


def _ends(fs, path, size):
    """The first and last bytes of a file that tie a saved index to it."""
    span = min(size, _kp2.INDEX_CHECK_SPAN)
    return fs.cat_file(path, 0, span), fs.cat_file(path, size - span, size)


def _saved_index(fs, path, size, ends):
    """The index saved as FILE.kp2.idx when there is one and it matches."""
    saved = path + ".idx"
    if fs.exists(saved):
        try:
            return Index.from_bytes(fs.cat_file(saved), size, ends, saved, path)
        except Error:
            pass  # stale or foreign: work it out afresh
    return None


def _file_index(fs, path, blocksize, save=False):
    """The index saved as FILE.kp2.idx when it matches, else one worked out on
    the cluster (and saved as FILE.kp2.idx with save)."""
    size = fs.size(path)
    ends = _ends(fs, path, size)
    index = _saved_index(fs, path, size, ends)
    if index is not None:
        return index
    index = _index_on_cluster(fs, path, size, ends, blocksize)
    if save:
        fs.pipe_file(path + ".idx", index.to_bytes())
    return index


def _index_on_cluster(fs, path, size, ends, blocksize):
    """Scan tasks over byte ranges of the file; their records stitched here."""
    piece = _scan_piece_size(size, blocksize)
    starts = list(range(0, size, piece)) or [0]
    scan = dask.delayed(_scan_piece, pure=True)
    token = tokenize(path, fs.ukey(path), piece)
    tasks = [
        scan(fs, path, size, start, min(start + piece, size),
             dask_key_name="kp2-scan-{}-{}".format(start, token)) for start in starts
    ]
    records = dask.compute(*tasks)
    segments = [(recs, 8 * start, 8 * min(start + piece, size))
                for recs, start in zip(records, starts)]
    try:
        handle = _kp2._index_stitch(size, segments, Fetcher(fs, path, size))
    except Error as error:
        raise named_error(error, path) from None
    return Index(handle, ends, path)


def _scan_piece_size(size, blocksize):
    """The bytes of a file each scan task takes."""
    threads = _cluster_threads()
    piece = max(_SCAN_PIECE_MIN, -(-size // (_SCAN_ROUNDS * threads if threads else _SCAN_PIECES)))
    if blocksize is not None:
        piece = min(piece, max(blocksize, _SCAN_PIECE_MIN))
    pieces = -(-size // piece)
    if threads and pieces > threads:
        # Whole rounds: the last one as long as the others.
        pieces = -(-pieces // threads) * threads
        piece = -(-size // pieces)
    return piece


def _chain_group():
    """The pieces each stitch task of a chain walks: as many as the cluster
    has threads, so that the chain waits for a free thread once a round of
    scans rather than once a piece; one where the cluster is not known."""
    return _cluster_threads() or 1


def _cluster_threads():
    """The threads of the dask.distributed cluster in use, or None."""
    if "distributed" not in sys.modules:
        return None  # no client without it
    try:
        return sum(sys.modules["distributed"].default_client().nthreads().values()) or None
    except ValueError:
        return None  # no client


# Tasks, on the workers.

def _scan_piece(fs, path, size, start, end):
    """The segment scan's records of the bits of bytes start to end."""
    piece = fs.cat_file(path, start, min(size, end + _kp2.SCAN_OVERLAP))
    try:
        return _kp2._segment_scan(piece, start, 8 * start, 8 * end)
    except Error as error:
        raise named_error(error, path) from None


class _Blocks:
    """Decodes blocks of one file, each run read from its own byte range."""

    def __init__(self, fs, path, index):
        self._fs = fs
        self._path = path
        self._index = index

    def read(self, first, count, reused=False):
        """The blocks' bytes; with reused, a read-only buffer of them whose
        memory the worker reuses for a later partition."""
        start, end = self._index.byte_range(first, count)
        src = self._fs.cat_file(self._path, start, end)
        try:
            if reused:
                return self._index.read_blocks_reused(src, start, first, count)
            return self._index.read_blocks(src, start, first, count)
        except Error as error:
            raise named_error(error, self._path) from None


def _decode_blocks(fs, path, index, first, count):
    """The decompressed data of a partition's blocks, as bytes."""
    return _Blocks(fs, path, index).read(first, count)


def _read_partition(fs, path, index, first, count, delimiter, finish=joined):
    """One partition of read_bytes (with finish, of read_text): its blocks,
    decoded into memory the worker reuses, from just after their first
    delimiter through the first delimiter past them (through_delimiter_join).
    The blocks after them are decoded here, one at a time, only as far as
    that delimiter."""
    blocks = _Blocks(fs, path, index)
    own = blocks.read(first, count, True)
    state = {"next": first + count}

    def more():
        if state["next"] >= len(index):
            return None
        state["next"] += 1
        return blocks.read(state["next"] - 1, 1)

    return through_delimiter_join(own, index.block(first).offset == 0, Following(more),
                                  delimiter, finish)
