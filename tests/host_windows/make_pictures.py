"""Writes the pictures filterhost.exe's format tests read, with PIL, into the folder given.

The lossless ones follow formulas the test repeats (see formats_test.cpp); the damaged ones are
valid files with one part broken.
"""

import io
import struct
import sys
import zlib
from pathlib import Path

from PIL import Image, ImageCms, PngImagePlugin, TiffImagePlugin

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


# What the metadata pictures carry, which metadata_test.cpp checks in each output.
METADATA_XMP = (
    "<?xpacket begin='\ufeff' id='W5M0MpCehiHzreSzNTczkc9d'?>"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF"
    " xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
    "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>ripple title</rdf:li></rdf:Alt></dc:title>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>"
)
METADATA_KEYWORD = b"ripple keyword"
METADATA_COMMENT = b"ripple comment"
METADATA_TAKEN = b"2024:05:06 07:08:09"


def exif_block():
    """Little-endian EXIF: a camera model, Orientation 6 and the EXIF directory's pointer in
    IFD0, then an IFD1 preview directory that the host must unlink, then the EXIF directory
    with the date the photo was taken."""
    model = b"Ripple Camera\0"
    taken = METADATA_TAKEN + b"\0"
    ifd0 = 8
    entries0 = 3
    ifd1 = ifd0 + 2 + 12 * entries0 + 4
    entries1 = 1
    exif_ifd = ifd1 + 2 + 12 * entries1 + 4
    entries_exif = 1
    model_at = exif_ifd + 2 + 12 * entries_exif + 4
    taken_at = model_at + len(model)

    def entry(tag, type_, count, value):
        return (tag.to_bytes(2, "little") + type_.to_bytes(2, "little") +
                count.to_bytes(4, "little") + value.to_bytes(4, "little"))

    out = bytearray(b"II*\0" + ifd0.to_bytes(4, "little"))
    out += entries0.to_bytes(2, "little")
    out += entry(272, 2, len(model), model_at)
    out += entry(274, 3, 1, 6)
    out += entry(34665, 4, 1, exif_ifd)
    out += ifd1.to_bytes(4, "little")
    out += entries1.to_bytes(2, "little")
    out += entry(259, 3, 1, 6)
    out += (0).to_bytes(4, "little")
    out += entries_exif.to_bytes(2, "little")
    out += entry(0x9003, 2, len(taken), taken_at)
    out += (0).to_bytes(4, "little")
    out += model + taken
    return bytes(out)


def photoshop_block():
    """Photoshop's resources holding one IPTC record with a keyword."""
    iptc = b"\x1c\x02\x19" + len(METADATA_KEYWORD).to_bytes(2, "big") + METADATA_KEYWORD
    block = b"8BIM" + (0x0404).to_bytes(2, "big") + b"\0\0" + len(iptc).to_bytes(4, "big")
    return block + iptc + (b"\0" if len(iptc) % 2 else b"")


def jpeg_segment(marker, data):
    return bytes([0xFF, marker]) + (len(data) + 2).to_bytes(2, "big") + data


def tagged_jpeg(profile):
    """Orientation 6 in EXIF, a profile, 150 dpi in JFIF, a comment, XMP and IPTC."""
    out = io.BytesIO()
    picture("RGB", smooth_rgb).save(
        out, "JPEG", quality=95, icc_profile=profile, dpi=(150, 150),
        comment=METADATA_COMMENT, exif=b"Exif\0\0" + exif_block())
    data = out.getvalue()
    xmp = jpeg_segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + METADATA_XMP.encode())
    app13 = jpeg_segment(0xED, b"Photoshop 3.0\0" + photoshop_block())
    app0_end = 4 + int.from_bytes(data[4:6], "big")
    return data[:app0_end] + xmp + app13 + data[app0_end:]


def raw_profile(block):
    digits = block.hex()
    lines = "\n".join(digits[i : i + 72] for i in range(0, len(digits), 72))
    return "\niptc\n%8d\n%s\n" % (len(block), lines)


def tagged_png(profile):
    """The same as tagged_jpeg, in PNG's own chunks; the IPTC in zTXt and the comment in
    compressed iTXt, as other writers compress long texts."""
    info = PngImagePlugin.PngInfo()
    info.add_itxt("XML:com.adobe.xmp", METADATA_XMP)
    info.add_itxt("Comment", METADATA_COMMENT.decode(), zip=True)
    info.add_text("Raw profile type iptc", raw_profile(photoshop_block()), zip=True)
    out = io.BytesIO()
    picture("RGB", index_rgb).save(
        out, "PNG", icc_profile=profile, dpi=(150, 150), pnginfo=info, exif=exif_block())
    return out.getvalue()


def tagged_tiff(folder, profile):
    """The same in a TIFF's own tags: orientation, description, XMP and Photoshop's resources
    (no EXIF)."""
    info = TiffImagePlugin.ImageFileDirectory_v2()
    info[274] = 6
    info[270] = METADATA_COMMENT.decode()
    info[700] = METADATA_XMP.encode()
    info.tagtype[700] = 1  # BYTE
    info[34377] = photoshop_block()
    info.tagtype[34377] = 1
    picture("RGB", index_rgb).save(
        folder / "tagged.tif", tiffinfo=info, icc_profile=profile, dpi=(150, 150))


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
    (folder / "tagged.jpg").write_bytes(tagged_jpeg(profile))
    (folder / "tagged.png").write_bytes(tagged_png(profile))
    tagged_tiff(folder, profile)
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
