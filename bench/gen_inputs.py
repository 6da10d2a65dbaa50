#!/usr/bin/python3
"""Writes the inputs of scripts/bench, byte for byte the same on every run.

    gen_inputs.py OUTDIR [SCALE]

  OUTDIR/multiframe.dcm  explicit VR little endian, 512x512 16-bit frames of
                         native pixel data: 1000 x SCALE frames (SCALE 1 gives
                         524 MB of Pixel Data)
  OUTDIR/nested.dcm      explicit VR little endian, 200,000 x SCALE elements
                         (sequences and items counted, like dcmdump lines) in
                         sequences nested three levels deep

Run with Debian's /usr/bin/python3 (python3-pydicom). The header is written
by pydicom; the Pixel Data value is streamed after it, so memory stays small
whatever the size.
"""
import os
import struct
import sys

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

ROWS = COLUMNS = 512
FRAMES_AT_SCALE_1 = 1000
ELEMENTS_AT_SCALE_1 = 200_000
ROOT = "1.2.826.0.1.3680043.10.1234."  # fixed UIDs keep the files identical


def base(sop_class, number):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = ROOT + str(number)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.ImplementationClassUID = ROOT + "0"
    meta.ImplementationVersionName = "VDICOM_BENCH"
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = ROOT + str(number) + ".1"
    ds.SeriesInstanceUID = ROOT + str(number) + ".2"
    ds.StudyDate = "20240101"
    ds.StudyTime = "120000"
    ds.PatientName = "Bench^Input"
    ds.PatientID = "BENCH"
    ds.Modality = "OT"
    return ds


def multiframe(path, scale):
    frames = max(1, round(FRAMES_AT_SCALE_1 * scale))
    ds = base("1.2.840.10008.5.1.4.1.1.7.2", 1)  # multi-frame grayscale word SC
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.NumberOfFrames = frames
    ds.Rows, ds.Columns = ROWS, COLUMNS
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 12, 11
    ds.PixelRepresentation = 0
    ds.save_as(path, write_like_original=False)
    row = b"".join(struct.pack("<H", (x * 5) & 0x0FFF) for x in range(COLUMNS))
    frame = row * ROWS
    length = len(frame) * frames
    with open(path, "ab") as f:
        # (7FE0,0010) OW, two reserved bytes, 32-bit length (PS3.5 7.1.2).
        f.write(struct.pack("<HH2sHI", 0x7FE0, 0x0010, b"OW", 0, length))
        for _ in range(frames):
            f.write(frame)
    return frames, length


def leaf(index):
    item = Dataset()
    item.RelationshipType = "CONTAINS"
    item.ValueType = "TEXT"
    code = Dataset()
    code.CodeValue = f"C{index % 1000:04d}"
    code.CodingSchemeDesignator = "99BENCH"
    code.CodeMeaning = f"Finding {index}"
    item.ConceptNameCodeSequence = Sequence([code])
    item.TextValue = f"Observation number {index}"
    return item  # 8 elements and itself: 9 lines


def nested(path, scale):
    target = max(100, round(ELEMENTS_AT_SCALE_1 * scale))
    per_child = 9
    children = 10
    per_top = per_child + 1 + children * per_child  # own leaf part, SQ, children
    tops = max(1, (target - 12) // per_top)
    ds = base("1.2.840.10008.5.1.4.1.1.88.11", 2)  # basic text SR
    ds.ValueType = "CONTAINER"
    top_items = []
    index = 0
    for _ in range(tops):
        item = leaf(index)
        index += 1
        kids = []
        for _ in range(children):
            kids.append(leaf(index))
            index += 1
        item.ContentSequence = Sequence(kids)
        top_items.append(item)
    ds.ContentSequence = Sequence(top_items)
    ds.save_as(path, write_like_original=False)
    return tops * per_top + 1


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    out = argv[1]
    scale = float(argv[2]) if len(argv) == 3 else 1.0
    os.makedirs(out, exist_ok=True)
    frames, length = multiframe(os.path.join(out, "multiframe.dcm"), scale)
    print(f"multiframe.dcm: {frames} frames, {length / 1e6:.0f} MB of pixel data")
    count = nested(os.path.join(out, "nested.dcm"), scale)
    print(f"nested.dcm: about {count} elements in the content tree")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
