"""Makes fsspec (and so Dask) open .kp2 files: the compression "kp2"."""


def _open(infile, mode="rb", **kwargs):
    from ._file import KP2File

    return KP2File(infile, mode, **kwargs)


def register():
    """Registers the compression "kp2" with the extension "kp2" when fsspec is
    installed and nothing has that name yet; does nothing otherwise."""
    try:
        import fsspec.compression
    except ImportError:
        return
    if "kp2" in fsspec.compression.compr:
        return
    try:
        fsspec.compression.register_compression("kp2", _open, "kp2")
    except ValueError:
        pass  # the extension is taken by another compression
