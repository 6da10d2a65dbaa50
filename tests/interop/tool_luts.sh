#!/usr/bin/env bash
# The windows and the modality transformation that `vdicom info` lists for
# every file of pydicom's test corpus and palettes, against pydicom's
# reading of the same attributes. Arguments: tool path, tests/data folder.
set -u
tool=$1
data=/usr/lib/python3/dist-packages/pydicom/data
if [[ ! -x /usr/bin/python3 || ! -d $data/test_files ]] || ! /usr/bin/python3 -c 'import pydicom' 2>/dev/null; then
  echo "skipped: needs Debian's python3-pydicom and its test files"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
mapfile -d '' -t files < <(find "$data/test_files" "$data/palettes" -type f \( -name '*.dcm' -o -path '*dicomdirtests*' \) ! -name DICOMDIR -print0 | sort -z)
# One pydicom run writes what `vdicom info` should list for every file it
# reads, into a file per input.
/usr/bin/python3 -W ignore - "$tmp" "${files[@]}" <<'PY'
import os, sys, pydicom
def values(v):
    return list(v) if isinstance(v, pydicom.multival.MultiValue) else [v]
for n, path in enumerate(sys.argv[2:]):
    try:
        ds = pydicom.dcmread(path)
        lines = []
        if 'RescaleIntercept' in ds:
            slope = float(ds.RescaleSlope) if 'RescaleSlope' in ds else 1.0
            kind = ', type ' + ds.RescaleType if ds.get('RescaleType') else ''
            lines.append('modality:        rescale intercept %.10g, slope %.10g%s' % (float(ds.RescaleIntercept), slope, kind))
        if 'WindowCenter' in ds:
            c, w = values(ds.WindowCenter), values(ds.WindowWidth)
            e = values(ds.get('WindowCenterWidthExplanation', []) or [])
            lines.append('windows:         %d' % len(c))
            for i, (a, b) in enumerate(zip(c, w)):
                text = ', ' + e[i] if i < len(e) and e[i] else ''
                lines.append('  window %d:      centre %.10g, width %.10g%s' % (i + 1, float(a), float(b), text))
    except Exception:
        continue
    with open(os.path.join(sys.argv[1], 'expected.%d' % n), 'w') as out:
        out.write(''.join(l + '\n' for l in lines))
PY
checked=0
for n in "${!files[@]}"; do
  [[ -e $tmp/expected.$n ]] || continue
  f=${files[$n]}
  "$tool" info "$f" 2>/dev/null | grep -E '^(modality|windows):|^  window [0-9]+:' >"$tmp/ours"
  checked=$((checked + 1))
  if ! diff -u "$tmp/expected.$n" "$tmp/ours" >"$tmp/diff"; then
    echo "FAIL $f"; cat "$tmp/diff"; fail=1
  fi
done
# LUT sequences and overlays, written by pydicom.
/usr/bin/python3 - "$tmp/lo.dcm" <<'PY'
import sys, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
ds = Dataset()
ds.file_meta = FileMetaDataset()
ds.file_meta.TransferSyntaxUID = pydicom.uid.ExplicitVRLittleEndian
ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = '1.2.3.4'
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.Rows, ds.Columns, ds.BitsStored, ds.PixelRepresentation = 3, 10, 12, 0
m = Dataset(); m.LUTDescriptor = [4, 0, 16]; m.add_new((0x28, 0x3006), 'OW', bytes(8)); m.ModalityLUTType = 'OD'
ds.ModalityLUTSequence = [m]
v = Dataset(); v.LUTDescriptor = [6, 2, 8]; v.add_new((0x28, 0x3006), 'OW', bytes(6)); v.LUTExplanation = 'CURVE'
ds.VOILUTSequence = [v]
for tag, vr, value in [(0x10, 'US', 3), (0x11, 'US', 10), (0x40, 'CS', 'R'), (0x50, 'SS', [4, 7]), (0x100, 'US', 1),
                       (0x102, 'US', 0), (0x15, 'IS', 2), (0x51, 'US', 2), (0x22, 'LO', 'marks'),
                       (0x3000, 'OW', bytes(8))]:
    ds.add_new((0x6004, tag), vr, value)
ds.add_new((0x6006, 0x1001), 'CS', 'LAYER')
ds.save_as(sys.argv[1], write_like_original=False)
PY
"$tool" info "$tmp/lo.dcm" >"$tmp/lo.txt"
for line in 'modality:        Modality LUT, 4 entries from 0, 16 bits, type OD' \
            '  VOI LUT 1:     6 entries from 2, 8 bits, CURVE' 'overlays:        2' \
            '  overlay 6004:  3 x 10, origin 4\7, frames 2 from image frame 2, type R, marks' \
            '  overlay 6006:  activation layer LAYER only'; do
  grep -qxF -- "$line" "$tmp/lo.txt" || { echo "FAIL no line: $line"; cat "$tmp/lo.txt"; fail=1; }
done
echo "checked $checked files"
[[ $checked -gt 20 ]] || { echo "FAIL too few files read"; fail=1; }
exit $fail
