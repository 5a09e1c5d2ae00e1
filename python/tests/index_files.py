"""Compressed files for the index tests, and checks of an index against the
data and the bytes of its file."""

import random

import kp2
from conftest import CORPUS, MULTI_BLOCK, TEXT, sample

BLOCK_MAGIC = 0x314159265359


def _crc_table():
    table = []
    for i in range(256):
        c = i << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) if c & 0x80000000 else c << 1
        table.append(c & 0xFFFFFFFF)
    return table


_TABLE = _crc_table()


def block_crc(data):
    """The CRC a block stores for its data."""
    c = 0xFFFFFFFF
    for byte in data:
        c = ((c << 8) & 0xFFFFFFFF) ^ _TABLE[(c >> 24) ^ byte]
    return c ^ 0xFFFFFFFF


def combined_crc(crcs):
    c = 0
    for crc in crcs:
        c = (((c << 1) | (c >> 31)) & 0xFFFFFFFF) ^ crc
    return c


def bits(data, bit, n):
    """n bits of data from bit offset `bit`, the first bit highest."""
    first, last = bit // 8, (bit + n + 7) // 8
    value = int.from_bytes(data[first:last], "big")
    return (value >> (8 * last - bit - n)) & ((1 << n) - 1)


def lines(n, seed):
    """Text of n lines of very different lengths, some of them longer than a block."""
    rng = random.Random(seed)
    out = []
    for i in range(n):
        width = rng.choice([0, 1, 5, 40, 80, 300, 2000]) if i % 500 else 150_000
        out.append(b"%d:" % i + bytes(rng.choices(b"abcdefghij ", k=width)) + b"\n")
    return b"".join(out)


def _corpus(name):
    path = CORPUS / name
    return path.read_bytes() if path.is_file() else None


def files():
    """(name, compressed bytes, [(data, level) of each stream]) of every kind of file."""
    book1 = _corpus("calgary/book1")
    out = [
        ("one stream, level 1", [(MULTI_BLOCK, 1)], b""),
        ("one block", [(b"a single short block\n" * 3, 4)], b""),
        ("empty data", [(b"", 9)], b""),
        ("mixed digits", [(MULTI_BLOCK[:150_000], 1), (b"", 5), (TEXT, 9), (sample(60_000, 3), 2)],
         b""),
        ("trailing bytes", [(TEXT, 2)], b"trailing bytes that are no stream"),
        ("long runs", [(b"\x00" * 2_000_000 + b"x" * 300_000, 1)], b""),
    ]
    if book1 is not None:
        out += [("book1, level %d" % level, [(book1, level)], b"") for level in (1, 5, 9)]
    result = []
    for name, streams, trailer in out:
        compressed = b"".join(kp2.compress(data, level) for data, level in streams) + trailer
        result.append((name, compressed, streams))
    return result


def check_index(index, compressed, streams):
    """Every entry of index against the streams it was made of (data and
    level) and the compressed bytes."""
    data = b"".join(part for part, _ in streams)
    blocks, infos = index.blocks, index.streams
    assert index.size == len(data)
    assert index.input_size == len(compressed)
    assert len(index) == len(blocks)
    assert len(infos) == len(streams)

    offset = 0
    byte_offset = 0
    for number, (info, (part, level)) in enumerate(zip(infos, streams)):
        assert info.byte_offset == byte_offset
        assert compressed[byte_offset:byte_offset + 4] == b"KPh" + bytes([48 + level])
        assert info.level == level
        own = blocks[info.first_block:info.first_block + info.block_count]
        assert info.first_block == (infos[number - 1].first_block + infos[number - 1].block_count
                                    if number else 0)
        assert sum(b.size for b in own) == len(part)
        for i, block in enumerate(own):
            assert block.stream == number
            assert block.offset == offset
            assert block.size > 0
            assert bits(compressed, block.bit_offset, 48) == BLOCK_MAGIC
            assert bits(compressed, block.bit_offset + 48, 32) == block.crc
            assert block.crc == block_crc(data[offset:offset + block.size])
            if i + 1 < len(own):
                assert block.bit_offset + block.bit_length == own[i + 1].bit_offset
            offset += block.size
        assert info.crc == combined_crc(b.crc for b in own)
        byte_offset += len(kp2.compress(part, level))
    assert offset == len(data)
