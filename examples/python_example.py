"""Compress a file with the kp2 package, read it back, and archive a directory.

Usage: python3 examples/python_example.py FILE [DIRECTORY]
"""

import sys
import tarfile

import kp2


def main(path, directory=None):
    with open(path, "rb") as f:
        data = f.read()

    compressed = kp2.compress(data)
    assert kp2.decompress(compressed) == data
    print("{}: {} bytes -> {} bytes".format(path, len(data), len(compressed)))

    # A compressed file, written and read like any other file object.
    with kp2.open(path + ".kp2", "wb") as out:
        out.write(data)
    with kp2.open(path + ".kp2", "rb") as back:
        assert back.read() == data

    if directory is not None:
        # A compressed tar archive, through tarfile's streaming mode.
        with kp2.open("archive.tar.kp2", "wb") as out:
            with tarfile.open(fileobj=out, mode="w|") as tar:
                tar.add(directory)
        with kp2.open("archive.tar.kp2", "rb") as back:
            with tarfile.open(fileobj=back, mode="r|") as tar:
                print("archived:", len(tar.getmembers()), "entries")


if __name__ == "__main__":
    main(*sys.argv[1:3])
