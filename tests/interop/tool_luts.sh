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
checked=0
while IFS= read -r -d '' f; do
  /usr/bin/python3 - "$f" >"$tmp/expected" 2>/dev/null <<'PY' || continue
import sys, pydicom
ds = pydicom.dcmread(sys.argv[1])
def values(v):
    return list(v) if isinstance(v, pydicom.multival.MultiValue) else [v]
if 'RescaleIntercept' in ds:
    slope = float(ds.RescaleSlope) if 'RescaleSlope' in ds else 1.0
    kind = ', type ' + ds.RescaleType if ds.get('RescaleType') else ''
    print('modality:        rescale intercept %.10g, slope %.10g%s' % (float(ds.RescaleIntercept), slope, kind))
if 'WindowCenter' in ds:
    c, w = values(ds.WindowCenter), values(ds.WindowWidth)
    e = values(ds.get('WindowCenterWidthExplanation', []) or [])
    print('windows:         %d' % len(c))
    for i, (a, b) in enumerate(zip(c, w)):
        text = ', ' + e[i] if i < len(e) and e[i] else ''
        print('  window %d:      centre %.10g, width %.10g%s' % (i + 1, float(a), float(b), text))
PY
  "$tool" info "$f" 2>/dev/null | grep -E '^(modality|windows):|^  window [0-9]+:' >"$tmp/ours"
  checked=$((checked + 1))
  if ! diff -u "$tmp/expected" "$tmp/ours" >"$tmp/diff"; then
    echo "FAIL $f"; cat "$tmp/diff"; fail=1
  fi
done < <(find "$data/test_files" "$data/palettes" -type f \( -name '*.dcm' -o -path '*dicomdirtests*' \) ! -name DICOMDIR -print0 | sort -z)
echo "checked $checked files"
[[ $checked -gt 20 ]] || { echo "FAIL too few files read"; fail=1; }
exit $fail
