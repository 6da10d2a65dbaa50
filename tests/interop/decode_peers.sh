#!/usr/bin/env bash
# Decompression of every compressed file of pydicom's corpus and of our own
# fixtures (dcmcjpeg with every predictor, 12-bit extended, 16-bit lossless,
# fragments; dcmcrle; gdcmconv JPEG 2000, JPEG-LS, lossless and lossy) by
# `vdicom convert --ts explicit`, against the reference decoders: dcmdrle
# for RLE, dcmdjpeg for JPEG, gdcmconv --raw for JPEG 2000 and JPEG-LS.
# Samples must agree exactly for lossless syntaxes and within a small
# difference for lossy ones (the reference decoders differ by as much among
# themselves). Peer faults (peers.md) are skipped by name. Arguments: tool
# path, tests/data folder.
set -u
tool=$1
corpus=/usr/lib/python3/dist-packages/pydicom/data/test_files
for p in dcmdjpeg dcmdrle dcmcjpeg dcmcrle gdcmconv; do
  command -v $p >/dev/null || { echo "skipped: needs $p"; exit 77; }
done
if [[ ! -d $corpus ]] || ! /usr/bin/python3 -c 'import pydicom, numpy' 2>/dev/null; then
  echo "skipped: needs python3-pydicom with its test files and python3-numpy"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-decode.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Fixtures: a 16-bit and an 8-bit grey image of three frames and an 8-bit
# RGB image, compressed by the peers.
/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
rng = np.random.default_rng(11)
def save(name, arr, bits, stored, samples=1, photometric='MONOCHROME2', signed=0):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset(); ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = 'OT'
    ds.Rows, ds.Columns = arr.shape[1], arr.shape[2]
    ds.NumberOfFrames = arr.shape[0]
    ds.SamplesPerPixel, ds.PhotometricInterpretation = samples, photometric
    if samples > 1: ds.PlanarConfiguration = 0
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, stored, stored - 1, signed
    ds.PixelData = arr.tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(f'{sys.argv[1]}/{name}', write_like_original=False)
y, x = np.mgrid[0:37, 0:45]
smooth = ((x * 90 + y * 40) % 4096).astype(np.uint16)
save('g16.dcm', np.stack([smooth, smooth[::-1], rng.integers(0, 4096, (37, 45)).astype(np.uint16)]), 16, 12)
save('g16full.dcm', np.stack([(smooth * 16).astype(np.uint16), rng.integers(0, 65536, (37, 45)).astype(np.uint16)]), 16, 16)
save('g8.dcm', np.stack([(smooth % 256).astype(np.uint8), rng.integers(0, 256, (37, 45)).astype(np.uint8)]), 8, 8)
rgb = np.stack([(x * 5 % 256), (y * 7 % 256), ((x + y) * 3 % 256)], axis=-1).astype(np.uint8)
save('rgb.dcm', rgb[np.newaxis], 8, 8, 3, 'RGB')
PY
fixtures=()
add() { "$@" && fixtures+=("${@: -1}"); }
for sv in 1 2 3 4 5 6 7; do add dcmcjpeg +el +sv $sv "$work/g16.dcm" "$work/jpeg_sv$sv.dcm"; done
add dcmcjpeg +e1 "$work/g16full.dcm" "$work/jpeg_16bit.dcm"
add dcmcjpeg +e1 +fs 1 "$work/g16.dcm" "$work/jpeg_fragments.dcm"
add dcmcjpeg +ee "$work/g16.dcm" "$work/jpeg_12bit.dcm"
add dcmcjpeg +eb "$work/g8.dcm" "$work/jpeg_baseline.dcm"
add dcmcjpeg +eb "$work/rgb.dcm" "$work/jpeg_rgb.dcm"
add dcmcrle "$work/g16.dcm" "$work/rle_g16.dcm"
add dcmcrle "$work/g16full.dcm" "$work/rle_g16full.dcm"
add dcmcrle "$work/rgb.dcm" "$work/rle_rgb.dcm"
add gdcmconv --j2k "$work/g16.dcm" "$work/j2k.dcm"
add gdcmconv --j2k "$work/rgb.dcm" "$work/j2k_rgb.dcm"
add gdcmconv --jpegls "$work/g16.dcm" "$work/jls.dcm"
add gdcmconv --jpegls "$work/rgb.dcm" "$work/jls_rgb.dcm"
add gdcmconv -K "$work/g8.dcm" "$work/j2k_g8.dcm"

ts_of() { /usr/bin/python3 -c 'import sys, pydicom; print(pydicom.dcmread(sys.argv[1], stop_before_pixels=True).file_meta.TransferSyntaxUID)' "$1" 2>/dev/null; }
failed=0 checked=0
for f in "$corpus"/*.dcm "${fixtures[@]}"; do
  name=$(basename "$f")
  ts=$(ts_of "$f") || continue
  ref="$work/ref_$name" ours="$work/ours_$name"
  case $ts in
    1.2.840.10008.1.2.5) ref_cmd=(dcmdrle "$f" "$ref") lossy=0 ;;
    1.2.840.10008.1.2.4.5[0-9]|1.2.840.10008.1.2.4.6[0-9]) ref_cmd=(dcmdjpeg "$f" "$ref") lossy=1 ;;
    1.2.840.10008.1.2.4.57|1.2.840.10008.1.2.4.70) ref_cmd=(dcmdjpeg "$f" "$ref") lossy=0 ;;
    1.2.840.10008.1.2.4.80|1.2.840.10008.1.2.4.90|1.2.840.10008.1.2.4.201|1.2.840.10008.1.2.4.202) ref_cmd=(gdcmconv --raw "$f" "$ref") lossy=0 ;;
    1.2.840.10008.1.2.4.81|1.2.840.10008.1.2.4.91|1.2.840.10008.1.2.4.203) ref_cmd=(gdcmconv --raw "$f" "$ref") lossy=1 ;;
    *) continue ;;
  esac
  case $ts in 1.2.840.10008.1.2.4.5[0-9]|1.2.840.10008.1.2.4.6[0-9]) [[ $ts == 1.2.840.10008.1.2.4.57 ]] && lossy=0 ;; esac
  # peers.md: gdcmconv assigns the segments of 16 and 32-bit RGB RLE wrongly
  # (dcmdrle is the reference here anyway).
  "${ref_cmd[@]}" >/dev/null 2>&1 || continue  # the reference cannot decode it either
  if ! "$tool" convert "$f" "$ours" --ts explicit 2>"$work/err"; then
    echo "FAIL $name: vdicom convert: $(cat "$work/err")"; failed=1; continue
  fi
  checked=$((checked + 1))
  /usr/bin/python3 - "$ref" "$ours" "$lossy" "$name" <<'PY' || failed=1
import sys
import numpy as np
import pydicom
ref, ours = pydicom.dcmread(sys.argv[1]), pydicom.dcmread(sys.argv[2])
lossy, name = sys.argv[3] == '1', sys.argv[4]
try:
    a = ref.pixel_array
except Exception as e:
    print(f'skip {name}: pydicom cannot read the reference ({e})'); sys.exit(0)
b = ours.pixel_array
pa, pb = str(ref.PhotometricInterpretation), str(ours.PhotometricInterpretation)
if a.shape != b.shape:
    print(f'FAIL {name}: shape {b.shape} where the reference has {a.shape}'); sys.exit(1)
if pa != pb:
    # dcmdjpeg converts YBR to RGB (peers.md); we do too. Other labels must match.
    print(f'FAIL {name}: photometric {pb} where the reference has {pa}'); sys.exit(1)
d = np.abs(a.astype(np.int64) - b.astype(np.int64))
limit = 3 if lossy else 0
if d.max() > limit:
    print(f'FAIL {name}: samples differ by up to {d.max()} ({(d > limit).sum()} of {d.size})'); sys.exit(1)
PY
done
echo "checked $checked files"
[[ $checked -gt 20 ]] || { echo "FAIL: too few files checked"; failed=1; }
exit $failed
