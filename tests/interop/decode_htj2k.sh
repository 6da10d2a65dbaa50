#!/usr/bin/env bash
# HTJ2K (High-Throughput JPEG 2000, PS3.5 A.4.11): codestreams made by
# OpenJPH's ojph_compress, lossless (5/3, with the RCT for colour) and lossy
# (9/7, with the ICT), 8-bit and 12-bit grey and 8-bit RGB, wrapped in
# DICOM files under 1.2.840.10008.1.2.4.201 (lossless), .202 (lossless,
# RPCL, OpenJPH's progression order) and .203 (lossy); `vdicom convert
# --ts explicit` must give the samples ojph_expand gives: exactly for the
# lossless ones, within 1 for the lossy ones (two decoders of the 9/7
# wavelet round differently).
#   decode_htj2k.sh TOOL
set -u
tool=${1:?usage: decode_htj2k.sh TOOL}
for peer in ojph_compress ojph_expand; do
  command -v $peer >/dev/null || { echo "skipped: needs $peer (openjph-tools)"; exit 77; }
done
/usr/bin/python3 -c 'import numpy, pydicom' 2>/dev/null || { echo "skipped: needs pydicom and numpy"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-htj2k.XXXXXX")
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT
fail=0

/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np
w = sys.argv[1]
y, x = np.mgrid[0:96, 0:130]
noise = np.random.default_rng(5).integers(0, 9, (96, 130))
g8 = ((x * 2 + y + noise) % 256).astype(np.uint8)
open(f"{w}/g8.pgm", "wb").write(b"P5\n130 96\n255\n" + g8.tobytes())
g12 = ((x * 37 + y * 11 + noise * 5) % 4096).astype(">u2")
open(f"{w}/g12.pgm", "wb").write(b"P5\n130 96\n4095\n" + g12.tobytes())
rgb = np.stack([(x * 2) % 256, (y * 3 + noise) % 256, (x + y) % 256], -1).astype(np.uint8)
open(f"{w}/rgb.ppm", "wb").write(b"P6\n130 96\n255\n" + rgb.tobytes())
PY

# name, source, ojph_compress options, transfer syntax, photometric, frames
cases=(
  "g8-lossless g8.pgm -reversible=true 1.2.840.10008.1.2.4.201 MONOCHROME2 1"
  "g8-rpcl g8.pgm -reversible=true 1.2.840.10008.1.2.4.202 MONOCHROME2 1"
  "g8-lossy g8.pgm -qstep=0.01 1.2.840.10008.1.2.4.203 MONOCHROME2 1"
  "g12-lossless g12.pgm -reversible=true 1.2.840.10008.1.2.4.201 MONOCHROME2 3"
  "g12-lossy g12.pgm -qstep=0.002 1.2.840.10008.1.2.4.203 MONOCHROME2 1"
  "rgb-lossless rgb.ppm -reversible=true 1.2.840.10008.1.2.4.201 YBR_RCT 2"
  "rgb-rct-off rgb.ppm -reversible=true,-colour_trans=false 1.2.840.10008.1.2.4.202 RGB 1"
  "rgb-lossy rgb.ppm -qstep=0.01 1.2.840.10008.1.2.4.203 YBR_ICT 1"
)
for c in "${cases[@]}"; do
  read -r name src opts ts photometric frames <<<"$c"
  ext=${src##*.}
  args=()
  IFS=, read -ra parts <<<"$opts"
  for p in "${parts[@]}"; do args+=("${p%%=*}" "${p#*=}"); done
  if ! ojph_compress -i "$work/$src" -o "$work/$name.j2c" "${args[@]}" >/dev/null 2>&1 ||
     ! ojph_expand -i "$work/$name.j2c" -o "$work/$name-ref.$ext" >/dev/null 2>&1; then
    echo "FAIL $name: ojph_compress or ojph_expand failed"; fail=1; continue
  fi
  lossy=0; [[ $ts == *.203 ]] && lossy=1
  if ! /usr/bin/python3 - "$work/$name.j2c" "$work/$name.dcm" "$ts" "$photometric" "$frames" "$lossy" 2>"$work/$name.wrap" <<'PY'
import sys
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom._uid_dict import UID_dictionary
from pydicom.uid import UID, generate_uid
stream, out, ts, photometric, frames, lossy = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6] == "1"
# pydicom before 2.4 does not know the HTJ2K syntaxes.
UID_dictionary.setdefault(ts, ("HTJ2K", "Transfer Syntax", "", "", "HTJ2K"))
data = open(stream, "rb").read()
# SIZ (ISO 15444-1 A.5.1): after the marker, length and capabilities.
i = data.index(b"\xff\x51")
width = int.from_bytes(data[i + 6:i + 10], "big") - int.from_bytes(data[i + 14:i + 18], "big")
height = int.from_bytes(data[i + 10:i + 14], "big") - int.from_bytes(data[i + 18:i + 22], "big")
components = int.from_bytes(data[i + 38:i + 40], "big")
precision = (data[i + 40] & 0x7F) + 1
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = UID(ts)
ds = Dataset()
ds.file_meta = meta
ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
ds.PatientID, ds.PatientName, ds.Modality = "HTJ2K", "HT^J2K", "OT"
ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
ds.Rows, ds.Columns = height, width
ds.SamplesPerPixel, ds.PhotometricInterpretation = components, photometric
if components == 3:
    ds.PlanarConfiguration = 0
if frames > 1:
    ds.NumberOfFrames = frames
ds.BitsAllocated = 8 if precision <= 8 else 16
ds.BitsStored, ds.HighBit, ds.PixelRepresentation = precision, precision - 1, 0
if lossy:
    ds.LossyImageCompression = "01"
ds.PixelData = encapsulate([data] * frames)
ds["PixelData"].VR = "OB"
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.save_as(out, write_like_original=False)
PY
  then echo "FAIL $name: cannot wrap the codestream: $(tail -1 "$work/$name.wrap")"; fail=1; continue; fi
  if ! "$tool" convert "$work/$name.dcm" "$work/$name-ours.dcm" --ts explicit >"$work/$name.err" 2>&1; then
    echo "FAIL $name: vdicom convert failed: $(cat "$work/$name.err")"; fail=1; continue
  fi
  if /usr/bin/python3 - "$work/$name-ours.dcm" "$work/$name-ref.$ext" "$frames" "$lossy" 2>"$work/$name.cmp" >"$work/$name.diff" <<'PY'
import sys
import numpy as np
import pydicom
ours, ref, frames, lossy = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
raw = open(ref, "rb").read()
parts = raw.split(b"\n", 3)
width, height = map(int, parts[1].split())
maxval = int(parts[2])
channels = 3 if parts[0] == b"P6" else 1
expected = np.frombuffer(parts[3], dtype=">u2" if maxval > 255 else np.uint8).astype(np.int32)
ds = pydicom.dcmread(ours)
assert ds.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.1", ds.file_meta.TransferSyntaxUID
assert ds.SamplesPerPixel == channels and ds.Rows == height and ds.Columns == width
if channels == 3:
    assert ds.PhotometricInterpretation == "RGB", ds.PhotometricInterpretation
got = np.frombuffer(ds.PixelData, dtype="<u2" if ds.BitsAllocated == 16 else np.uint8).astype(np.int32)
got = got[: expected.size * frames].reshape(frames, -1)
worst = int(np.abs(got - expected[None, :]).max())
if worst > (1 if lossy else 0):
    sys.exit(f"largest difference {worst}")
print(worst)
PY
  then echo "ok   $name ($ts, $photometric, $frames frame(s), largest difference $(cat "$work/$name.diff"))"
  else echo "FAIL $name: samples differ from ojph_expand's: $(tail -1 "$work/$name.cmp")"; fail=1; fi
done
exit $fail
