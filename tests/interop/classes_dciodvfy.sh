#!/usr/bin/env bash
# vdicom check against dicom3tools' dciodvfy. Every top-level type 1 or
# type 2 attribute that dciodvfy reports missing (or type 1 without a value)
# must be reported by vdicom check, and the reverse:
# - skeletons of vdicom new for CT, MR and Secondary Capture, filled with
#   plausible values by vdicom set except Series Instance UID (left empty)
#   and Patient ID (removed with dcmtk's dcmodify);
# - pydicom's CT and MR files with seven attributes removed by dcmodify.
# Only attributes of the data set are compared: the file meta information
# is the writer's (dciodvfy's FileMetaInformation module), and type 1C and
# 2C conditions are not evaluated by vdicom.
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
# Keywords of dciodvfy's findings to tags, one per line, sorted.
theirs() { # file
  dciodvfy "$1" 2>&1 |
    sed -nE '/Module=<FileMetaInformation>/d; s/^Error - (Missing attribute|Empty attribute \(no value\)) Type [12] [A-Za-z]+ Element=<([A-Za-z0-9]+)>.*/\2/p' |
    /usr/bin/python3 -c '
import sys
from pydicom.datadict import tag_for_keyword
for k in sys.stdin.read().split():
    t = tag_for_keyword(k)
    print("%04X,%04X" % (t >> 16, t & 0xFFFF) if t is not None else k)' | sort -u
}
ours() { # file
  "$tool" check "$1" | sed -nE 's/^error: \(([0-9A-F]{4},[0-9A-F]{4})\) .*: type (1 attribute (missing|has no value)|2 attribute missing).*/\1/p' | sort -u
}
compare() { # label, file, expected findings
  theirs "$2" >"$work/theirs"; ours "$2" >"$work/ours"
  if diff "$work/theirs" "$work/ours" >"$work/diff"; then
    echo "ok   $1: $(wc -l <"$work/ours") findings, both agree"
  else
    echo "FAIL $1: dciodvfy (<) and vdicom check (>) differ"; cat "$work/diff"; fail=1
  fi
  [ "$(wc -l <"$work/ours")" -eq "$3" ] || { echo "FAIL $1: $(wc -l <"$work/ours") findings, $3 expected"; fail=1; }
}

common=(FileMetaInformationVersion=00\\01 MediaStorageSOPInstanceUID=1.2.826.0.1.3680043.10.99.1
        ImplementationClassUID=1.2.826.0.1.3680043.10.99 PatientName=Doe^Jane PatientID=P1
        PatientBirthDate=19700102 PatientSex=F StudyInstanceUID=1.2.826.0.1.3680043.10.99.2
        StudyDate=20051208 StudyTime=123000.0 ReferringPhysicianName=Doe^John StudyID=S1
        AccessionNumber=A1 SeriesNumber=1 InstanceNumber=1 PatientOrientation=L\\F
        SOPInstanceUID=1.2.826.0.1.3680043.10.99.1 Manufacturer=vdicom SamplesPerPixel=1
        PhotometricInterpretation=MONOCHROME2 Rows=2 Columns=2 BitsAllocated=16 BitsStored=12 HighBit=11
        PixelRepresentation=0)
plane=(FrameOfReferenceUID=1.2.826.0.1.3680043.10.99.3 PositionReferenceIndicator= PixelSpacing=0.5\\0.5
       ImageOrientationPatient=1\\0\\0\\0\\1\\0 ImagePositionPatient=0\\0\\0 SliceThickness=1)
for class in 1 2 9; do
  f=$work/new$class.dcm
  "$tool" new $class "$f" --required-only || { echo "FAIL vdicom new $class"; fail=1; continue; }
  case $class in
    1) extra=("${plane[@]}" ImageType=ORIGINAL\\PRIMARY\\AXIAL RescaleIntercept=-1024 RescaleSlope=1 KVP=120
              AcquisitionNumber=1) ;;
    2) extra=("${plane[@]}" ImageType=ORIGINAL\\PRIMARY ScanningSequence=SE SequenceVariant=NONE ScanOptions=
              MRAcquisitionType=2D RepetitionTime=500 EchoTime=20 EchoTrainLength=1) ;;
    9) extra=(ConversionType=WSD) ;;
  esac
  "$tool" set "$f" "${common[@]}" "${extra[@]}" || { echo "FAIL vdicom set $class"; fail=1; continue; }
  dcmodify -nb -ea "(0010,0020)" "$f" >/dev/null 2>&1
  compare "vdicom new $class, filled" "$f" 2
done

for name in CT_small MR_small; do
  cp "$files/$name.dcm" "$work/$name.dcm"
  dcmodify -nb -ea "(0010,0010)" -ea "(0020,000D)" -ea "(0008,0060)" -ea "(0028,0010)" \
           -ea "(0020,0010)" -ea "(0018,0050)" -ea "(0008,0020)" "$work/$name.dcm" >/dev/null 2>&1
  # dciodvfy names attributes by keyword; pydicom maps them to tags.
  # Modality is type 1 in the edition of our IOD tables and 1C in
  # dciodvfy's: the same finding, counted here by hand.
  theirs "$work/$name.dcm" >"$work/theirs"
  dciodvfy "$work/$name.dcm" 2>&1 | grep -q 'Missing attribute Type 1C Conditional Element=<Modality>' && echo 0008,0060 >>"$work/theirs"
  sort -u -o "$work/theirs" "$work/theirs"; ours "$work/$name.dcm" >"$work/ours"
  if diff "$work/theirs" "$work/ours" >"$work/diff"; then
    echo "ok   $name, 7 attributes removed: $(wc -l <"$work/ours") findings, both agree"
  else
    echo "FAIL $name: dciodvfy (<) and vdicom check (>) differ"; cat "$work/diff"; fail=1
  fi
  [ "$(wc -l <"$work/ours")" -eq 7 ] || { echo "FAIL $name: $(wc -l <"$work/ours") findings, 7 expected"; fail=1; }
done
exit $fail
