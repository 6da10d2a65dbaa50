#!/usr/bin/env bash
# Frames of multi-fragment JPEG data written by dcmtk's dcmcjpeg: a
# three-frame image compressed with fragments of 1 KiB, once with a filled
# Basic Offset Table and once with an empty one (frames then found by their
# start markers). Both must give the same three frames, the ones pydicom
# reads through the offset table. Arguments: tool path, tests/data folder.
set -u
tool=$1
if ! command -v dcmcjpeg >/dev/null || [[ ! -x /usr/bin/python3 ]] ||
   ! /usr/bin/python3 -c 'import pydicom, numpy' 2>/dev/null; then
  echo "skipped: needs dcmtk's dcmcjpeg and Debian's python3-pydicom and python3-numpy"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-frames.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/native.dcm" <<'PY'
import sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
rng = np.random.default_rng(7)
frames = rng.integers(0, 4096, size=(3, 64, 64), dtype=np.uint16)  # noise: fragments fill up
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7.3'
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = meta
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.Rows, ds.Columns, ds.NumberOfFrames = 64, 64, 3
ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
ds.PixelData = frames.tobytes()
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.save_as(sys.argv[1], write_like_original=False)
PY
dcmcjpeg +el +fs 1 +ot "$work/native.dcm" "$work/table.dcm" || exit 1
dcmcjpeg +el +fs 1 -ot "$work/native.dcm" "$work/markers.dcm" || exit 1
mkdir "$work/t" "$work/m"
"$tool" frames --extract "$work/t" "$work/table.dcm" >"$work/t.txt" || exit 1
"$tool" frames --extract "$work/m" "$work/markers.dcm" >"$work/m.txt" || exit 1
fail=0
grep -q 'fragments (Basic Offset Table)' "$work/t.txt" || { echo "FAIL: the filled table was not used"; cat "$work/t.txt"; fail=1; }
grep -q 'fragments (codestream start markers)' "$work/m.txt" || { echo "FAIL: frames not found by markers"; cat "$work/m.txt"; fail=1; }
/usr/bin/python3 - "$work" <<'PY' || fail=1
import os, sys
import pydicom
from pydicom.encaps import generate_pixel_data_frame
work = sys.argv[1]
ds = pydicom.dcmread(os.path.join(work, 'table.dcm'))
frames = list(generate_pixel_data_frame(ds.PixelData, int(ds.NumberOfFrames)))
assert len(frames) == 3, len(frames)
ok = True
for folder in ('t', 'm'):
    names = sorted(os.listdir(os.path.join(work, folder)))
    if names != ['0_0.bin', '0_1.bin', '0_2.bin']:
        print(f'FAIL {folder}: frames written: {names}'); ok = False; continue
    for f, frame in enumerate(frames):
        data = open(os.path.join(work, folder, f'0_{f}.bin'), 'rb').read()
        if data != frame:
            print(f'FAIL {folder} frame {f}: {len(data)} bytes, pydicom {len(frame)}'); ok = False
print('frames agree with pydicom' if ok else 'frames differ')
sys.exit(0 if ok else 1)
PY
exit $fail
