"""ripple.apply_image on Pillow images: each photo mode keeps its mode, its pixels move as the
array path moves them, img.info comes along, and a photo on its side is turned upright as
process_file turns it when asked to."""

from __future__ import annotations

import subprocess

import numpy as np
import pytest
from PIL import Image

import ripple
from conftest import noise, photo
from test_arrays import assert_same_pixels

MODES = [
    ("RGB", (45, 60, 3), np.uint8),
    ("RGBA", (45, 60, 4), np.uint8),
    ("L", (45, 60), np.uint8),
    ("LA", (45, 60, 2), np.uint8),
    ("I;16", (45, 60), np.uint16),
    ("I;16B", (45, 60), np.dtype(">u2")),
]


@pytest.mark.parametrize("mode,shape,dtype", MODES, ids=[m for m, _, _ in MODES])
def test_modes(mode, shape, dtype):
    pixels = noise(shape, np.dtype(dtype).newbyteorder("="), seed=3).astype(dtype)
    image = Image.fromarray(pixels, mode=mode)
    image.info.update({"dpi": (300, 300), "icc_profile": b"profile bytes", "exif": b"Exif\0\0MM"})
    rippled = ripple.apply_image(image)
    assert (rippled.mode, rippled.size) == (mode, image.size)
    assert_same_pixels(np.asarray(rippled), ripple.apply(pixels))
    assert rippled.info == image.info
    assert rippled.info is not image.info


def test_info_from_a_file(tmp_path):
    path = tmp_path / "in.png"
    Image.fromarray(noise((20, 30, 3))).save(path, dpi=(72, 72), icc_profile=b"p" * 40)
    with Image.open(path) as image:
        rippled = ripple.apply_image(image)
        assert rippled.info["icc_profile"] == b"p" * 40
        assert rippled.info["dpi"] == image.info["dpi"]


@pytest.mark.parametrize("mode", ["P", "CMYK", "1", "F"])
def test_other_modes_are_refused(mode):
    with pytest.raises(ValueError, match=f"not '{mode}'; convert"):
        ripple.apply_image(Image.new(mode, (4, 4)))


def test_not_an_image():
    with pytest.raises(TypeError, match="PIL.Image.Image, not ndarray"):
        ripple.apply_image(np.zeros((4, 4, 3), np.uint8))


@pytest.mark.parametrize("orientation", range(1, 9))
def test_auto_orient_turns_as_process_file_does(tmp_path, orientation):
    path = tmp_path / "in.jpg"
    Image.fromarray(photo(30, 50)).save(path, quality=90, dpi=(300, 150))
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-n",
                    f"-Orientation={orientation}", str(path)], check=True)
    ripple.process_file(path, tmp_path / "out.png")
    with Image.open(tmp_path / "out.png") as written:
        want = np.asarray(written)
    with Image.open(path) as image:
        stored = ripple.apply_image(image)
        upright = ripple.apply_image(image, auto_orient=True)
        # Without turning: the stored pixels, with the orientation that says how to show them.
        assert_same_pixels(np.asarray(stored), ripple.apply(np.asarray(image)))
        assert stored.info == image.info
    assert_same_pixels(np.asarray(upright), want)
    exif = Image.Exif()
    exif.load(upright.info["exif"])
    quarter = orientation >= 5
    assert (exif.get(0x0112), upright.info["dpi"]) == (1, (150, 300) if quarter else (300, 150))
