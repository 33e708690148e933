"""ripple.apply on numpy arrays: every shape, dtype and layout against the module's own
mapping and digests, out=, threads, and the errors."""

from __future__ import annotations

import threading

import numpy as np
import pytest

import ripple
from conftest import noise, source_index


def expected(array: np.ndarray) -> np.ndarray:
    """Each pixel of `array` taken whole from where the module's warp takes it."""
    height, width = array.shape[:2]
    flat = np.ascontiguousarray(array).reshape(height * width, -1)
    return flat[source_index(height, width)].reshape(array.shape)


def assert_same_pixels(got: np.ndarray, want: np.ndarray) -> None:
    assert got.shape == want.shape and got.dtype == want.dtype, (got.shape, got.dtype,
                                                               want.shape, want.dtype)
    differ = np.argwhere(got != want)
    if differ.size:
        where = tuple(differ[0])
        pytest.fail(f"{len(differ)} samples differ; first at {where}: got {got[where]}, "
                    f"expected {want[where]}")


def layouts(array: np.ndarray) -> dict[str, np.ndarray]:
    """The same picture held in several ways."""
    fortran = np.asfortranarray(array)
    # A picture stored with its rows and columns swapped, seen through a transposed view.
    axes = (1, 0) + tuple(range(2, array.ndim))
    transposed = np.ascontiguousarray(array.transpose(axes)).transpose(axes)
    padded = np.zeros((array.shape[0] * 2, array.shape[1] * 3) + array.shape[2:], array.dtype)
    padded[::2, ::3] = array
    flipped = np.ascontiguousarray(array[::-1, ::-1])[::-1, ::-1]
    return {"c": array, "fortran": fortran, "transposed": transposed, "stepped": padded[::2, ::3],
            "negative": flipped}


SHAPES = [
    ("rgb", (61, 101, 3)),
    ("rgb_rows_of_the_filter", (30, 40, 3)),  # 3 W a multiple of 4: no copy in or out
    ("rgba", (100, 100, 4)),
    ("grey", (64, 7)),
    ("grey_channel", (33, 21, 1)),
    ("grey_alpha", (21, 33, 2)),
    ("one_pixel", (1, 1, 3)),
    ("one_row", (1, 50, 4)),
    ("one_column", (50, 1)),
    ("odd", (3, 5, 3)),
]


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.dtype(">u2")], ids=str)
@pytest.mark.parametrize("name,shape", SHAPES, ids=[name for name, _ in SHAPES])
def test_every_sample_moves_with_its_pixel(name, shape, dtype):
    picture = noise(shape, np.dtype(dtype).newbyteorder("="), seed=len(shape)).astype(dtype)
    want = expected(picture)
    for layout, array in layouts(picture).items():
        got = ripple.apply(array)
        assert got.flags.c_contiguous, layout
        assert_same_pixels(got, want)


def splitmix_source(width: int, height: int) -> np.ndarray:
    """The module digests' source picture: a PixelBuffer24 of splitmix64 bytes seeded from the
    size, as H x W x 3 without its row tails."""
    stride = (24 * width + 31) // 32 * 4
    mask = (1 << 64) - 1
    state = (width << 32) | height
    data = bytearray()
    for _ in range((stride * height + 7) // 8):
        state = (state + 0x9E3779B97F4A7C15) & mask
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
        z ^= z >> 31
        data += z.to_bytes(8, "little")
    rows = np.frombuffer(bytes(data[:stride * height]), np.uint8).reshape(height, stride)
    return rows[:, :3 * width].reshape(height, width, 3)


def fnv1a64_of_buffer(pixels: np.ndarray) -> int:
    """FNV-1a 64 of the PixelBuffer24 the module would have written: rows with tails of 0xA5."""
    height, width, _ = pixels.shape
    stride = (24 * width + 31) // 32 * 4
    buffer = np.full((height, stride), 0xA5, np.uint8)
    buffer[:, :3 * width] = pixels.reshape(height, 3 * width)
    digest = 0xCBF29CE484222325
    for byte in buffer.tobytes():
        digest = ((digest ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return digest


def digest_table() -> list[tuple[int, int, int]]:
    from conftest import PROJECT
    import re

    text = (PROJECT / "tests" / "output_digest_table.h").read_text()
    return [(int(w), int(h), int(d, 16))
            for w, h, d in re.findall(r"\{(\d+), (\d+), 0x([0-9A-F]+)\}", text)]


# The sizes small enough to hash in Python quickly.
DIGESTS = [entry for entry in digest_table() if entry[0] * entry[1] <= 400_000]


@pytest.mark.parametrize("width,height,digest", DIGESTS,
                         ids=[f"{w}x{h}" for w, h, _ in DIGESTS])
def test_module_digests(width, height, digest):
    got = fnv1a64_of_buffer(ripple.apply(splitmix_source(width, height)))
    assert got == digest, f"{width}x{height}: digest {got:#018x}, table {digest:#018x}"


def test_digest_table_was_read():
    assert len(DIGESTS) >= 8


def test_sixteen_bits_move_high_and_low_bytes_alike():
    # Every sample differs from its neighbours in both bytes, so a plane left behind, or the
    # bytes of a sample taken from different pixels, would show.
    picture = noise((40, 50, 4), np.uint16, seed=7)
    got = ripple.apply(picture)
    assert_same_pixels(got, expected(picture))
    assert_same_pixels(got >> 8, expected((picture >> 8).astype(np.uint8)).astype(np.uint16))


@pytest.mark.parametrize("shape", [(0, 0, 3), (0, 5, 4), (5, 0), (0, 7, 3)], ids=str)
def test_empty_arrays(shape):
    got = ripple.apply(np.zeros(shape, np.uint8))
    assert got.shape == shape and got.dtype == np.uint8


class TestOut:
    def test_written_and_returned(self):
        picture = noise((30, 40, 3))
        out = np.zeros_like(picture)
        assert ripple.apply(picture, out=out) is out
        assert_same_pixels(out, expected(picture))

    def test_strided_out(self):
        picture = noise((30, 40, 4), np.uint16)
        store = np.zeros((40, 30, 4), np.uint16)
        out = store.transpose(1, 0, 2)
        ripple.apply(picture, out=out)
        assert_same_pixels(out, expected(picture))

    def test_in_place(self):
        picture = noise((30, 40, 3))
        want = expected(picture)
        ripple.apply(picture, out=picture)
        assert_same_pixels(picture, want)

    def test_overlapping_view(self):
        store = noise((31, 40, 3))
        source, out = store[1:], store[:-1]
        want = expected(source.copy())
        ripple.apply(source, out=out)
        assert_same_pixels(out, want)


@pytest.mark.parametrize("array,out,error,words", [
    (np.zeros((4, 4, 3), np.float32), None, TypeError, "uint8 or uint16, not float32"),
    (np.zeros((4, 4, 3), np.int16), None, TypeError, "uint8 or uint16, not int16"),
    (np.zeros((4, 4, 3), bool), None, TypeError, "uint8 or uint16, not bool"),
    (np.zeros((4, 4, 3), np.uint32), None, TypeError, "uint8 or uint16, not uint32"),
    (np.zeros(12, np.uint8), None, ValueError, "not of shape (12,)"),
    (np.zeros((2, 4, 4, 3), np.uint8), None, ValueError, "not of shape (2, 4, 4, 3)"),
    (np.zeros((4, 4, 5), np.uint8), None, ValueError, "H x W x 4 (RGBA), not of shape (4, 4, 5)"),
    ([[1, 2], [3, 4]], None, TypeError, "must be a numpy array, not list"),
    (np.zeros((4, 4, 3), np.uint8), np.zeros((4, 5, 3), np.uint8), ValueError,
     "shape (4, 4, 3) and dtype uint8, not (4, 5, 3) and uint8"),
    (np.zeros((4, 4, 3), np.uint8), np.zeros((4, 4, 3), np.uint16), ValueError,
     "shape (4, 4, 3) and dtype uint8, not (4, 4, 3) and uint16"),
    (np.zeros((4, 4, 3), np.uint8), np.zeros((4, 4, 3), np.uint8).view().reshape(4, 4, 3)[::1],
     None, None),
])
def test_wrong_arguments(array, out, error, words):
    if error is None:
        out.flags.writeable = False
        error, words = ValueError, "out must be writeable"
    with pytest.raises(error) as raised:
        ripple.apply(array, out=out)
    assert words in str(raised.value)


def test_too_wide_for_the_filter():
    # A broadcast view costs no memory and is wider than a filter's signed 32-bit width.
    wide = np.broadcast_to(np.zeros((1, 1, 3), np.uint8), (1, 2**31, 3))
    with pytest.raises(ValueError):
        ripple.apply(wide)


def test_threads_at_once_get_each_their_own_result():
    pictures = [noise((300, 400, 3), np.uint8 if i % 2 else np.uint16, seed=i) for i in range(8)]
    serial = [ripple.apply(picture) for picture in pictures]
    results: list[np.ndarray | None] = [None] * len(pictures)
    start = threading.Barrier(len(pictures))

    def run(index: int) -> None:
        start.wait()
        for _ in range(3):
            results[index] = ripple.apply(pictures[index])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(pictures))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for index, (got, want) in enumerate(zip(results, serial)):
        assert got is not None, index
        assert_same_pixels(got, want)


def test_another_module_by_path():
    module = ripple.default_module_path()
    picture = noise((20, 30, 3))
    assert_same_pixels(ripple.apply(picture, module=module), ripple.apply(picture))
    with pytest.raises(ripple.ModuleError) as raised:
        ripple.apply(picture, module="/nonexistent/ripple.so")
    assert raised.value.kind == "module"
    assert str(raised.value).startswith("/nonexistent/ripple.so: cannot load module")
