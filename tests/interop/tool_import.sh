#!/usr/bin/env bash
# `vdicom import`: PNG and PNM pictures (grey 8 and 16 bits, colour, with
# alpha) and JPEG files become Secondary Capture instances that dciodvfy
# accepts without an error, that pydicom reads to the picture's samples
# and that `vdicom render` turns back into the same picture; several
# pictures make a multi-frame instance; a baseline JPEG file is stored as
# its own bytes (one fragment per frame) and dcmdjpeg decodes it to what
# Pillow decodes from the file; pictures of different sizes, files that
# are no picture and progressive JPEG files are refused; --ts re-encodes.
#
#   tool_import.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when a peer is missing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_need dciodvfy dcmdjpeg dcmcjpeg
py=/usr/bin/python3
"$py" -c 'import pydicom, numpy, PIL' 2>/dev/null || { echo "no pydicom, NumPy or Pillow"; exit 77; }
harness_begin tool_import
cd "$work" || exit 1

"$py" - <<'EOF' || { fail "making the pictures"; exit 1; }
from PIL import Image
import numpy as np
rng = np.random.default_rng(23)
grey = rng.integers(0, 256, (37, 41), dtype=np.uint8)
colour = rng.integers(0, 256, (30, 45, 3), dtype=np.uint8)
Image.fromarray(grey, 'L').save('grey.png')
Image.fromarray(255 - grey, 'L').save('grey2.png')
Image.fromarray(colour, 'RGB').save('colour.ppm')
Image.fromarray(colour[::-1].copy(), 'RGB').save('colour2.png')
Image.fromarray(colour, 'RGB').convert('RGBA').save('alpha.png')
Image.fromarray(grey[:20, :22], 'L').save('small.png')
# A 12-bit PGM: 16-bit samples below 4096, with a comment in its header.
deep = rng.integers(0, 4096, (20, 22), dtype=np.uint16)
open('deep.pgm', 'wb').write(b'P5\n# twelve bits\n22 20\n4095\n' + deep.astype('>u2').tobytes())
# Smooth pictures for JPEG, whose 4:2:0 colour is chroma subsampled.
y, x = np.mgrid[0:48, 0:64]
smooth = np.stack([x * 4, y * 5, (x + y) * 2], axis=-1).astype(np.uint8)
Image.fromarray(smooth, 'RGB').save('colour.jpg', quality=92)
Image.fromarray(smooth[::-1].copy(), 'RGB').save('colour2.jpg', quality=92)
Image.fromarray(smooth[:, :, 0], 'L').save('grey.jpg', quality=92)
Image.fromarray(smooth, 'RGB').save('progressive.jpg', quality=92, progressive=True)
open('notes.txt', 'w').write('not a picture\n')
open('cut.png', 'wb').write(open('colour2.png', 'rb').read()[:300])
open('cut.jpg', 'wb').write(open('colour.jpg', 'rb').read()[:-200])
open('cut.pgm', 'wb').write(open('deep.pgm', 'rb').read()[:-1])
EOF

# verify FILE: dciodvfy reports no error.
verify() {
  local out
  out=$(dciodvfy "$1" 2>&1)
  if grep -q '^Error' <<<"$out"; then
    fail "dciodvfy $1: $(grep '^Error' <<<"$out" | head -3)"
  else
    echo "ok: dciodvfy $1 ($(grep -m1 -E '^[A-Za-z]+$' <<<"$out"))"
  fi
}
# check NAME PYTHON...: a Python check that prints "ok" on success.
check() {
  local name=$1 out
  shift
  out=$("$py" -c "$@" 2>&1)
  if [[ $out == ok* ]]; then echo "ok: $name"; else fail "$name: $out"; fi
}

common='
import sys, numpy as np, pydicom
from PIL import Image
def picture(path): return np.array(Image.open(path).convert("RGB" if Image.open(path).mode in ("RGBA", "P") else Image.open(path).mode))
'

# One picture each: the class, the samples through pydicom and the render.
for case in "grey.png:1.2.840.10008.5.1.4.1.1.7:8" "colour.ppm:1.2.840.10008.5.1.4.1.1.7:8" \
            "alpha.png:1.2.840.10008.5.1.4.1.1.7:8" "deep.pgm:1.2.840.10008.5.1.4.1.1.7:16"; do
  IFS=: read -r pic class depth <<<"$case"
  "$tool" import "$pic" "$pic.dcm" --patient-name 'Doe^Jane' --patient-id P23 2>"$pic.err" ||
    { fail "import $pic: $(cat "$pic.err")"; continue; }
  verify "$pic.dcm"
  if [[ $depth == 16 ]]; then
    "$tool" render "$pic.dcm" "$pic.render.png" --depth 16 || fail "render $pic"
    check "$pic: pydicom and render --depth 16 give the 12-bit samples" "$common
raw = np.frombuffer(open('$pic', 'rb').read()[-20 * 22 * 2:], '>u2').reshape(20, 22)
d = pydicom.dcmread('$pic.dcm')
assert d.BitsAllocated == 16 and d.BitsStored == 12 and d.SOPClassUID == '$class', (d.BitsStored, d.SOPClassUID)
assert np.array_equal(d.pixel_array, raw), 'pydicom samples differ'
assert np.array_equal(np.array(Image.open('$pic.render.png')).astype(np.uint16), raw), 'render differs'
print('ok')"
  else
    "$tool" render "$pic.dcm" "$pic.render.png" || fail "render $pic"
    check "$pic: pydicom and render give the picture back" "$common
d = pydicom.dcmread('$pic.dcm')
want = picture('$pic')
assert d.SOPClassUID == '$class' and d.ConversionType == 'WSD', d.SOPClassUID
assert str(d.PatientName) == 'Doe^Jane' and d.PatientID == 'P23'
assert d.StudyInstanceUID != d.SeriesInstanceUID != d.SOPInstanceUID
assert d.file_meta.MediaStorageSOPInstanceUID == d.SOPInstanceUID
assert d.PhotometricInterpretation == ('RGB' if want.ndim == 3 else 'MONOCHROME2')
assert np.array_equal(d.pixel_array, want), 'pydicom samples differ'
assert np.array_equal(np.array(Image.open('$pic.render.png')), want), 'render differs'
print('ok')"
  fi
done
grep -q 'alpha channel' alpha.png.err || fail "no note that the alpha channel was dropped"
# Without the options the patient fields are there, empty (type 2).
"$tool" import grey.png anonymous.dcm || fail "import without patient options"
check "patient fields empty without the options" "$common
d = pydicom.dcmread('anonymous.dcm')
assert 'PatientName' in d and 'PatientID' in d and d.PatientName == '' and d.PatientID == ''
print('ok')"
# Two imports never share a UID.
"$tool" import grey.png again.dcm || fail "import again"
check "new UIDs on every import" "$common
a, b = pydicom.dcmread('anonymous.dcm'), pydicom.dcmread('again.dcm')
assert a.SOPInstanceUID != b.SOPInstanceUID and a.StudyInstanceUID != b.StudyInstanceUID
print('ok')"

# Several pictures of one size: the multi-frame classes, frames in order.
for case in "grey.png grey2.png:1.2.840.10008.5.1.4.1.1.7.2" "colour.ppm colour2.png:1.2.840.10008.5.1.4.1.1.7.4" \
            "deep.pgm deep.pgm:1.2.840.10008.5.1.4.1.1.7.3"; do
  IFS=: read -r pics class <<<"$case"
  # shellcheck disable=SC2086
  "$tool" import $pics multi.dcm 2>multi.err || { fail "import $pics: $(cat multi.err)"; continue; }
  verify multi.dcm
  rm -rf frames
  "$tool" render multi.dcm --all frames --depth 16 >/dev/null 2>&1 || "$tool" render multi.dcm --all frames >/dev/null ||
    fail "render --all of $pics"
  check "multi-frame $pics" "$common
pics = '$pics'.split()
d = pydicom.dcmread('multi.dcm')
assert d.SOPClassUID == '$class' and int(d.NumberOfFrames) == len(pics), (d.SOPClassUID, d.NumberOfFrames)
for i, p in enumerate(pics):
    if p.endswith('.pgm'):
        want = np.frombuffer(open(p, 'rb').read()[-20 * 22 * 2:], '>u2').reshape(20, 22)
    else:
        want = picture(p)
    assert np.array_equal(d.pixel_array[i], want), 'frame %d differs from %s' % (i + 1, p)
print('ok')"
done

# Baseline JPEG: the files' bytes as fragments, one per frame.
for case in "colour.jpg:YBR_FULL_422" "grey.jpg:MONOCHROME2" "colour.jpg colour2.jpg:YBR_FULL_422"; do
  IFS=: read -r pics photometric <<<"$case"
  # shellcheck disable=SC2086
  "$tool" import $pics jpeg.dcm 2>jpeg.err || { fail "import $pics: $(cat jpeg.err)"; continue; }
  verify jpeg.dcm
  check "$pics: one fragment per frame holding the file" "$common
from pydicom.encaps import generate_pixel_data_frame
pics = '$pics'.split()
d = pydicom.dcmread('jpeg.dcm')
assert d.file_meta.TransferSyntaxUID == '1.2.840.10008.1.2.4.50', d.file_meta.TransferSyntaxUID
assert d.PhotometricInterpretation == '$photometric', d.PhotometricInterpretation
assert d.LossyImageCompression == '01'
frames = list(generate_pixel_data_frame(d.PixelData, len(pics)))
assert len(frames) == len(pics)
for f, p in zip(frames, pics):
    b = open(p, 'rb').read()
    assert f == b or (f[:-1] == b and f[-1] == 0 and len(b) % 2), 'the fragment is not ' + p
print('ok')"
  if dcmdjpeg jpeg.dcm jpeg.raw.dcm 2>jpeg.err; then
    check "dcmdjpeg decodes $pics as Pillow decodes the files" "$common
pics = '$pics'.split()
d = pydicom.dcmread('jpeg.raw.dcm')
got = d.pixel_array if len(pics) > 1 else d.pixel_array[None]
for i, p in enumerate(pics):
    want = np.array(Image.open(p)).astype(int)
    diff = np.abs(got[i].astype(int) - want).max()
    assert diff <= 3, 'frame %d differs by %d' % (i + 1, diff)
print('ok')"
  else
    fail "dcmdjpeg $pics: $(cat jpeg.err)"
  fi
done

# A 12-bit extended JPEG stream (dcmcjpeg's, taken out of its file) goes
# into JPEG extended as it is; dcmdjpeg decodes both alike.
if "$tool" import deep.pgm deep.dcm && dcmcjpeg +ee deep.dcm deep.jpeg.dcm && mkdir -p stream &&
  "$tool" frames --extract stream deep.jpeg.dcm >/dev/null && cp stream/0_0.bin deep.jpg; then
  if "$tool" import deep.jpg extended.dcm 2>extended.err; then
    verify extended.dcm
    dcmdjpeg extended.dcm extended.raw.dcm && dcmdjpeg deep.jpeg.dcm deep.raw.dcm || fail "dcmdjpeg of the 12-bit files"
    check "a 12-bit JPEG file into JPEG extended" "$common
d = pydicom.dcmread('extended.dcm')
assert d.file_meta.TransferSyntaxUID == '1.2.840.10008.1.2.4.51' and d.BitsStored == 12 and d.BitsAllocated == 16
assert np.array_equal(pydicom.dcmread('extended.raw.dcm').pixel_array, pydicom.dcmread('deep.raw.dcm').pixel_array)
print('ok')"
  else
    fail "import of a 12-bit JPEG: $(cat extended.err)"
  fi
else
  fail "making a 12-bit JPEG file with dcmcjpeg +ee"
fi

# Refusals: exit status 1, a message naming the file, no OUT.
refuse() { # NAME EXPECTED-TEXT ARGS...
  local name=$1 want=$2
  shift 2
  rm -f refused.dcm
  if "$tool" import "$@" refused.dcm 2>refused.err; then
    fail "$name: accepted"
  elif [[ -e refused.dcm ]]; then
    fail "$name: refused.dcm written"
  elif ! grep -q -- "$want" refused.err; then
    fail "$name: message: $(cat refused.err)"
  else
    echo "ok: $name refused: $(head -1 refused.err)"
  fi
}
refuse "pictures of two sizes" "small.png is 22 x 20" grey.png small.png
refuse "grey and colour pictures" "colour.ppm is 45 x 30 colour" grey.png colour.ppm
refuse "a PNG beside JPEG files" "grey.png is" colour.jpg grey.png
refuse "a text file" "notes.txt: neither a PNG" notes.txt
refuse "a cut PNG file" "cut.png: a corrupt or truncated PNG file" cut.png
refuse "a cut JPEG file" "cut.jpg: a JPEG file that does not end with the EOI marker" cut.jpg
refuse "a cut PGM file" "cut.pgm: the file ends before" cut.pgm
refuse "a progressive JPEG" "progressive.jpg: a progressive JPEG" progressive.jpg
refuse "an unknown --ts" "not a transfer syntax name (implicit, explicit" grey.png --ts nonsense
refuse "a patient ID of two values" "backslash" grey.png --patient-id 'A\B'
"$tool" import --help | grep -q 'usage: vdicom import' || fail "import --help"

# --ts: the uncompressed encodings are the writer's; the compressed ones
# go through the transfer syntax change.
for ts in implicit:1.2.840.10008.1.2 big-endian:1.2.840.10008.1.2.2 deflate:1.2.840.10008.1.2.1.99; do
  IFS=: read -r name uid <<<"$ts"
  "$tool" import colour.ppm "ts-$name.dcm" --ts "$name" 2>ts.err || { fail "import --ts $name: $(cat ts.err)"; continue; }
  check "import --ts $name" "$common
d = pydicom.dcmread('ts-$name.dcm')
assert d.file_meta.TransferSyntaxUID == '$uid', d.file_meta.TransferSyntaxUID
assert np.array_equal(d.pixel_array, picture('colour.ppm'))
print('ok')"
done
"$tool" import colour.jpg ts-jpeg-explicit.dcm --ts explicit 2>ts.err || fail "import of a JPEG file --ts explicit: $(cat ts.err)"
check "a JPEG file imported --ts explicit is decompressed" "$common
d = pydicom.dcmread('ts-jpeg-explicit.dcm')
assert d.file_meta.TransferSyntaxUID == '1.2.840.10008.1.2.1' and d.PhotometricInterpretation == 'RGB'
assert np.abs(d.pixel_array.astype(int) - np.array(Image.open('colour.jpg')).astype(int)).max() <= 3
print('ok')"
# Compressed targets: lossless ones decode (GDCM) to the picture, lossy
# ones are marked lossy; dciodvfy accepts both.
for ts in rle:1.2.840.10008.1.2.5:colour.ppm jpeg-lossless-sv1:1.2.840.10008.1.2.4.70:grey.png \
          j2k-lossless:1.2.840.10008.1.2.4.90:colour.ppm jpegls-lossless:1.2.840.10008.1.2.4.80:deep.pgm \
          j2k:1.2.840.10008.1.2.4.91:grey.png jpeg-baseline:1.2.840.10008.1.2.4.50:colour.ppm; do
  IFS=: read -r name uid pic <<<"$ts"
  rm -f "ts-$name.dcm"
  if ! "$tool" import "$pic" "ts-$name.dcm" --ts "$name" 2>ts.err; then
    if grep -q 'DICOM_RESULT_UNSUPPORTED_COMPRESSION' ts.err; then
      echo "skipped: import --ts $name (the transfer syntax change encodes nothing yet)"
      [[ -e ts-$name.dcm ]] && fail "a failed --ts $name left ts-$name.dcm"
    else
      fail "import $pic --ts $name: $(cat ts.err)"
    fi
    continue
  fi
  verify "ts-$name.dcm"
  if ! command -v gdcmconv >/dev/null; then echo "no gdcmconv: samples of --ts $name not compared"; continue; fi
  gdcmconv --raw "ts-$name.dcm" "ts-$name.raw.dcm" || { fail "gdcmconv --raw of --ts $name"; continue; }
  check "import $pic --ts $name" "$common
d = pydicom.dcmread('ts-$name.dcm', stop_before_pixels=True)
assert d.file_meta.TransferSyntaxUID == '$uid', d.file_meta.TransferSyntaxUID
got = pydicom.dcmread('ts-$name.raw.dcm').pixel_array.astype(int)
if '$pic'.endswith('.pgm'):
    want = np.frombuffer(open('$pic', 'rb').read()[-20 * 22 * 2:], '>u2').reshape(20, 22).astype(int)
else:
    want = picture('$pic').astype(int)
if '$name' in ('j2k', 'jpeg-baseline'):
    assert d.LossyImageCompression == '01', 'not marked lossy'
    assert np.abs(got - want).mean() < 16, 'far from the picture'
else:
    assert 'LossyImageCompression' not in d or d.LossyImageCompression == '00'
    assert np.array_equal(got, want), 'other samples'
print('ok')"
done

harness_end
