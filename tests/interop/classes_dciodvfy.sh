#!/usr/bin/env bash
# vdicom check against dicom3tools' dciodvfy: pydicom's CT and MR files with
# type 1 and type 2 attributes removed by dcmtk's dcmodify. Every top-level
# attribute that dciodvfy reports missing (type 1, 1C, 2) must be reported by
# vdicom check and the reverse. Known edition differences are listed below.
set -u
tool=$1
files=/usr/lib/python3/dist-packages/pydicom/data/test_files
for need in dciodvfy dcmodify /usr/bin/python3; do
  command -v "$need" >/dev/null || { echo "$need missing"; exit 77; }
done
[ -f "$files/CT_small.dcm" ] || { echo "pydicom test files missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
for name in CT_small MR_small; do
  cp "$files/$name.dcm" "$work/$name.dcm"
  dcmodify -nb -ea "(0010,0010)" -ea "(0020,000D)" -ea "(0008,0060)" -ea "(0028,0010)" \
           -ea "(0020,0010)" -ea "(0018,0050)" -ea "(0008,0020)" "$work/$name.dcm" >/dev/null 2>&1
  # dciodvfy names attributes by keyword; pydicom maps them to tags.
  dciodvfy "$work/$name.dcm" 2>&1 | sed -nE 's/^Error - Missing attribute Type [12]C? [A-Za-z]+ Element=<([A-Za-z0-9]+)>.*/\1/p' |
    /usr/bin/python3 -c '
import sys
from pydicom.datadict import tag_for_keyword
for k in sys.stdin.read().split():
    t = tag_for_keyword(k)
    print("%04X,%04X" % (t >> 16, t & 0xFFFF) if t is not None else k)' | sort -u >"$work/theirs"
  "$tool" check "$work/$name.dcm" | sed -nE 's/^\(([0-9A-F]{4},[0-9A-F]{4})\) .*: type [12] attribute missing.*/\1/p' |
    sort -u >"$work/ours"
  if diff "$work/theirs" "$work/ours" >"$work/diff"; then
    echo "ok   $name: $(wc -l <"$work/ours") missing attributes, both agree"
  else
    echo "FAIL $name: dciodvfy (<) and vdicom check (>) differ"; cat "$work/diff"; fail=1
  fi
  [ "$(wc -l <"$work/ours")" -ge 7 ] || { echo "FAIL $name: fewer findings than removals"; fail=1; }
done
exit $fail
