"""Checks what a print provider stored or rendered against the images sent.

    print_expect.py rendered PNG [--lut=FILE] IMAGE...
        each "image N" rectangle of a printscp film holds IMAGE N as sent
    print_expect.py cells PNG FORMAT
        the rectangles lie in the cells of the display format
    print_expect.py hardcopy DIR IMAGE...
        every Hardcopy Grayscale Image in DIR (HG_*.dcm, as dcmprscp stores
        them) holds the pixels of one IMAGE as the client sends them (kept
        when they fit 8 or 12 bits unsigned, else the frame's range
        stretched onto 12 bits), and every IMAGE was printed
"""
import glob
import sys

import numpy as np
import pydicom


def sent(path):
    ds = pydicom.dcmread(path)
    a = ds.pixel_array.astype(np.int64)
    if ds.PixelRepresentation == 0 and (ds.BitsAllocated == 8 or ds.BitsStored <= 12):
        return a
    span = a.max() - a.min()
    return (a - a.min()) * 4095 // span if span else a * 0


def hardcopy(folder, images):
    expected = {p: sent(p) for p in images}
    printed = set()
    stored = sorted(glob.glob(f"{folder}/HG_*.dcm"))
    if not stored:
        sys.exit("no Hardcopy Grayscale Image stored")
    for f in stored:
        got = pydicom.dcmread(f).pixel_array.astype(np.int64)
        match = [p for p, e in expected.items() if e.shape == got.shape and np.array_equal(e, got)]
        if not match:
            sys.exit(f"{f}: pixels of no image sent")
        printed.update(match)
    missing = set(images) - printed
    if missing:
        sys.exit(f"not printed: {sorted(missing)}")
    print(f"{len(stored)} stored images match")



def rendered(png, images, lut_path=None):
    """Each "image N" rectangle of the PNG holds IMAGE N scaled by nearest
    neighbour (grey 8-bit images through the LUT of lut_path, if given)."""
    from PIL import Image

    picture = Image.open(png)
    texts = picture.text
    rgb = np.asarray(picture.convert("RGB")).astype(np.int64)
    table = None
    if lut_path:
        item = pydicom.dcmread(lut_path).PresentationLUTSequence[0]
        table = np.asarray(item.LUTData, dtype=np.float64)
        bits = item.LUTDescriptor[2]
    for n, path in enumerate(images, start=1):
        where = texts.get(f"image {n}")
        if where is None:
            sys.exit(f"{png}: image {n} was not placed")
        x, y, w, h = (int(v) for v in where.split(","))
        ds = pydicom.dcmread(path)
        a = ds.pixel_array
        rows, cols = a.shape[0], a.shape[1]
        sy = (np.arange(h) * rows) // h
        sx = (np.arange(w) * cols) // w
        src = a[sy][:, sx]
        got = rgb[y:y + h, x:x + w]
        if ds.SamplesPerPixel == 3:
            want = src.astype(np.int64)
        else:
            full = (1 << ds.BitsStored) - 1
            p = src.astype(np.float64) / full
            if table is not None:
                index = np.floor(p * (len(table) - 1) + 0.5).astype(int)
                p = table[index] / ((1 << bits) - 1)
            grey = np.floor(np.clip(p, 0, 1) * 255 + 0.5).astype(np.int64)
            want = np.stack([grey] * 3, axis=-1)
        diff = np.abs(got - want).max() if got.shape == want.shape else 999
        if diff > 1:
            sys.exit(f"{png}: image {n} ({path}) differs by {diff}")
    print(f"{png}: {len(images)} images as sent")


def cells(png, format_):
    """The image rectangles lie inside the cells of the display format, in
    image position order."""
    from PIL import Image

    picture = Image.open(png)
    texts = picture.text
    kind, numbers = format_.split("\\")
    numbers = [int(v) for v in numbers.split(",")]
    width = picture.width
    top = 20 if any(k.startswith("annotation") for k in texts) else 0
    height = picture.height - 2 * top
    boxes = []
    if kind == "STANDARD":
        c, r = numbers
        boxes = [(i * width // c, j * height // r, (i + 1) * width // c, (j + 1) * height // r)
                 for j in range(r) for i in range(c)]
    elif kind == "ROW":
        boxes = [(i * width // n, j * height // len(numbers), (i + 1) * width // n, (j + 1) * height // len(numbers))
                 for j, n in enumerate(numbers) for i in range(n)]
    elif kind == "COL":
        boxes = [(i * width // len(numbers), j * height // n, (i + 1) * width // len(numbers), (j + 1) * height // n)
                 for i, n in enumerate(numbers) for j in range(n)]
    for n, (x0, y0, x1, y1) in enumerate(boxes, start=1):
        where = texts.get(f"image {n}")
        if where is None:
            continue
        x, y, w, h = (int(v) for v in where.split(","))
        y -= top
        if not (x0 <= x and x + w <= x1 and y0 <= y and y + h <= y1):
            sys.exit(f"{png}: image {n} at {where} outside its cell {(x0, y0, x1, y1)}")
    print(f"{png}: placed by {format_}")


if __name__ == "__main__":
    if sys.argv[1] == "hardcopy":
        hardcopy(sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == "rendered":
        lut = None
        args = sys.argv[3:]
        if args and args[0].startswith("--lut="):
            lut, args = args[0][6:], args[1:]
        rendered(sys.argv[2], args, lut)
    elif sys.argv[1] == "cells":
        cells(sys.argv[2], sys.argv[3])
    else:
        sys.exit(f"unknown check {sys.argv[1]}")
