#!/usr/bin/env bash
# Editing: set on several files carrying SOP class and instance edits into
# the meta group (as dcmodify does), new with a complete meta group
# (dciodvfy finds nothing missing there), and anonymize checked against the
# Basic Application Level Confidentiality Profile (PS3.15 E.1-1) with
# pydicom: no identifying attribute left, no private element, UIDs replaced
# and consistent across the files of one study, the set marked.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_need_corpus
harness_need dcmodify dcmdump dciodvfy
harness_begin tool_edit

cp "$corpus/CT_small.dcm" "$work/a.dcm"
cp "$corpus/MR_small.dcm" "$work/b.dcm"
cp "$corpus/MR_small.dcm" "$work/theirs.dcm"
"$tool" set "$work/a.dcm" "$work/b.dcm" SOPInstanceUID=1.2.3.4 PatientName=Edited || fail "set on two files"
dcmodify -nb -m SOPInstanceUID=1.2.3.4 "$work/theirs.dcm" >/dev/null 2>&1
for f in a b theirs; do
  out=$(dcmdump "$work/$f.dcm")
  grep -q '(0002,0003) UI \[1.2.3.4\]' <<<"$out" || fail "$f: (0002,0003) did not follow (0008,0018)"
done
out=$(dcmdump "$work/b.dcm")
grep -q '(0010,0010) PN \[Edited\]' <<<"$out" || fail "b: the second file was not edited"
out=$("$tool" set "$work/a.dcm" "$work/b.dcm" PatientName=X -o "$work/c.dcm" 2>&1)
[[ $? -eq 2 ]] || fail "-o with two inputs: $out"

# The file's encoding choices survive an edit, as with dcmodify: sequences
# of defined length (CT_small), group lengths (ExplVR_BigEnd).
for f in CT_small ExplVR_BigEnd; do
  cp "$corpus/$f.dcm" "$work/ours-$f.dcm"
  cp "$corpus/$f.dcm" "$work/theirs-$f.dcm"
  "$tool" set "$work/ours-$f.dcm" PatientName=Z || fail "$f: set"
  dcmodify -nb -m PatientName=Z "$work/theirs-$f.dcm" >/dev/null 2>&1
  shape() { dcmdump "$1" | grep -E '^\([0-9a-f]{3}[^2],0000\)|length' | awk '{print $1, $2, $5, $NF}'; }
  [[ $(shape "$work/ours-$f.dcm") == "$(shape "$work/theirs-$f.dcm")" ]] ||
    fail "$f: lengths differ from dcmodify's: $(diff <(shape "$work/ours-$f.dcm") <(shape "$work/theirs-$f.dcm"))"
done

# set keeps CT_small's trailing padding byte for byte, and group lengths
# (at every level in dcmconv +g's output) only at the top level, each with
# the length its group has after the edit (PS3.5 7.2: none inside items).
cp "$corpus/CT_small.dcm" "$work/padded.dcm"
"$tool" set "$work/padded.dcm" PatientName=Padded || fail "set on CT_small"
[[ $(dcmdump +L "$work/padded.dcm" | grep '^(fffc,fffc)') == "$(dcmdump +L "$corpus/CT_small.dcm" | grep '^(fffc,fffc)')" ]] ||
  fail "set lost or changed the trailing padding"
dcmconv +g "$corpus/rtplan.dcm" "$work/rt-lengths.dcm" || fail "dcmconv +g"
"$tool" set "$work/rt-lengths.dcm" PatientName=Much^Longer^Than^Before -o "$work/rt-set.dcm" || fail "set on rtplan"
[[ $(dcmdump "$work/rt-set.dcm" | grep -cE '^ +\(....,0000\)') -eq 0 ]] || fail "set wrote group lengths inside items"
"$py" - "$work/rt-set.dcm" <<'PY' || fail "set wrote wrong group lengths"
# Checks every top-level group length of an explicit VR little endian Part
# 10 file against the bytes of its group as they lie in the file. The file
# has a group length before every top-level group and none inside items:
# the next group's length element ends a group (pydicom's generator also
# yields the content of sequences of undefined length).
import sys
from pydicom.filereader import data_element_generator
LONG = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"}
f = open(sys.argv[1], "rb")
end = f.seek(0, 2)
f.seek(132)
elements = list(data_element_generator(f, False, True))
starts = [e.value_tell - (12 if e.VR in LONG else 8) for e in elements]
bad = count = 0
for i, e in enumerate(elements):
    if e.tag.element != 0:
        continue
    count += 1
    j = i + 1
    while j < len(elements) and not (elements[j].tag.element == 0 and elements[j].tag.group > e.tag.group):
        j += 1
    stop = starts[j] if j < len(elements) else end
    value = int.from_bytes(e.value, "little")
    if value != stop - (e.value_tell + 4):
        print(f"{e.tag}: {value}, the group holds {stop - (e.value_tell + 4)} bytes")
        bad += 1
print(count, "group lengths,", bad, "wrong")
sys.exit(1 if bad or count < 2 else 0)
PY

"$tool" new CTImage "$work/new.dcm" || fail "new CTImage"
out=$(dciodvfy "$work/new.dcm" 2>&1)
grep -iE 'Error.*(MediaStorage|FileMetaInformationVersion|ImplementationClassUID)' <<<"$out" && fail "new: dciodvfy finds the meta group incomplete"
meta=$(dcmdump "$work/new.dcm")
for tag in 0002,0001 0002,0002 0002,0003 0002,0010 0002,0012; do
  grep -q "^($tag)" <<<"$meta" || fail "new: no ($tag)"
done

# Two instances of one study, and another study.
mkdir -p "$work/in" "$work/out"
cp "$corpus/MR_small.dcm" "$work/in/one.dcm"
"$tool" set "$corpus/MR_small.dcm" SOPInstanceUID=1.2.826.0.1.3680043.2.1143.99 -o "$work/in/two.dcm" >/dev/null
cp "$corpus/CT_small.dcm" "$work/in/ct.dcm"
out=$("$tool" anonymize "$work/in/one.dcm" "$work/in/two.dcm" "$work/in/ct.dcm" --keep StudyDescription \
  --patient-name "ANON^A" --patient-id P1 -o "$work/out")
[[ $? -eq 0 ]] || fail "anonymize: $out"
[[ $(grep -c ' removed' <<<"$out") -eq 3 ]] || fail "anonymize does not say what it did: $out"
"$py" - "$work/in" "$work/out" <<'PY' || fail "anonymized files break the profile"
import sys
import pydicom
src, dst = sys.argv[1], sys.argv[2]
REMOVED = ["InstitutionName", "InstitutionAddress", "ReferringPhysicianAddress", "StationName", "SeriesDescription",
           "OperatorsName", "PerformingPhysicianName", "OtherPatientIDs", "OtherPatientIDsSequence", "PatientAge",
           "PatientSize", "PatientWeight", "PatientAddress", "DeviceSerialNumber", "ProtocolName", "ImageComments",
           "PatientBirthTime", "IssuerOfPatientID", "PatientComments", "AcquisitionDate", "AcquisitionTime"]
EMPTIED = ["StudyDate", "StudyTime", "AccessionNumber", "ReferringPhysicianName", "PatientBirthDate", "PatientSex",
           "StudyID"]
UIDS = ["SOPInstanceUID", "StudyInstanceUID", "SeriesInstanceUID", "FrameOfReferenceUID"]
out = {n: pydicom.dcmread(f"{dst}/{n}.dcm") for n in ("one", "two", "ct")}
orig = {n: pydicom.dcmread(f"{src}/{n}.dcm") for n in ("one", "two", "ct")}
problems = []
for n, d in out.items():
    for k in REMOVED:
        if k in d:
            problems.append(f"{n}: {k} left")
    for k in EMPTIED:
        if k in d and d.data_element(k).value not in (None, "", b""):
            problems.append(f"{n}: {k} not empty: {d.data_element(k).value!r}")
    for k in UIDS:
        if k in orig[n] and (k not in d or d.data_element(k).value == orig[n].data_element(k).value):
            problems.append(f"{n}: {k} not replaced")
    if any(e.tag.is_private for e in d.iterall()):
        problems.append(f"{n}: private elements left")
    if str(d.PatientName) != "ANON^A" or d.PatientID != "P1":
        problems.append(f"{n}: patient {d.PatientName} {d.PatientID}")
    if d.PatientIdentityRemoved != "YES" or "DeidentificationMethod" not in d:
        problems.append(f"{n}: not marked")
    if d.DeidentificationMethodCodeSequence[0].CodeValue != "113100":
        problems.append(f"{n}: no CID 7050 code")
    if d.file_meta.MediaStorageSOPInstanceUID != d.SOPInstanceUID:
        problems.append(f"{n}: meta instance stale")
    if "StudyDescription" in orig[n] and d.get("StudyDescription") != orig[n].StudyDescription:
        problems.append(f"{n}: --keep StudyDescription not kept")
# One study stays one study, two instances stay two.
if out["one"].StudyInstanceUID != out["two"].StudyInstanceUID:
    problems.append("the study UID differs between files of one study")
if out["one"].SOPInstanceUID == out["two"].SOPInstanceUID:
    problems.append("two instances share one UID")
if out["one"].StudyInstanceUID == out["ct"].StudyInstanceUID:
    problems.append("two studies share one UID")
print("\n".join(problems))
sys.exit(1 if problems else 0)
PY
out=$(dciodvfy "$work/out/one.dcm" 2>&1)
grep '^Error' <<<"$out" && fail "dciodvfy: the anonymized MR file has errors"
cp "$corpus/MR_small.dcm" "$work/inplace.dcm"
"$tool" anonymize -q --in-place "$work/inplace.dcm" >"$work/q.out" || fail "--in-place"
[[ -s $work/q.out ]] && fail "-q still talks"
"$py" -c 'import sys, pydicom; sys.exit(0 if pydicom.dcmread(sys.argv[1]).PatientIdentityRemoved == "YES" else 1)' "$work/inplace.dcm" ||
  fail "--in-place did not anonymize"
out=$("$tool" anonymize "$work/inplace.dcm" 2>&1)
[[ $? -eq 2 ]] || fail "no -o and no --in-place: $out"
harness_end
