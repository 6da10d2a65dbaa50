#!/usr/bin/env bash
# `vdicom render` against dcmj2pnm's PNG output with the same window, sample
# by sample within 1: 8 and 16-bit grey, MONOCHROME1, rescaled CT (the
# file's window, a given window, the min/max window), RGB, YBR (native and
# JPEG), palette colour, RLE frames (dcmtk has no JPEG 2000); `--all` against one
# frame at a time; `--depth 16` against the stored values; `--overlays`. Arguments: tool
# path, tests/data folder.
set -u
tool=$1
corpus=/usr/lib/python3/dist-packages/pydicom/data/test_files
if ! command -v dcmj2pnm >/dev/null || [[ ! -d $corpus ]] || ! /usr/bin/python3 -c 'import pydicom, numpy, PIL' 2>/dev/null; then
  echo "skipped: needs dcmtk's dcmj2pnm and python3-pydicom, python3-numpy, python3-pil"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-render.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
def save(name, arr, bits, photometric='MONOCHROME2', samples=1, **extra):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset(); ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Rows, ds.Columns = arr.shape[-3 if samples > 1 else -2], arr.shape[-2 if samples > 1 else -1]
    if arr.ndim == (4 if samples > 1 else 3): ds.NumberOfFrames = arr.shape[0]
    ds.SamplesPerPixel, ds.PhotometricInterpretation = samples, photometric
    if samples > 1: ds.PlanarConfiguration = 0
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, 0
    for k, v in extra.items(): setattr(ds, k, v)
    ds.PixelData = arr.tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(f'{sys.argv[1]}/{name}', write_like_original=False)
y, x = np.mgrid[0:33, 0:47]
save('mono1.dcm', ((x * 61 + y * 13) % 1000).astype(np.uint16), 16, 'MONOCHROME1', WindowCenter=500, WindowWidth=800)
save('grey8.dcm', ((x * 5 + y * 3) % 256).astype(np.uint8), 8)
save('frames.dcm', np.stack([((x * k + y) % 4096).astype(np.uint16) for k in (1, 2, 3)]), 16)
lut = np.arange(256, dtype=np.uint16)
save('palette.dcm', ((x * 5 + y) % 256).astype(np.uint8), 8, 'PALETTE COLOR',
     RedPaletteColorLookupTableDescriptor=[256, 0, 16], GreenPaletteColorLookupTableDescriptor=[256, 0, 16],
     BluePaletteColorLookupTableDescriptor=[256, 0, 16],
     RedPaletteColorLookupTableData=(lut * 257).tobytes(), GreenPaletteColorLookupTableData=((255 - lut) * 257).tobytes(),
     BluePaletteColorLookupTableData=((lut * 3 % 256) * 257).tobytes())
ybr = np.stack([(x * 5 % 256), (y * 7 % 256), ((x + y) * 3 % 256)], axis=-1).astype(np.uint8)
save('ybr.dcm', ybr, 8, 'YBR_FULL', 3)
PY
compare() { # name, our png, their png
  /usr/bin/python3 - "$@" <<'PY'
import sys
import numpy as np
from PIL import Image
name, a, b = sys.argv[1:4]
x, y = np.asarray(Image.open(a)).astype(int), np.asarray(Image.open(b)).astype(int)
if x.shape != y.shape:
    print(f'FAIL {name}: shape {x.shape} where dcmj2pnm gives {y.shape}'); sys.exit(1)
d = np.abs(x - y).max()
# dcmj2pnm's YBR_FULL conversion is up to 2 off PS3.3 C.7.6.3.1.2's
# formula (ours is exact), so YBR images get 2.
if d > int(sys.argv[4]):
    print(f'FAIL {name}: samples differ by up to {d}'); sys.exit(1)
PY
}
failed=0
check() { # label, input, our options ;; dcmj2pnm options
  local label=$1 in=$2; shift 2
  local ours=() theirs=() side=0
  for a in "$@"; do
    if [[ $a == ";;" ]]; then side=1; elif [[ $side == 0 ]]; then ours+=("$a"); else theirs+=("$a"); fi
  done
  if ! "$tool" render "$in" "$work/ours.png" "${ours[@]}" 2>"$work/err"; then
    echo "FAIL $label: $(cat "$work/err")"; failed=1; return
  fi
  dcmj2pnm +on "${theirs[@]}" "$in" "$work/theirs.png" >/dev/null 2>&1 || { echo "skip $label: dcmj2pnm fails"; return; }
  local tolerance=1
  [[ $label == *YBR* ]] && tolerance=2
  compare "$label" "$work/ours.png" "$work/theirs.png" $tolerance || failed=1
}
check "CT without a window: min/max" "$corpus/CT_small.dcm" ";;" +Wm
check "CT, a given window" "$corpus/CT_small.dcm" --window 40,400 ";;" +Ww 40 400
check "MR, its window" "$corpus/MR_small.dcm" ";;" +Wi 1
check "MONOCHROME1" "$work/mono1.dcm" ";;" +Wi 1
check "8-bit grey" "$work/grey8.dcm" ";;" +Wm
check "frame 3" "$work/frames.dcm" --frame 3 ";;" +Wm +F 3
check "RGB" "$corpus/SC_rgb_small_odd.dcm" ";;"
check "16-bit RGB RLE" "$corpus/SC_rgb_rle_16bit.dcm" ";;"
check "YBR_FULL native" "$work/ybr.dcm" ";;"
check "YBR_FULL_422 native" "$corpus/SC_ybr_full_422_uncompressed.dcm" ";;"
check "YBR JPEG" "$corpus/SC_rgb_dcmtk_+eb+cy+s4.dcm" ";;"
check "palette" "$work/palette.dcm" ";;"
check "RLE" "$corpus/MR_small_RLE.dcm" ";;" +Wi 1
# Every frame with --all, each as --frame renders it.
mkdir -p "$work/all"
if "$tool" render "$work/frames.dcm" --all "$work/all" 2>"$work/err"; then
  for n in 1 2 3; do
    "$tool" render "$work/frames.dcm" "$work/one.png" --frame $n
    cmp -s "$work/one.png" "$work/all/frame000$n.png" || { echo "FAIL --all frame $n differs from --frame $n"; failed=1; }
  done
else
  echo "FAIL --all: $(cat "$work/err")"; failed=1
fi
# --depth 16: the stored values.
"$tool" render "$corpus/MR_small.dcm" "$work/d16.png" --depth 16 || failed=1
/usr/bin/python3 - "$corpus/MR_small.dcm" "$work/d16.png" <<'PY' || failed=1
import sys
import numpy as np, pydicom
from PIL import Image
ds = pydicom.dcmread(sys.argv[1])
# Signed values are moved up by half their range.
a = ds.pixel_array.astype(int) + (1 << (ds.BitsStored - 1) if ds.PixelRepresentation else 0)
b = np.asarray(Image.open(sys.argv[2])).astype(int)
if not np.array_equal(a, b): print('FAIL --depth 16: not the stored values'); sys.exit(1)
PY
# --overlays: an overlay plane (group 6000) whose first row is set comes
# out white there, the rest as without it.
/usr/bin/python3 - "$work/grey8.dcm" "$work/overlay.dcm" <<'PY' || failed=1
import sys
import numpy as np, pydicom
ds = pydicom.dcmread(sys.argv[1])
bits = np.zeros(ds.Rows * ds.Columns, dtype=np.uint8)
bits[:ds.Columns] = 1
ds.add_new(0x60000010, 'US', ds.Rows); ds.add_new(0x60000011, 'US', ds.Columns)
ds.add_new(0x60000040, 'CS', 'G'); ds.add_new(0x60000050, 'SS', [1, 1])
ds.add_new(0x60000100, 'US', 1); ds.add_new(0x60000102, 'US', 0)
ds.add_new(0x60003000, 'OW', np.packbits(bits, bitorder='little').tobytes())
ds.save_as(sys.argv[2])
PY
"$tool" render "$work/overlay.dcm" "$work/with.png" --overlays && "$tool" render "$work/overlay.dcm" "$work/without.png" || failed=1
/usr/bin/python3 - "$work/with.png" "$work/without.png" <<'PY' || failed=1
import sys
import numpy as np
from PIL import Image
a, b = np.asarray(Image.open(sys.argv[1])), np.asarray(Image.open(sys.argv[2]))
if not (a[0] == 255).all() or not np.array_equal(a[1:], b[1:]) or (b[0] == 255).all():
    print('FAIL --overlays: the overlay row is not burned in white'); sys.exit(1)
PY
# Refusals.
"$tool" render "$corpus/CT_small.dcm" "$work/x.png" --frame 2 2>/dev/null && { echo "FAIL: frame 2 of a one-frame file"; failed=1; }
"$tool" render "$corpus/SC_rgb.dcm" "$work/x.png" --depth 16 2>/dev/null && { echo "FAIL: --depth 16 of colour"; failed=1; }
"$tool" render "$corpus/CT_small.dcm" "$work/x.png" --window 40 2>/dev/null && { echo "FAIL: --window without a width"; failed=1; }
exit $failed
