#!/usr/bin/env bash
# `vdicom check` as a gate, beside dicom3tools' dciodvfy: a table of edited
# files (missing types, bad values, enumerated values, conditional types,
# meta mismatch) where both report the
# error, pydicom's corpus where every file dciodvfy calls clean is clean for
# us too and every dciodvfy error of a kind we check is ours as well, and
# the exit statuses (1 on errors only, 2 for a file that cannot be read).
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_need dciodvfy dcmodify
harness_need_corpus
harness_begin check_dciodvfy

ours_names() {  # FILE TAG: an error of ours names the tag
  local out
  out=$("$tool" check "$1")
  grep '^error:' <<<"$out" | grep -qF "$2"
}

# name | dcmodify arguments | tag we must name | dciodvfy pattern
while IFS='|' read -r name args tag pattern; do
  [[ -z $name || $name == \#* ]] && continue
  f="$work/$name.dcm"
  cp "$corpus/MR_small.dcm" "$f"
  # shellcheck disable=SC2086
  eval dcmodify -nb $args "'$f'" >/dev/null 2>&1 || { fail "$name: dcmodify $args"; continue; }
  theirs=$(dciodvfy "$f" 2>&1)
  grep '^Error' <<<"$theirs" | grep -qF -- "$pattern" || fail "$name: dciodvfy does not say '$pattern'"
  ours_names "$f" "$tag" || fail "$name: no error of ours names $tag: $("$tool" check "$f")"
  "$tool" check "$f" >/dev/null
  [[ $? -eq 1 ]] || fail "$name: exit status is not 1"
done <<'TABLE'
no-patient-name|-e PatientName|(0010,0010)|Missing attribute Type 2 Required Element=<PatientName>
no-modality|-e Modality|(0008,0060)|Element=<Modality>
empty-modality|-m Modality=|(0008,0060)|Empty attribute (no value)
bad-date|-m StudyDate=19703112|(0008,0020)|Study Date
bad-time|-m StudyTime=256000|(0008,0030)|Study Time
bad-uid|-m SeriesInstanceUID=1.2.03.4|(0020,000E)|Leading zeroes
bad-cs|-m PatientSex=m|(0010,0040)|Character invalid for this VR = 'm'
long-sh|-m AccessionNumber=12345678901234567|(0008,0050)|Length invalid for this VR = 17
bad-is|-m SeriesNumber=1.5|(0020,0011)|Series Number
bad-ds|-m SliceThickness=abc|(0018,0050)|Slice Thickness
enum-sex|-m PatientSex=X|(0010,0040)|Unrecognized enumerated value <X> for value 1 of attribute <Patient's Sex>
enum-pixel-representation|-m PixelRepresentation=2|(0028,0103)|attribute <Pixel Representation>
enum-photometric|-m PhotometricInterpretation=RGBX|(0028,0004)|Unrecognized enumerated value <RGBX>
enum-image-type|-i ImageType=FOO\\PRIMARY|(0008,0008)|Unrecognized enumerated value <FOO> for value 1
enum-burned-in|-i BurnedInAnnotation=MAYBE|(0028,0301)|attribute <Burned In Annotation>
enum-laterality|-i Laterality=X|(0020,0060)|Unrecognized enumerated value <X> for value 1 of attribute <Laterality>
planar-with-one-sample|-i PlanarConfiguration=0|(0028,0006)|present when condition unsatisfied (which may not be present otherwise) Type 1C Conditional Element=<PlanarConfiguration>
padding-limit-alone|-i PixelPaddingRangeLimit=5|(0028,0120)|Type 1C Conditional Element=<PixelPaddingValue>
palette-without-lut|-m "PhotometricInterpretation=PALETTE COLOR"|(0028,1101)|Type 1C Conditional Element=<RedPaletteColorLookupTableDescriptor>
TABLE

# Planar Configuration missing from a colour image (PS3.3 C.7.6.3, 1C).
cp "$corpus/SC_rgb_gdcm_KY.dcm" "$work/planar.dcm"
dcmodify -nb -e PlanarConfiguration "$work/planar.dcm" >/dev/null 2>&1
grep -q 'Missing attribute Type 1C Conditional Element=<PlanarConfiguration>' <<<"$(dciodvfy "$work/planar.dcm" 2>&1)" ||
  fail "planar: dciodvfy does not miss Planar Configuration"
ours_names "$work/planar.dcm" "(0028,0006)" || fail "planar: no error of ours names (0028,0006)"
# The Modality LUT module's rescale attributes (PS3.3 C.11.1, 1C) in an SC.
while IFS='|' read -r name args tag pattern; do
  cp "$corpus/SC_rgb_gdcm_KY.dcm" "$work/$name.dcm"
  # shellcheck disable=SC2086
  dcmodify -nb $args "$work/$name.dcm" >/dev/null 2>&1
  grep '^Error' <<<"$(dciodvfy "$work/$name.dcm" 2>&1)" | grep -qF -- "$pattern" || fail "$name: dciodvfy does not say '$pattern'"
  ours_names "$work/$name.dcm" "$tag" || fail "$name: no error of ours names $tag: $("$tool" check "$work/$name.dcm")"
done <<'TABLE'
intercept-alone|-i RescaleIntercept=0|(0028,1053)|Type 1C Conditional Element=<RescaleSlope>
intercept-without-type|-i RescaleIntercept=0 -i RescaleSlope=1|(0028,1054)|Type 1C Conditional Element=<RescaleType>
slope-alone|-i RescaleSlope=1|(0028,1052)|Type 1C Conditional Element=<RescaleIntercept>
TABLE
# A dciodvfy gap: Lossy Image Compression "02" passes it, although PS3.3
# C.7.6.1.1.5 enumerates 00 and 01 alone.
cp "$corpus/MR_small.dcm" "$work/lossy.dcm"
dcmodify -nb -i LossyImageCompression=02 "$work/lossy.dcm" >/dev/null 2>&1
ours_names "$work/lossy.dcm" "(0028,2110)" || fail "lossy: no error of ours names (0028,2110)"
grep -q 'Lossy Image Compression' <<<"$(dciodvfy "$work/lossy.dcm" 2>&1)" && echo "dciodvfy now judges (0028,2110)"

# The meta group naming another instance (dcmodify keeps the two in step).
"$py" - "$corpus/MR_small.dcm" "$work/meta.dcm" <<'PY'
import sys, pydicom
ds = pydicom.dcmread(sys.argv[1])
ds.file_meta.MediaStorageSOPInstanceUID = "1.2.3.4"
ds.save_as(sys.argv[2])
PY
theirs=$(dciodvfy "$work/meta.dcm" 2>&1)
grep -q 'MediaStorageSOPInstanceUID different from SOPInstanceUID' <<<"$theirs" ||
  fail "meta: dciodvfy does not see the mismatch"
ours_names "$work/meta.dcm" "(0002,0003)" || fail "meta: no error of ours names (0002,0003)"

# Files without a data set: a finding with exit status 2.
: >"$work/empty.dcm"
printf 'text, not DICOM\n' >"$work/text.dcm"
for f in empty text; do
  "$tool" check "$work/$f.dcm" >/dev/null 2>&1
  [[ $? -eq 2 ]] || fail "$f file: exit status is not 2"
done

# Private elements and the US-or-SS tags are no findings.
out=$("$tool" check "$corpus/CT_small.dcm")
grep -q 'not in the data dictionary' <<<"$out" && fail "CT_small: private tags reported"
out=$("$tool" check "$corpus/MR_small.dcm")
grep -q '(0028,0106)' <<<"$out" && fail "MR_small: (0028,0106) SS reported"
# Only warnings: exit status 0.
out=$("$tool" check "$corpus/ExplVR_LitEndNoMeta.dcm")
grep -q '^warning:' <<<"$out" || fail "no warning for a class we do not know"
"$tool" check "$corpus/ExplVR_LitEndNoMeta.dcm" >/dev/null || fail "warnings alone fail the gate"

# The corpus. dciodvfy aborts on 32-bit pixel data (rtdose*, badVR) and
# wants 3 samples' worth of bytes for YBR_FULL_422 (PS3.3 C.7.6.3.1.2 keeps
# two): its gaps, named and left out of the comparison.
for f in "$corpus"/*.dcm; do
  b=$(basename "$f")
  theirs=$(dciodvfy "$f" 2>&1)
  grep -q 'Assertion' <<<"$theirs" && { echo "skip $b: dciodvfy aborts"; continue; }
  ours=$("$tool" check "$f" 2>&1)
  status=$?
  if ! grep -q '^Error' <<<"$theirs"; then
    [[ $status -eq 0 ]] || fail "$b: dciodvfy calls it clean, we do not: $(grep '^error' <<<"$ours")"
    continue
  fi
  grep -q 'is not an IOD class' <<<"$ours" && continue  # a class we cannot check
  [[ $status -eq 2 ]] && continue                       # unreadable: one finding covers all
  while read -r line; do
    case $line in
      *"Missing attribute Type 1 Required Element=<"* | *"Missing attribute Type 2 Required Element=<"*) ;;
      *"MediaStorageSOPInstanceUID different"*) line="Element=<MediaStorageSOPInstanceUID>" ;;
      *"PixelData has incorrect value length"*)
        grep -q YBR_FULL_422 <<<"$("$tool" get "$f" PhotometricInterpretation)" && continue
        line="Element=<PixelData>" ;;
      *) continue ;;
    esac
    keyword=$(sed -E 's/.*Element=<([A-Za-z0-9]+)>.*/\1/' <<<"$line")
    # The IOD dictionary follows an older edition of PS3.3: RT Series
    # without Operators' Name, RT Structure Set without the Frame of
    # Reference module. Our gaps, named.
    grep -qE "Module=<(RTSeries|FrameOfReference)>" <<<"$line" && [[ $b == rtdose_rle* || $b == rtstruct.dcm ]] &&
      { echo "known gap $b: $line"; continue; }
    tag=$("$tool" dict tag "$keyword" | awk 'NR==1{print $1}')
    grep '^error' <<<"$ours" | grep -qF "$tag" || fail "$b: dciodvfy: $line; we do not report $tag"
  done < <(grep '^Error' <<<"$theirs")
done
harness_end
