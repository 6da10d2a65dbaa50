#!/usr/bin/env bash
# vdicom get against dcmdump's values on pydicom's CT, and vdicom check's
# exit status and finding lines. Skipped (77) without dcmdump.
set -u
tool=$1
files=/usr/lib/python3/dist-packages/pydicom/data/test_files
ct=$files/CT_small.dcm
[ -f "$ct" ] || { echo "pydicom test files missing"; exit 77; }
command -v dcmdump >/dev/null || { echo "skipped: no dcmdump (dcmtk) for the cross-check"; exit 77; }
fail=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}
out=$("$tool" get "$ct" PatientName "(0008,0020)" 0028,0030 "Patient's Name" 00280010 StudyTime) || fail=1
check "names, (gggg,eeee), gggg,eeee and ggggeeee" [ "$(wc -l <<<"$out")" -eq 6 ]
check "PN as stored" grep -q '^(0010,0010) Patient'"'"'s Name = CompressedSamples^CT1$' <<<"$out"
check "DA as stored" grep -q '^(0008,0020) Study Date = 20040119$' <<<"$out"
check "DS values joined" grep -q '^(0028,0030) Pixel Spacing = 0.661468\\0.661468$' <<<"$out"
check "TM as stored" grep -q '^(0008,0030) Study Time = 072730$' <<<"$out"
check "--display: DA as month/day/year" bash -c "'$tool' get --display '$ct' StudyDate | grep -qx '(0008,0020) Study Date = 01/19/2004'"
rows=$(dcmdump +P 0028,0010 "$ct" | sed -E 's/^\(0028,0010\) US ([0-9]+).*/\1/')
check "dcmdump gives the rows" grep -qE '^[0-9]+$' <<<"$rows"
check "US agrees with dcmdump" grep -q "^(0028,0010) Rows = $rows\$" <<<"$out"
check "missing tag exits 1" bash -c "! '$tool' get '$ct' 0018,9999 2>/dev/null"
check "unknown name exits 2" bash -c "'$tool' get '$ct' NoSuchAttributeName 2>/dev/null; [ \$? -eq 2 ]"
"$tool" check "$ct" >/tmp/vdicom-check.$$; status=$?
# dciodvfy calls CT_small clean: private elements are no findings, and
# Issuer of Patient ID is type 3 in the Other Patient IDs Sequence now.
check "check passes CT_small" [ $status -eq 0 ]
check "private tags are no findings" bash -c "! grep -q '(0043,1042)' /tmp/vdicom-check.$$"
rm -f /tmp/vdicom-check.$$
exit $fail
