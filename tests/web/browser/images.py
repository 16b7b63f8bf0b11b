"""Page pictures compared by their ink, as the preview window's test
compares its window with the PDF: a pixel darker than half is ink, and the
mismatch is the share of one picture's ink with no ink of the other within
one pixel, the larger of the two ways. Antialiasing and a pixel of
placement cost little; another page, or a page drawn otherwise, costs most.

Pictures are read as binary PGM (pdftoppm writes them; ImageMagick's
convert turns a screenshot into one), so no imaging module is needed.
"""

import subprocess


class Gray:
    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def row(self, y):
        return self.pixels[y * self.width:(y + 1) * self.width]


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:  # magic, width, height, maximum; comments skipped
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1  # the one whitespace before the pixels
    if fields[0] != b"P5" or int(fields[3]) != 255:
        raise ValueError(f"{path}: not an 8-bit binary PGM")
    width, height = int(fields[1]), int(fields[2])
    return Gray(width, height, data[at:at + width * height])


def png_to_gray(png, pgm):
    """A screenshot as gray levels, transparency on white."""
    subprocess.run(["convert", png, "-background", "white", "-alpha", "remove", "-alpha", "off",
                    "-colorspace", "Gray", "-depth", "8", "pgm:" + pgm], check=True, timeout=120)
    return read_pgm(pgm)


def pdf_page_gray(pdf, page, width, height, stem):
    """Page `page` of `pdf` drawn at exactly width x height pixels."""
    subprocess.run(["pdftoppm", "-gray", "-singlefile", "-f", str(page), "-l", str(page),
                    "-scale-to-x", str(width), "-scale-to-y", str(height), pdf, stem], check=True, timeout=120)
    return read_pgm(stem + ".pgm")


# One byte per pixel, 1 where there is ink: read as a big integer, a row
# is a bit set eight bits a pixel, so shifting by 8 moves it one pixel.
_INK = bytes(1 if v < 128 else 0 for v in range(256))


def _ink_rows(image):
    return [int.from_bytes(image.row(y).translate(_INK), "big") for y in range(image.height)]


def _near(rows):
    """Each row's ink grown by one pixel in every direction."""
    wide = [r | (r << 8) | (r >> 8) for r in rows]
    out = []
    for y in range(len(wide)):
        grown = wide[y]
        if y > 0:
            grown |= wide[y - 1]
        if y + 1 < len(wide):
            grown |= wide[y + 1]
        out.append(grown)
    return out


def _one_way(p_rows, q_near):
    total = missing = 0
    for p, q in zip(p_rows, q_near):
        total += bin(p).count("1")
        missing += bin(p & ~q).count("1")
    return (1.0 if total == 0 else missing / total), total


def ink_mismatch(a, b):
    """(mismatch, ink pixels of a, ink pixels of b) of two pictures of one size."""
    if (a.width, a.height) != (b.width, b.height):
        raise ValueError(f"sizes differ: {a.width}x{a.height} and {b.width}x{b.height}")
    ra, rb = _ink_rows(a), _ink_rows(b)
    ab, ink_a = _one_way(ra, _near(rb))
    ba, ink_b = _one_way(rb, _near(ra))
    return max(ab, ba), ink_a, ink_b


def white_share(image):
    return image.pixels.count(255) / max(1, len(image.pixels))
