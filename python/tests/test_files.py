"""ripple.process_file against filterhost: the same bytes for every picture, format and
option, the same words for every failure, the metadata kept, and no output half-written."""

from __future__ import annotations

import json
import re
import subprocess
import warnings

import numpy as np
import pytest
from PIL import Image

import ripple
from conftest import CORPUS, PROJECT, noise, photo
from test_arrays import assert_same_pixels

CORPUS_FILES = sorted(CORPUS.iterdir())

# (output extension, keyword options, the same as filterhost's arguments)
OUTPUTS = [
    ("png", {}, []),
    ("jpg", {"quality": 75}, ["--quality", "75"]),
    ("webp", {"lossless": True}, ["--lossless"]),
    ("tif", {"strip": True}, ["--strip"]),
    ("bmp", {"auto_orient": False}, ["--no-auto-orient"]),
    ("jpg", {"background": (255, 0, 128)}, ["--background", "#ff0080"]),
    ("png", {"png_compression": "fast", "max_pixels": 100}, ["--png-compression", "fast",
                                                              "--max-pixels", "100"]),
    ("out", {"format": "png"}, ["--format", "png"]),
    ("png", {"strict": True}, ["--strict"]),
    ("jpg", {"keep": "icc,exif"}, ["--keep", "icc,exif"]),
    ("jpg", {"progressive": True, "subsampling": 444}, ["--progressive", "--subsampling", "444"]),
    ("tif", {"compression": "lzw"}, ["--compression", "lzw"]),
]


def filterhost_failure(result: subprocess.CompletedProcess) -> str:
    """The message of filterhost's one failure line, without the program's name."""
    lines = [line for line in result.stderr.splitlines() if line.startswith("filterhost: ")]
    assert len(lines) == 1, result.stderr
    return lines[0].removeprefix("filterhost: ")


@pytest.mark.parametrize("extension,options,arguments", OUTPUTS,
                         ids=[f"{e}-{'-'.join(o) or 'default'}" for e, o, _ in OUTPUTS])
def test_every_corpus_picture_as_filterhost_writes_it(tmp_path, filterhost, extension, options,
                                                      arguments):
    for picture in CORPUS_FILES:
        want = tmp_path / f"want_{picture.stem}.{extension}"
        got = tmp_path / f"got_{picture.stem}.{extension}"
        result = filterhost(*arguments, picture, want)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ripple.PictureWarning)
            if result.returncode == 0:
                ripple.process_file(picture, got, **options)
                assert got.read_bytes() == want.read_bytes(), f"{picture.name}: bytes differ"
                continue
            with pytest.raises(ripple.PictureError) as raised:
                ripple.process_file(picture, got, **options)
        # The message is filterhost's, with the file named as filterhost names it.
        message = filterhost_failure(result).replace(str(want), str(got))
        assert str(raised.value) == message, picture.name
        assert not got.exists(), picture.name


def test_notes_come_as_warnings(tmp_path, filterhost):
    picture = CORPUS / "damaged_text_grey.png"
    result = filterhost(picture, tmp_path / "want.png")
    notes = [line.removeprefix("filterhost: ") for line in result.stderr.splitlines()]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ripple.process_file(picture, tmp_path / "want.png")
    assert [str(w.message) for w in caught if w.category is ripple.PictureWarning] == notes


def exif_tags(path) -> dict:
    output = subprocess.run(["exiftool", "-json", "-G", "-a", "-EXIF:all", "-XMP:all",
                             "-ICC_Profile:ProfileDescription", "-Orientation", str(path)],
                            capture_output=True, text=True, check=True).stdout
    tags = json.loads(output)[0]
    tags.pop("SourceFile")
    return tags


@pytest.mark.parametrize("extension", ["jpg", "png", "webp", "tif"])
def test_metadata_read_back_with_exiftool(tmp_path, extension):
    picture = CORPUS / "rgb_exif_icc_xmp_com.jpg"
    source = exif_tags(picture)
    assert source, "the picture should carry EXIF, XMP and a profile"
    output = tmp_path / f"out.{extension}"
    # WebP has no place for the comment; that note is checked with the other notes.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ripple.PictureWarning)
        ripple.process_file(picture, output)
    kept = exif_tags(output)
    # Upright pixels need no orientation, and the tags of how the input stored its pixels or
    # who wrote its XMP describe the output no longer; the rest of EXIF and XMP, and the
    # profile, stay.
    not_carried = ("Orientation", "ThumbnailImage", "ThumbnailOffset", "ThumbnailLength",
                   "YCbCrPositioning", "XMPToolkit")
    for group_tag, value in source.items():
        tag = group_tag.split(":")[-1]
        if tag in not_carried:
            continue
        assert any(t.split(":")[-1] == tag and v == value for t, v in kept.items()), \
            f"{extension}: {group_tag} = {value!r} not kept; got {kept}"


def test_strip_writes_no_metadata(tmp_path):
    output = tmp_path / "out.jpg"
    ripple.process_file(CORPUS / "rgb_exif_icc_xmp_com.jpg", output, strip=True)
    assert exif_tags(output) == {}


PIXEL_CASES = [
    ("rgb8", noise((61, 101, 3), seed=1)),
    ("rgba8", noise((40, 50, 4), seed=2)),
    ("grey8", noise((33, 21), seed=3)),
    ("grey_alpha8", noise((21, 33, 2), seed=4)),
    ("rgb16", noise((45, 70, 3), np.uint16, seed=5)),
    ("grey16", noise((45, 70), np.uint16, seed=6)),
]


def read_netpbm(path) -> np.ndarray:
    """The samples of a PAM (P7), PPM (P6) or PGM (P5) file, H x W for one channel or
    H x W x C, 8- or 16-bit as it stores them."""
    data = path.read_bytes()
    if data.startswith(b"P7"):
        header = data.partition(b"ENDHDR\n")[0]
        fields = dict(line.split(b" ", 1) for line in header.splitlines()[1:] if b" " in line)
        width, height, depth, maxval = (int(fields[name]) for name in
                                        (b"WIDTH", b"HEIGHT", b"DEPTH", b"MAXVAL"))
    else:
        magic, width, height, maxval = data.split(maxsplit=4)[:4]
        depth = {b"P6": 3, b"P5": 1}[magic]
        width, height, maxval = int(width), int(height), int(maxval)
    # The samples run to the end of the file.
    dtype = np.dtype(">u2") if maxval > 255 else np.dtype(np.uint8)
    count = width * height * depth
    samples = np.frombuffer(data[len(data) - count * dtype.itemsize:], dtype)
    samples = samples.astype(dtype.newbyteorder("="))
    return samples.reshape(height, width) if depth == 1 else samples.reshape(height, width, depth)


def write_png(path, pixels: np.ndarray) -> None:
    if pixels.dtype == np.uint16:
        import zlib

        # Pillow cannot write 16-bit RGB, so the PNG is put together here.
        height, width = pixels.shape[:2]
        channels = 1 if pixels.ndim == 2 else pixels.shape[2]
        colour = {1: 0, 3: 2}[channels]
        rows = b"".join(b"\0" + pixels[y].astype(">u2").tobytes() for y in range(height))

        def chunk(kind: bytes, data: bytes) -> bytes:
            return (len(data).to_bytes(4, "big") + kind + data +
                    zlib.crc32(kind + data).to_bytes(4, "big"))

        header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([16, colour, 0, 0, 0])
        path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                         chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    else:
        Image.fromarray(pixels).save(path)


@pytest.mark.parametrize("name,pixels", PIXEL_CASES, ids=[c[0] for c in PIXEL_CASES])
def test_apply_equals_filterhost(tmp_path, filterhost, name, pixels):
    source = tmp_path / "in.png"
    write_png(source, pixels)
    # Netpbm holds every layout here as it is, 16 bits included.
    result = filterhost(source, tmp_path / "out.pam")
    assert result.returncode == 0, result.stderr
    assert_same_pixels(ripple.apply(pixels), read_netpbm(tmp_path / "out.pam"))


# (case, the files and options, the same as filterhost's arguments, the class, the kind)
ERRORS = [
    ("missing input", lambda d: (d / "none.png", d / "out.png", {}), [], ripple.ReadError,
     "read"),
    ("not a picture", lambda d: (write(d / "text.png", b"hello"), d / "out.png", {}), [],
     ripple.DecodeError, "decode"),
    # Found before anything runs, as filterhost's status 2 says.
    ("folder missing", lambda d: (picture(d), d / "no" / "out.png", {}), [], ripple.UsageError,
     "usage"),
    ("unknown extension", lambda d: (picture(d), d / "out.xyz", {}), [], ripple.UsageError,
     "usage"),
    ("bad quality", lambda d: (picture(d), d / "out.jpg", {"quality": 101}),
     ["--quality", "101"], ripple.UsageError, "usage"),
    ("bad background", lambda d: (picture(d), d / "out.jpg", {"background": "red"}),
     ["--background", "red"], ripple.UsageError, "usage"),
    ("too many pixels", lambda d: (picture(d), d / "out.png", {"max_pixels": 10}),
     ["--max-pixels", "10"], ripple.DecodeError, "decode"),
]


def write(path, data: bytes):
    path.write_bytes(data)
    return path


def picture(folder):
    path = folder / "in.png"
    Image.fromarray(photo(20, 30)).save(path)
    return path


@pytest.mark.parametrize("name,make,arguments,error,kind", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_have_their_kind_and_filterhost_words(tmp_path, filterhost, name, make,
                                                     arguments, error, kind):
    input, output, options = make(tmp_path)
    (tmp_path / "keep.png").write_bytes(b"old")
    with pytest.raises(error) as raised:
        ripple.process_file(input, output, **options)
    assert raised.value.kind == kind
    assert isinstance(raised.value, ripple.PictureError)
    said = filterhost_failure(filterhost(*arguments, input, output))
    assert str(raised.value) == said.removesuffix(" (see filterhost --help)")
    assert not output.exists()
    # A failed picture touches no other file of the folder and leaves no temporary behind.
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(("out", "keep"))) \
        == ["keep.png"]


def test_failure_keeps_the_old_output(tmp_path):
    output = tmp_path / "out.png"
    output.write_bytes(b"old bytes")
    with pytest.raises(ripple.DecodeError):
        ripple.process_file(write(tmp_path / "bad.png", b"\x89PNG\r\n\x1a\nbroken"), output)
    assert output.read_bytes() == b"old bytes"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.png", "out.png"]


def documented_keywords() -> list[str]:
    """The keywords of docs/python.md's table of process_file's options."""
    text = (PROJECT / "docs" / "python.md").read_text()
    table = text.split("The keywords are filterhost's options:", 1)[1].split("\n\n", 2)[1]
    return [re.match(r"\| `(\w+)", row).group(1) for row in table.splitlines()[2:]]


def test_every_keyword_is_documented_and_only_those_are_offered(tmp_path):
    documented = documented_keywords()
    with pytest.raises(TypeError) as refused:
        ripple.process_file(picture(tmp_path), tmp_path / "out.png", colour=1)
    offered = re.fullmatch(r"unknown option 'colour' \(the options are (.*)\)",
                           str(refused.value)).group(1).split(", ")
    # no_auto_orient is auto_orient=False's other spelling, and needs no row of its own.
    assert sorted(documented) == sorted(set(offered) - {"no_auto_orient"}), documented


@pytest.mark.parametrize("options,words", [
    ({"colour": 1}, "unknown option 'colour'"),
    ({"jobs": 4}, "unknown option 'jobs'"),
    ({"recursive": True}, "unknown option 'recursive'"),
    ({"list_formats": True}, "unknown option 'list_formats'"),
    ({"strip": "yes"}, "option 'strip' takes True or False, not 'yes'"),
])
def test_keywords_that_are_no_option(tmp_path, options, words):
    with pytest.raises(TypeError, match=words):
        ripple.process_file(picture(tmp_path), tmp_path / "out.png", **options)


def test_overwrite_lets_a_picture_replace_its_input(tmp_path):
    path = picture(tmp_path)
    original = path.read_bytes()
    with pytest.raises(ripple.UsageError):
        ripple.process_file(path, path)
    assert path.read_bytes() == original
    ripple.process_file(path, path, overwrite=True)
    assert path.read_bytes() != original


def test_pictures_errors_survive_pickling():
    import pickle

    error = ripple._errors.error_for("a.png", "cannot open", "read")
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), copy.file, copy.reason, copy.kind, str(copy)) == \
        (ripple.ReadError, "a.png", "cannot open", "read", "a.png: cannot open")
