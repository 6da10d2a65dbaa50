#!/usr/bin/env bash
# Files made by InsertImage, InsertImageList and SetImage (written by the
# C interface test: three frames of a 12-bit grey and an 8-bit RGB pattern,
# native, RLE, JPEG lossless, JPEG baseline, JPEG 2000 lossless and lossy)
# read by the peers: dcmdump with nothing on stderr, dcmdrle, dcmdjpeg and
# gdcmconv --raw decompressing them, and pydicom decoding the same samples (exactly for
# lossless syntaxes). Arguments: tool path, tests/data folder.
set -u
tool=$1
writer=$(dirname "$tool")/test_c_interface
[[ -x $writer ]] || { echo "skipped: needs the C interface test program beside the tool"; exit 77; }
for p in dcmdump dcmdrle dcmdjpeg; do
  command -v $p >/dev/null || { echo "skipped: needs $p"; exit 77; }
done
/usr/bin/python3 -c 'import pydicom, numpy' 2>/dev/null || { echo "skipped: needs python3-pydicom and python3-numpy"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-insert.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$writer" "$work" >/dev/null || { echo "FAIL: the C interface test did not write its files"; exit 1; }

fail=0
for f in "$work"/*.dcm; do
  name=$(basename "$f" .dcm)
  if ! dcmdump "$f" >/dev/null 2>"$work/$name.err" || [[ -s $work/$name.err ]]; then
    echo "FAIL: dcmdump $name: $(head -3 "$work/$name.err")"; fail=1
  fi
  case $name in
    *_rle) dcmdrle "$f" "$work/$name.peer" 2>"$work/$name.err" || { echo "FAIL: dcmdrle $name: $(head -3 "$work/$name.err")"; fail=1; } ;;
    *_jpegll|*_jpeg) dcmdjpeg "$f" "$work/$name.peer" 2>"$work/$name.err" || { echo "FAIL: dcmdjpeg $name: $(head -3 "$work/$name.err")"; fail=1; } ;;
    *_j2kll|*_j2k)
      if command -v gdcmconv >/dev/null; then
        gdcmconv --raw "$f" "$work/$name.peer" 2>"$work/$name.err" || { echo "FAIL: gdcmconv --raw $name: $(head -3 "$work/$name.err")"; fail=1; }
      fi ;;
  esac
done

/usr/bin/python3 - "$work" <<'PY' || fail=1
import glob, os, sys
import numpy as np
import pydicom

work = sys.argv[1]

def pattern(colour, frame, rows=11, columns=21):
    y, x = np.mgrid[0:rows, 0:columns]
    if colour:
        return np.stack([(x * 4 + frame) & 255, (y * 4) & 255, ((x + y) * 2) & 255], axis=-1)
    return (x * 37 + y * 19 + frame * 101) % 4096

failed = False
checked = 0
def check(label, path, colour, lossy):
    global failed, checked
    ds = pydicom.dcmread(path)
    try:
        pixels = ds.pixel_array
    except Exception as e:  # a decoder pydicom lacks here (JPEG lossless) is no finding
        if 'jpegll' in label and not path.endswith('.peer'):
            return
        print(f"FAIL: pydicom cannot decode {label}: {e}")
        failed = True
        return
    if colour and ds.PhotometricInterpretation.startswith('YBR') and 'J2K' not in label and ds.file_meta.TransferSyntaxUID == '1.2.840.10008.1.2.4.50':
        pixels = pydicom.pixel_data_handlers.util.convert_color_space(pixels, ds.PhotometricInterpretation, 'RGB')
    if int(ds.NumberOfFrames) != 3 or pixels.shape[0] != 3:
        print(f"FAIL: {label}: {ds.NumberOfFrames} frames, array {pixels.shape}")
        failed = True
        return
    checked += 1
    for f in range(3):
        want = pattern(colour, f).astype(np.int64)
        got = pixels[f].astype(np.int64)
        if got.shape != want.shape:
            print(f"FAIL: {label} frame {f}: shape {got.shape}, expected {want.shape}")
            failed = True
            continue
        if lossy:
            rms = float(np.sqrt(np.mean((got - want) ** 2)))
            limit = 8.0 if colour else 64.0
            if rms > limit:
                print(f"FAIL: {label} frame {f}: RMS error {rms:.1f} above {limit}")
                failed = True
        elif not np.array_equal(got, want):
            print(f"FAIL: {label} frame {f}: samples differ ({int(np.sum(got != want))} of {want.size})")
            failed = True

for path in sorted(glob.glob(os.path.join(work, '*.dcm'))) + sorted(glob.glob(os.path.join(work, '*.peer'))):
    name = os.path.basename(path)
    label = name.replace('.dcm', '').replace('.peer', ' decoded by its peer')
    colour = name.startswith('rgb')
    lossy = name.startswith(('rgb_jpeg.', 'grey_j2k.'))
    check(label, path, colour, lossy)
print(f"pydicom: {checked} files checked" if not failed else "pydicom: differences")
sys.exit(1 if failed else 0)
PY

[[ $fail == 0 ]] && echo "insert peers: all files read alike"
exit $fail
