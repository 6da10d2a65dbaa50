"""Images for the print tests, written with pydicom: 8-bit and 12-bit grey,
8-bit RGB, and a file holding a Presentation LUT Sequence.

    print_fixtures.py DIR
"""
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

out = sys.argv[1]


def image(name, pixels, photometric, bits_stored, samples=1):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.PatientName = "Print^Test"
    ds.Modality = "OT"
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric
    if samples == 3:
        ds.PlanarConfiguration = 0
    ds.Rows, ds.Columns = pixels.shape[0], pixels.shape[1]
    ds.BitsAllocated = 8 if pixels.dtype == np.uint8 else 16
    ds.BitsStored = bits_stored
    ds.HighBit = bits_stored - 1
    ds.PixelRepresentation = 0
    ds.PixelData = pixels.tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(f"{out}/{name}", write_like_original=False)


y, x = np.mgrid[0:30, 0:40]
image("grey8.dcm", ((x * 6 + y * 2) % 256).astype(np.uint8), "MONOCHROME2", 8)
image("grey12.dcm", ((x * 97 + y * 31) % 4096).astype(np.uint16), "MONOCHROME2", 12)
rgb = np.stack([(x * 6) % 256, (y * 8) % 256, (x + y) * 3 % 256], axis=-1).astype(np.uint8)
image("rgb8.dcm", rgb, "RGB", 8, samples=3)

lut = Dataset()
item = Dataset()
item.LUTDescriptor = [256, 0, 12]
item.LUTExplanation = "ramp"
item.LUTData = [min(4095, i * 16) for i in range(256)]
item.add_new(0x00283006, "US", item.LUTData)
lut.PresentationLUTSequence = [item]
lut.PatientName = "Not^Sent"
lut.file_meta = FileMetaDataset()
lut.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.11.1"
lut.file_meta.MediaStorageSOPInstanceUID = generate_uid()
lut.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
lut.is_little_endian, lut.is_implicit_VR = True, False
lut.save_as(f"{out}/lut.dcm", write_like_original=False)
