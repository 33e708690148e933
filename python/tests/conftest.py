"""Fixtures shared by the package's tests: filterhost to compare with, and pictures."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

PROJECT = Path(__file__).resolve().parents[2]
CORPUS = PROJECT / "fuzz" / "corpus" / "decode"


def filterhost_path() -> Path:
    """The filterhost the package is compared with: $RIPPLE_FILTERHOST, or the linux build's."""
    path = Path(os.environ.get("RIPPLE_FILTERHOST",
                               PROJECT / "build" / "linux" / "ripple" / "filterhost"))
    if not path.is_file():
        pytest.fail(f"no filterhost at {path}: build the linux preset or set RIPPLE_FILTERHOST")
    return path


@pytest.fixture(scope="session")
def filterhost():
    """Runs filterhost with the given arguments; returns the CompletedProcess."""
    program = filterhost_path()

    def run(*arguments: str | os.PathLike[str]) -> subprocess.CompletedProcess:
        return subprocess.run([program, "--quiet", *map(os.fspath, arguments)],
                              capture_output=True, text=True)

    return run


def noise(shape: tuple[int, ...], dtype=np.uint8, seed: int = 1) -> np.ndarray:
    """Pixels that differ in every channel from their neighbours."""
    info = np.iinfo(dtype)
    return np.random.default_rng(seed).integers(0, info.max + 1, size=shape, dtype=dtype)


def photo(height: int, width: int, seed: int = 1) -> np.ndarray:
    """A smooth RGB picture with some grain, which compresses like a photo."""
    y, x = np.mgrid[0:height, 0:width]
    base = np.stack([x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1),
                     (x + y) * 127 // max(width + height - 2, 1)], axis=-1)
    grain = np.random.default_rng(seed).integers(0, 24, size=base.shape)
    return np.clip(base + grain, 0, 255).astype(np.uint8)


def coordinates(height: int, width: int) -> np.ndarray:
    """An RGB picture whose pixel (x, y) holds y * W + x in its three bytes, so a rippled pixel
    names the pixel it came from (exact while W * H < 2^24)."""
    index = np.arange(height * width, dtype=np.uint32).reshape(height, width)
    return np.stack([index & 0xFF, (index >> 8) & 0xFF, index >> 16], axis=-1).astype(np.uint8)


def source_index(height: int, width: int) -> np.ndarray:
    """For each pixel of a H x W warp, the flat index of the pixel it takes, from the module."""
    import ripple

    moved = ripple.apply(coordinates(height, width)).astype(np.int64)
    return moved[..., 0] | moved[..., 1] << 8 | moved[..., 2] << 16
