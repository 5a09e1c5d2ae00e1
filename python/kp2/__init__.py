"""Lossless block-sorting compression.

The interface follows the standard library's compression modules: the
one-shot functions compress() and decompress(), the incremental
KP2Compressor and KP2Decompressor, the file object KP2File and open(). index() and Index give
where each block of a file lies, for reads from the middle; with fsspec
installed, fsspec and Dask read .kp2 files, and kp2.dask splits one file into
many partitions.
"""

from ._kp2 import Error, KP2Compressor, KP2Decompressor, library_version
from ._file import KP2File, open
from ._index import BlockInfo, Index, StreamInfo, index
from ._oneshot import compress, decompress
from ._version import __version__
from ._fsspec import register as _register_fsspec

__all__ = [
    "BlockInfo",
    "Error",
    "Index",
    "KP2Compressor",
    "KP2Decompressor",
    "KP2File",
    "StreamInfo",
    "compress",
    "decompress",
    "index",
    "library_version",
    "open",
]

_register_fsspec()
