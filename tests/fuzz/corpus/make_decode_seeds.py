#!/usr/bin/python3
# Seeds of image_decode_fuzz: the first frame of small compressed files of
# pydicom's test corpus, each behind the 8-byte frame record the target
# reads (codec, rows, columns, samples, bits allocated, bits stored,
# photometric, planar and sign).
import os
import sys
import pydicom
from pydicom.encaps import generate_pixel_data_frame

SYNTAXES = ['1.2.840.10008.1.2.1', '1.2.840.10008.1.2.5', '1.2.840.10008.1.2.4.70', '1.2.840.10008.1.2.4.50',
            '1.2.840.10008.1.2.4.51', '1.2.840.10008.1.2.4.80', '1.2.840.10008.1.2.4.81', '1.2.840.10008.1.2.4.90',
            '1.2.840.10008.1.2.4.91', '1.2.840.10008.1.2.4.201']
PHOTOMETRIC = ['MONOCHROME2', 'MONOCHROME1', 'RGB', 'YBR_FULL', 'YBR_FULL_422', 'PALETTE COLOR', 'CMYK', 'ARGB',
               'YBR_RCT', 'YBR_ICT']
BITS = [1, 8, 12, 16, 32]
corpus = '/usr/lib/python3/dist-packages/pydicom/data/test_files'
out = os.path.dirname(os.path.abspath(__file__)) + '/image_decode_fuzz'
os.makedirs(out, exist_ok=True)
for name in sorted(os.listdir(corpus)):
    path = os.path.join(corpus, name)
    if not name.endswith('.dcm') or os.path.getsize(path) > 40000:
        continue
    try:
        ds = pydicom.dcmread(path)
        ts = str(ds.file_meta.TransferSyntaxUID)
        if ts not in SYNTAXES[1:] or ds.Rows > 64 or ds.Columns > 64:
            continue
        frame = next(generate_pixel_data_frame(ds.PixelData, int(getattr(ds, 'NumberOfFrames', 1) or 1)))
        samples = {1: 0, 3: 1, 4: 2}[ds.SamplesPerPixel]
        header = bytes([SYNTAXES.index(ts), ds.Rows - 1, ds.Columns - 1, samples, BITS.index(ds.BitsAllocated),
                        ds.BitsStored - 1, PHOTOMETRIC.index(ds.PhotometricInterpretation),
                        ds.PixelRepresentation | (getattr(ds, 'PlanarConfiguration', 0) << 1)])
        with open(os.path.join(out, name.replace('.dcm', '.seed')), 'wb') as f:
            f.write(header + frame)
    except Exception as e:
        print(f'{name}: {e}', file=sys.stderr)
