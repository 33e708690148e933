"""Writes the pictures filterhost.exe's format tests read, with PIL, into the folder given.

The lossless ones follow formulas the test repeats (see formats_test.cpp); the damaged ones are
valid files with one part broken.
"""

import io
import struct
import sys
import zlib
from pathlib import Path

from PIL import Image, ImageCms

WIDTH, HEIGHT = 61, 47


def index_rgb(x, y):
    i = y * WIDTH + x
    return (i & 0xFF, (i >> 8) & 0xFF, 0x80 | (i >> 16))


def alpha(x, y):
    return (7 * x + 5 * y) % 256


def grey(x, y):
    return (4 * x + 3 * y) % 256


def smooth_rgb(x, y):
    return (4 * x, 5 * y, 128 + 2 * (x - y))


def sample16(x, y, c):
    """Every byte of a 16-bit sample varies on its own, so that a low byte from the wrong pixel
    or a sample cut to 8 bits shows."""
    return (x * 1103 + y * 419 + c * 21011) * 37 % 65536


def alpha16(x, y):
    return (x * 2053 + y * 997) % 65536


def grey16(x, y):
    return sample16(x, y, 1)


def samples16(channels):
    """The 16-bit samples of a picture of 1 (grey), 3 (RGB) or 4 (RGBA) channels, row by row."""
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if channels == 1:
                yield grey16(x, y)
                continue
            for c in range(3):
                yield sample16(x, y, c)
            if channels == 4:
                yield alpha16(x, y)


def png16(channels):
    """A 16-bit PNG, written here: PIL has no 16-bit colour mode."""
    colour_type = {3: 2, 4: 6}[channels]
    values = list(samples16(channels))
    row = WIDTH * channels
    raw = b"".join(
        b"\0" + struct.pack(">%dH" % row, *values[y * row : (y + 1) * row]) for y in range(HEIGHT)
    )

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 16, colour_type, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw))
        + chunk(b"IEND", b"")
    )


def tiff16(channels):
    """A 16-bit uncompressed TIFF, little-endian, written here for the same reason."""
    pixels = struct.pack("<%dH" % (WIDTH * HEIGHT * channels), *samples16(channels))
    bits_at = 8
    pixels_at = bits_at + 2 * channels
    entries = [
        (256, 3, 1, WIDTH),
        (257, 3, 1, HEIGHT),
        (258, 3, channels, bits_at),
        (259, 3, 1, 1),
        (262, 3, 1, 2),
        (273, 4, 1, pixels_at),
        (277, 3, 1, channels),
        (278, 3, 1, HEIGHT),
        (279, 4, 1, len(pixels)),
        (284, 3, 1, 1),
    ]
    if channels == 4:
        entries.append((338, 3, 1, 2))  # unassociated alpha
    directory_at = pixels_at + len(pixels)
    directory = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        packed = struct.pack("<H", value) + b"\0\0" if kind == 3 else struct.pack("<I", value)
        directory += struct.pack("<HHI", tag, kind, count) + packed
    directory += struct.pack("<I", 0)
    return (
        b"II*\0"
        + struct.pack("<I", directory_at)
        + struct.pack("<%dH" % channels, *([16] * channels))
        + pixels
        + directory
    )


def picture(mode, pixel):
    image = Image.new(mode, (WIDTH, HEIGHT))
    image.putdata([pixel(x, y) for y in range(HEIGHT) for x in range(WIDTH)])
    return image


def damaged_png():
    """A PNG whose first IDAT holds bytes that are no zlib stream (with a matching CRC, so
    that the decoder reads them)."""
    out = io.BytesIO()
    picture("RGB", index_rgb).save(out, "PNG")
    data = bytearray(out.getvalue())
    at = data.index(b"IDAT")
    length = int.from_bytes(data[at - 4 : at], "big")
    data[at + 4 : at + 4 + length] = bytes((17 * k) & 0xFF for k in range(length))
    crc = zlib.crc32(data[at : at + 4 + length])
    data[at + 4 + length : at + 8 + length] = crc.to_bytes(4, "big")
    return bytes(data)


def damaged_jpeg():
    """A JPEG whose Huffman tables are cut to nothing: no decoder can read its scan."""
    out = io.BytesIO()
    picture("RGB", smooth_rgb).save(out, "JPEG", quality=90)
    data = bytearray(out.getvalue())
    at = 2
    while data[at] == 0xFF and data[at + 1] != 0xDA:
        length = int.from_bytes(data[at + 2 : at + 4], "big")
        if data[at + 1] == 0xC4:
            data[at + 4 : at + 2 + length] = b"\xff" * (length - 2)
        at += 2 + length
    return bytes(data)


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    rgba = picture("RGBA", lambda x, y: index_rgb(x, y) + (alpha(x, y),))
    rgba.save(folder / "rgba.png")
    picture("RGB", index_rgb).save(folder / "rgb.png")
    picture("L", grey).save(folder / "grey.png")
    rgba.save(folder / "rgba.tif")
    picture("L", grey).save(folder / "grey.tif")
    picture("RGB", smooth_rgb).save(folder / "rgb.jpg", quality=95)
    picture("L", grey).save(folder / "grey.jpg", quality=95)
    # 200 colours, index 0 transparent.
    gif = picture("P", lambda x, y: (x + 2 * y) % 200)
    gif.putpalette([c for k in range(256) for c in (k, 255 - k, (3 * k) % 256)])
    gif.save(folder / "palette.gif", transparency=0)
    frames = [picture("P", lambda x, y, k=k: (x + k) % 200) for k in range(3)]
    frames[0].save(folder / "frames.gif", save_all=True, append_images=frames[1:])
    picture("RGB", smooth_rgb).save(folder / "rgb.webp", quality=90)
    # Stored 61 x 47, shown 47 x 61.
    picture("RGB", index_rgb).save(folder / "turned.tif", dpi=(300, 300), tiffinfo={274: 6})
    # A profile the test compares byte for byte, and files that carry it.
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    (folder / "profile.icc").write_bytes(profile)
    picture("RGB", index_rgb).save(folder / "profile.png", icc_profile=profile, dpi=(150, 150))
    picture("RGB", smooth_rgb).save(
        folder / "profile.jpg", icc_profile=profile, dpi=(150, 150), comment=b"ripple test"
    )
    picture("RGB", index_rgb).save(folder / "profile.tif", icc_profile=profile)
    cmyk = picture("CMYK", lambda x, y: (4 * x, 5 * y, 0, 40))
    cmyk.save(folder / "cmyk.jpg", quality=95)
    # A CMYK profile, any one: only its colour space matters. The TIFF stays unwritten without.
    cmyk_profile = Path("/usr/share/color/icc/ghostscript/default_cmyk.icc")
    if cmyk_profile.exists():
        cmyk.save(folder / "cmyk.tif", icc_profile=cmyk_profile.read_bytes())
    # 16 bits a sample: grey from PIL, colour written here.
    picture("I;16", grey16).save(folder / "grey16.png")
    picture("I;16", grey16).save(folder / "grey16.tif")
    for channels, name in ((3, "rgb16"), (4, "rgba16")):
        (folder / (name + ".png")).write_bytes(png16(channels))
        (folder / (name + ".tif")).write_bytes(tiff16(channels))
    (folder / "damaged.png").write_bytes(damaged_png())
    (folder / "damaged.jpg").write_bytes(damaged_jpeg())


if __name__ == "__main__":
    main()
