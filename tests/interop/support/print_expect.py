"""Checks what a print provider stored or rendered against the images sent.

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


if __name__ == "__main__":
    if sys.argv[1] == "hardcopy":
        hardcopy(sys.argv[2], sys.argv[3:])
