"""threads: identical bytes for every count; objects shared between threads."""

import sys
import threading

import pytest

import kp2
from conftest import MULTI_BLOCK


@pytest.mark.parametrize("threads", [0, 2, 3, 8, 64, 1000, 2**40])
def test_thread_counts_give_identical_bytes(threads):
    expected = kp2.compress(MULTI_BLOCK, 1)
    compressed = kp2.compress(MULTI_BLOCK, 1, threads=threads)
    assert compressed == expected
    assert kp2.decompress(compressed, threads=threads) == MULTI_BLOCK

    compressor = kp2.KP2Compressor(1, threads=threads)
    pieces = [compressor.compress(MULTI_BLOCK[i : i + 50_000]) for i in range(0, len(MULTI_BLOCK), 50_000)]
    assert b"".join(pieces) + compressor.flush() == expected
    d = kp2.KP2Decompressor(threads=threads)
    assert d.decompress(expected, 123_456) + d.decompress(b"") == MULTI_BLOCK
    assert d.eof


def test_thread_counts_for_files(tmp_path):
    path = tmp_path / "t.kp2"
    with kp2.open(path, "wb", compresslevel=1, threads=4) as f:
        f.write(MULTI_BLOCK)
    assert path.read_bytes() == kp2.compress(MULTI_BLOCK, 1)
    with kp2.open(path, "rb", threads=0) as f:
        assert f.read() == MULTI_BLOCK


def run_threads(count, target):
    workers = [threading.Thread(target=target, args=(i,)) for i in range(count)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


def test_a_shared_compressor_takes_each_call_whole():
    compressor = kp2.KP2Compressor(1)
    chunks = [bytes([i]) * 40_000 for i in range(8)]
    outputs = []

    def work(i):
        for _ in range(5):
            outputs.append(compressor.compress(chunks[i]))

    run_threads(8, work)
    data = kp2.decompress(b"".join(outputs) + compressor.flush())
    assert len(data) == 8 * 5 * 40_000
    found = sorted(data[i : i + 40_000] for i in range(0, len(data), 40_000))
    assert found == sorted(chunks * 5)


def test_a_shared_decompressor_hands_out_every_byte_once():
    data = MULTI_BLOCK
    d = kp2.KP2Decompressor()
    d.decompress(kp2.compress(data, 1), 0)
    results = [[] for _ in range(6)]

    def work(i):
        while True:
            try:
                piece = d.decompress(b"", 10_000)
            except EOFError:
                return
            results[i].append(piece)

    run_threads(6, work)
    assert d.eof
    pieces = [p for r in results for p in r]
    assert all(len(p) <= 10_000 for p in pieces)
    assert sum(len(p) for p in pieces) == len(data)


def test_calls_release_the_interpreter_lock():
    # With a long switch interval the interpreter lock changes hands only when
    # it is released: the main thread runs during the call only if it is.
    data = MULTI_BLOCK * 3
    state = {"started": False, "done": False}

    def work():
        state["started"] = True
        kp2.compress(data, 9)
        state["done"] = True

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        during = state["started"] and not state["done"]
        worker.join()
    finally:
        sys.setswitchinterval(old)
    assert during
