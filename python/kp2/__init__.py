"""Lossless block-sorting compression.

The interface follows the standard library's compression modules: the
one-shot functions compress() and decompress(), the incremental
KP2Compressor and KP2Decompressor, the file object KP2File and open().
"""

from ._kp2 import Error, KP2Compressor, KP2Decompressor, library_version
from ._file import KP2File, open
from ._oneshot import compress, decompress
from ._version import __version__

__all__ = [
    "Error",
    "KP2Compressor",
    "KP2Decompressor",
    "KP2File",
    "compress",
    "decompress",
    "library_version",
    "open",
]
