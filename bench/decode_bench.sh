#!/usr/bin/env bash
# Decompression of a 100-frame 512 x 512 16-bit image (BENCH_SCALE scales
# the frame count) in JPEG lossless SV1 (dcmcjpeg +e1), RLE (dcmcrle) and
# JPEG 2000 lossless (gdcmconv --j2k): `vdicom convert IN OUT --ts explicit`
# on all cores and with --one-thread, against dcmdjpeg, dcmdrle and
# gdcmconv --raw on the same files. Best wall-clock time of RUNS runs;
# ratios are peer / vdicom (above 1: vdicom is faster).
#   decode_bench.sh TOOL WORKDIR RUNS
set -euo pipefail
tool=$1 work=$2 runs=${3:-3}
frames=$(/usr/bin/python3 -c "import sys; print(max(2, int(100 * float(sys.argv[1]))))" "${BENCH_SCALE:-1}")
mkdir -p "$work"
/usr/bin/python3 - "$work/native.dcm" "$frames" <<'PY'
import sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
n = int(sys.argv[2])
rng = np.random.default_rng(3)
y, x = np.mgrid[0:512, 0:512]
base = (2048 + 1500 * np.sin(x / 40.0) * np.cos(y / 55.0)).astype(np.int32)
frames = np.stack([np.clip(base + (k * 7) % 300 + rng.integers(-20, 21, base.shape), 0, 4095) for k in range(n)]).astype(np.uint16)
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7.3'
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset(); ds.file_meta = meta
ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.Rows = ds.Columns = 512; ds.NumberOfFrames = n
ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
ds.PixelData = frames.tobytes()
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.save_as(sys.argv[1], write_like_original=False)
PY
dcmcjpeg +e1 "$work/native.dcm" "$work/jpeg.dcm"
dcmcrle "$work/native.dcm" "$work/rle.dcm"
gdcmconv --j2k "$work/native.dcm" "$work/j2k.dcm"
best() { # command... -> best seconds
  local b="" t0 t1 t
  for ((r = 0; r < runs; r++)); do
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    if [[ -z $b ]] || (( $(echo "$t < $b" | bc -l) )); then b=$t; fi
  done
  printf '%.3f' "$b"
}
echo "Decompression of $frames frames of 512 x 512 x 16 bits (best of $runs, seconds; ratio peer / vdicom):"
printf '%-16s %10s %10s %10s %-16s %8s %8s\n' format vdicom one-thread peer "(peer)" ratio "ratio 1t"
row() { # label, input, peer command...
  local label=$1 in=$2; shift 2
  local ours one theirs
  ours=$(best "$tool" convert "$in" "$work/out.dcm" --ts explicit)
  one=$(best "$tool" convert "$in" "$work/out.dcm" --ts explicit --one-thread)
  theirs=$(best "$@")
  printf '%-16s %10s %10s %10s %-16s %8.2f %8.2f\n' "$label" "$ours" "$one" "$theirs" "($1)" \
    "$(echo "$theirs / $ours" | bc -l)" "$(echo "$theirs / $one" | bc -l)"
}
row "JPEG lossless" "$work/jpeg.dcm" dcmdjpeg "$work/jpeg.dcm" "$work/peer.dcm"
row "RLE" "$work/rle.dcm" dcmdrle "$work/rle.dcm" "$work/peer.dcm"
row "JPEG 2000" "$work/j2k.dcm" gdcmconv --raw "$work/j2k.dcm" "$work/peer.dcm"
# gdcmconv has OpenJPEG decode each frame on every core: the single-threaded
# figure is also set against it held to one core.
if command -v taskset >/dev/null; then
  core=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')
  one=$(best "$tool" convert "$work/j2k.dcm" "$work/out.dcm" --ts explicit --one-thread)
  theirs=$(best taskset -c "$core" gdcmconv --raw "$work/j2k.dcm" "$work/peer.dcm")
  printf 'JPEG 2000 on one core: vdicom --one-thread %s, gdcmconv %s, ratio %.2f\n' "$one" "$theirs" \
    "$(echo "$theirs / $one" | bc -l)"
fi
rm -f "$work/out.dcm" "$work/peer.dcm"
