"""ripple: the radial ripple warp for numpy arrays, Pillow images and picture files.

The filter comes from the ripple module (``ripple.so`` or ``ripple.dll``) that is installed
with this package, loaded through its ``CreateInstance`` as any host loads it; ``module=PATH``
loads another build of it. Files go through filterhost's own pipeline, so a picture comes out
of :func:`process_file` byte for byte as filterhost writes it.
"""

from __future__ import annotations

import os
import threading
import warnings
from typing import Any

import numpy as np

from . import _ripple
from ._errors import (
    DecodeError,
    FilterError,
    ModuleError,
    PictureError,
    PictureWarning,
    ReadError,
    ResourcesError,
    UsageError,
    WriteError,
)
from ._options import arguments as _arguments

__all__ = [
    "apply", "apply_image", "process_file", "default_module_path", "PictureError",
    "UsageError", "ModuleError", "ReadError", "DecodeError", "FilterError", "WriteError",
    "ResourcesError", "PictureWarning",
]

_modules: dict[str, _ripple.Module] = {}
_modules_lock = threading.Lock()

# Pillow modes of photos, with the dtype and channel count of their arrays.
_IMAGE_MODES = {"L": 1, "LA": 2, "RGB": 3, "RGBA": 4, "I;16": 1, "I;16B": 1, "I;16L": 1}


def default_module_path() -> str:
    """The ripple module installed with this package."""
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), _ripple.default_module_name())


def _module(path: str | os.PathLike[str] | None) -> _ripple.Module:
    """The loaded module at `path` (the installed one for None), loaded once a process."""
    path = default_module_path() if path is None else os.path.abspath(os.fspath(path))
    with _modules_lock:
        module = _modules.get(path)
        if module is None:
            module = _modules[path] = _ripple.Module(path)
        return module


def _check_array(array: np.ndarray, name: str) -> None:
    if array.dtype.kind != "u" or array.dtype.itemsize not in (1, 2):
        raise TypeError(f"{name} must be an array of uint8 or uint16, not {array.dtype}")
    if array.ndim not in (2, 3) or (array.ndim == 3 and not 1 <= array.shape[2] <= 4):
        raise ValueError(
            f"{name} must be H x W (grey), H x W x 2 (grey and alpha), H x W x 3 (RGB) or "
            f"H x W x 4 (RGBA), not of shape {array.shape}")


def apply(array: np.ndarray, out: np.ndarray | None = None, *,
          module: str | os.PathLike[str] | None = None) -> np.ndarray:
    """The rippled picture of `array`, as a new array of the same shape and dtype or in `out`.

    `array` is H x W (grey), H x W x 2 (grey and alpha), H x W x 3 (RGB) or H x W x 4 (RGBA),
    of uint8 or uint16, with any strides. Every channel, alpha included, is moved exactly like
    the colours; a 16-bit sample moves whole, its high and low byte alike. The bytes are those
    filterhost writes and the module's digests name.

    `out`, when given, has the same shape and dtype and is written in place; it may be
    `array` itself. The GIL is released while the filter runs, and each call makes a filter of
    its own, so threads run pictures in parallel.

    Raises TypeError for a dtype other than uint8 or uint16, ValueError for another shape or a
    side too large for the filter, ModuleError when the module cannot be loaded.
    """
    if not isinstance(array, np.ndarray):
        raise TypeError(f"array must be a numpy array, not {type(array).__name__}")
    _check_array(array, "array")
    if out is None:
        out = np.empty_like(array, order="C")
    else:
        if not isinstance(out, np.ndarray):
            raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
        if out.dtype != array.dtype or out.shape != array.shape:
            raise ValueError(f"out must have array's shape {array.shape} and dtype "
                             f"{array.dtype}, not {out.shape} and {out.dtype}")
        if not out.flags.writeable:
            raise ValueError("out must be writeable")
    _module(module).apply(array, out)
    return out


def apply_image(image: Any, *, auto_orient: bool = False,
                module: str | os.PathLike[str] | None = None) -> Any:
    """The rippled copy of a ``PIL.Image`` in mode L, LA, RGB, RGBA or I;16, with the same
    mode and a copy of ``image.info`` (icc_profile, exif, dpi and the rest).

    The pixels are those Pillow gives, as the file stores them: a photo whose EXIF says it is
    on its side stays on its side, where :func:`process_file` turns it. With
    ``auto_orient=True`` it is turned upright first as filterhost turns it, by the orientation
    of its EXIF (or XMP), and the copy of ``info`` says so: its EXIF and XMP as filterhost
    writes them after the turn (orientation 1, no preview), its dpi's sides swapped by a
    quarter turn. A note filterhost would print comes as a PictureWarning.
    """
    from PIL import Image

    if not isinstance(image, Image.Image):
        raise TypeError(f"image must be a PIL.Image.Image, not {type(image).__name__}")
    if image.mode not in _IMAGE_MODES:
        raise ValueError(f"image mode must be one of {', '.join(_IMAGE_MODES)}, not "
                         f"{image.mode!r}; convert() it first")
    pixels = np.asarray(image)
    info = dict(image.info)
    if auto_orient and pixels.size:
        pixels, info = _upright(image, pixels, info)
    rippled = Image.fromarray(apply(pixels, module=module), mode=image.mode)
    rippled.info = info
    return rippled


# How Pillow's EXIF bytes of a JPEG, PNG or WebP begin, before the TIFF header.
_EXIF_PREFIX = b"Exif\x00\x00"


def _upright(image: Any, pixels: np.ndarray,
             info: dict[str, Any]) -> tuple[np.ndarray, dict[str, Any]]:
    """`pixels` turned upright by filterhost's core, and `info` as it is after the turn."""
    exif = info.get("exif")
    if exif is None:
        # A TIFF's orientation is a tag of the file's own, which Pillow gives as EXIF.
        tags = image.getexif()
        exif = tags.tobytes() if len(tags) else b""
    prefixed = exif.startswith(_EXIF_PREFIX)
    xmp = info.get("xmp", b"")
    dpi = info.get("dpi")
    upright, exif, xmp_out, dpi_out, notes = _ripple.upright(
        pixels, exif[len(_EXIF_PREFIX):] if prefixed else exif,
        xmp.decode("utf-8", "replace") if isinstance(xmp, bytes) else xmp,
        None if dpi is None else tuple(map(float, dpi)))
    for note in notes:
        warnings.warn(note, PictureWarning, stacklevel=3)
    if "exif" in info:
        info["exif"] = _EXIF_PREFIX + exif if prefixed and exif else exif
    if "xmp" in info:
        info["xmp"] = xmp_out.encode("utf-8") if isinstance(xmp, bytes) else xmp_out
    if dpi is not None and dpi_out is not None:
        info["dpi"] = tuple(type(value)(turned) for value, turned in zip(dpi, dpi_out))
    return upright, info


def process_file(input: str | os.PathLike[str], output: str | os.PathLike[str], *,
                 module: str | os.PathLike[str] | None = None, **options: Any) -> None:
    """Ripples the picture file `input` into `output` through filterhost's pipeline.

    The picture is decoded, turned upright, filtered and encoded in the format `output`'s
    extension names (or `format`), with its profile, resolution, EXIF, XMP and comments; the
    output appears whole or not at all. The options are filterhost's, as keywords:
    ``quality`` (1-100), ``lossless``, ``png_compression`` ("fast", "default", "small"),
    ``progressive``, ``subsampling`` (444, 422, 420), ``compression`` ("none", "lzw",
    "deflate", "jpeg"), ``keep`` ("icc,exif" and so on, or "none"), ``strip``,
    ``auto_orient``, ``background`` ("#rrggbb" or an (r, g, b) tuple), ``max_pixels``,
    ``strict``, ``format`` and ``overwrite`` (`output` may be `input`). A note filterhost would
    print comes as a PictureWarning.

    Raises a PictureError of the failure's kind with filterhost's message: UsageError for an
    option, ReadError, DecodeError, FilterError, WriteError, ResourcesError, ModuleError.
    """
    words = _arguments(options)
    notes = _module(module).process_file(os.fspath(input), os.fspath(output), words)
    for file, note in notes:
        warnings.warn(f"{file}: {note}", PictureWarning, stacklevel=2)
