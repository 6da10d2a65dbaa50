#!/usr/bin/env bash
# Names the tool gives: keywords as dcmdump shows them, private elements only
# by the creator of their block, keywords and class spellings taken back.
# Arguments: the vdicom tool, tests/data.
set -u
tool=$1
corpus=/usr/lib/python3/dist-packages/pydicom/data/test_files
command -v dcmdump >/dev/null && [ -d "$corpus" ] || { echo "skipped: dcmdump or pydicom's files missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}

# "(gggg,eeee) keyword" of the standard elements in dcmdump's layout; dcmtk
# writes retired keywords as RETIRED_Keyword and lists the delimitation items
# and padding the tool leaves out.
keywords() { grep -E '^\([0-9a-f]{4},[0-9a-f]{4}\)' | awk '{print $1, $NF}' | sort -u; }
for f in CT_small.dcm MR_small.dcm rtplan.dcm rtdose.dcm waveform_ecg.dcm test-SR.dcm; do
  "$tool" dump "$corpus/$f" | keywords >"$work/ours"
  dcmdump -q "$corpus/$f" | keywords | grep -vE ' (PrivateTag|Unknown.*|GenericGroupLength|FileMetaInformationGroupLength)$' \
    | grep -E '^\([0-9a-f]{3}[02468ace],' | grep -vE ',0000\)| RETIRED_|^\(fff[ce],' >"$work/theirs"
  check "$f: every keyword dcmdump shows, ours too" bash -c "comm -13 '$work/ours' '$work/theirs' | { ! grep .; }"
done

# CT_small holds GE blocks (GEMS_IDEN_01, GEMS_ACQU_01, ...): no Siemens or
# SPI row may name their elements, and the creators are Private Creator.
"$tool" dump "$corpus/CT_small.dcm" >"$work/ct"
check "GE blocks get no other maker's names" bash -c "! grep -E 'SIEMENS|SPI Release|PAPYRUS' '$work/ct'"
check "creator elements are PrivateCreator, as dcmdump names them" \
  bash -c "[ \"\$(grep -cE '^\((0009|0019|0021|0043),00[1-9a-f][0-9a-f]\) .*PrivateCreator$' '$work/ct')\" = \"\$(dcmdump -q '$corpus/CT_small.dcm' | grep -cE '^\((0009|0019|0021|0043),00[1-9a-f][0-9a-f]\) .*PrivateCreator$')\" ]"
check "get names a creator element Private Creator" \
  bash -c "'$tool' get '$corpus/CT_small.dcm' 0019,0010 | grep -qx '(0019,0010) Private Creator = GEMS_ACQU_01'"
check "--names shows the descriptive names" \
  bash -c "'$tool' dump --names '$corpus/CT_small.dcm' | grep -q \"^(0010,0010) PN .*Patient's Name\$\""

check "dict tag takes a keyword" bash -c "'$tool' dict tag PatientName | grep -q \"^(0010,0010)  PN  1      Patient's Name  PatientName\$\""
check "dict tag takes a keyword in any case" bash -c "'$tool' dict tag studyinstanceuid | grep -q '^(0020,000D)'"
check "dict tag finds keywords by part" bash -c "'$tool' dict tag SOPInstance | grep -q '(0008,0018)'"
for spelling in CTImage "CT Image" ctimagestorage CTImageStorage 1 1.2.840.10008.5.1.4.1.1.2 "Computed Tomography Image Storage"; do
  check "dict iod '$spelling' is the CT class" bash -c "'$tool' dict iod '$spelling' | head -1 | grep -q '^class 1 Computed Tomography Image Storage'"
done
check "dict iod of no class fails" bash -c "! '$tool' dict iod NoSuchImage 2>/dev/null"
check "new CTImage writes a CT file" bash -c "'$tool' new CTImage '$work/ct.dcm' && dcmdump -q '$work/ct.dcm' | grep -q '(0008,0016) UI =CTImageStorage'"
check "new MRImage writes an MR file" bash -c "'$tool' new MRImage '$work/mr.dcm' && dcmdump -q '$work/mr.dcm' | grep -q '(0008,0016) UI =MRImageStorage'"
exit $fail
