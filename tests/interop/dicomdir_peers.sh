#!/usr/bin/env bash
# `vdicom dicomdir`: on copies of pydicom's test files under conformant
# names, dcmmkdir +r +id and `vdicom dicomdir build` give the same records;
# dcmdump and dciodvfy read ours without errors; pydicom's FileSet reads
# ours and loads every instance; we read dcmmkdir's DICOMDIR and pydicom's
# dicomdirtests; dcmmkdir +A appends to ours; `stage` makes a conformant
# file-set from long names; the folder search follows no symbolic link.
#   dicomdir_peers.sh TOOL [TESTS_DATA]
set -u
tool=${1:?usage: dicomdir_peers.sh TOOL}
here=$(cd "$(dirname "$0")" && pwd)
corpus=/usr/lib/python3/dist-packages/pydicom/data/test_files
for peer in dcmmkdir dcmdump dcmodify dciodvfy; do
  command -v $peer >/dev/null || { echo "skipped: needs $peer"; exit 77; }
done
[[ -f $corpus/CT_small.dcm && -x /usr/bin/python3 ]] || { echo "skipped: needs pydicom's test files"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-dicomdir.XXXXXX")
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT
fail=0
check() { # description, condition...
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}
quiet() { "$@" >"$work/quiet.out" 2>&1 || { cat "$work/quiet.out"; return 1; }; }
records() { /usr/bin/python3 "$here/support/dicomdir_records.py" "$1"; }
no_iod_errors() { ! dciodvfy "$1" 2>&1 | grep '^Error'; }
no_dump_errors() { dcmdump "$1" >/dev/null 2>"$work/dump.err" && ! grep -q '^E:' "$work/dump.err"; }

# The file-set: three instances of one series in a subfolder (new UIDs),
# and three single files.
mkdir -p "$work/ours/SUB"
cp "$corpus/CT_small.dcm" "$work/ours/F001"
cp "$corpus/MR_small.dcm" "$work/ours/F002"
cp "$corpus/liver_1frame.dcm" "$work/ours/F003"
for n in 1 2 3; do
  cp "$corpus/CT_small.dcm" "$work/ours/SUB/CT$n"
  dcmodify -nb -gin "$work/ours/SUB/CT$n" >/dev/null 2>&1
done
cp -r "$work/ours" "$work/theirs"
(cd "$work/theirs" && dcmmkdir +r +id . >/dev/null 2>&1)
check "dcmmkdir +r +id builds its DICOMDIR" test -f "$work/theirs/DICOMDIR"
"$tool" dicomdir build "$work/ours" --fileset-id VDICOM_SET >"$work/build.out" 2>&1
check "vdicom dicomdir build succeeds" test $? -eq 0
check "  the summary counts the records" grep -q 'IMAGE *6' "$work/build.out"
records "$work/ours/DICOMDIR" >"$work/ours.txt"
check "  pydicom's FileSet reads ours and loads all 6 instances" test "$(wc -l <"$work/ours.txt")" -eq 6
records "$work/theirs/DICOMDIR" >"$work/theirs.txt"
check "  the same records, keys and file IDs as dcmmkdir's" diff "$work/ours.txt" "$work/theirs.txt"
check "  dcmdump reads ours without errors" no_dump_errors "$work/ours/DICOMDIR"
check "  dciodvfy reports no error" no_iod_errors "$work/ours/DICOMDIR"
check "  the file-set ID is written" bash -c "dcmdump '$work/ours/DICOMDIR' | grep -q 'VDICOM_SET.*FileSetID'"
check "  list --check follows every file" quiet "$tool" dicomdir list "$work/ours/DICOMDIR" --check

# Our reader on the peers' directories.
check "we read dcmmkdir's DICOMDIR and walk its 15 records" \
  bash -c "'$tool' dicomdir list '$work/theirs/DICOMDIR' | tail -1 | grep -q '^15 records'"
for variant in DICOMDIR DICOMDIR-bigEnd DICOMDIR-implicit DICOMDIR-nooffset DICOMDIR-reordered; do
  check "we walk the 52 records of pydicom's dicomdirtests/$variant" \
    bash -c "'$tool' dicomdir list '$corpus/dicomdirtests/$variant' | tail -1 | grep -q '^52 records'"
done
check "  and find every file they name" quiet "$tool" dicomdir list "$corpus/dicomdirtests/DICOMDIR" --check
check "a directory whose root leads to one record tells how many it does not reach" \
  bash -c "'$tool' dicomdir list '$corpus/dicomdirtests/DICOMDIR-nopatient' | tail -1 | grep -q '^1 records, 51 not reached from the root'"

# dcmmkdir appends to ours; we add to ours, again with icons.
cp "$corpus/MR_small.dcm" "$work/ours/F004"
dcmodify -nb -gin "$work/ours/F004" >/dev/null 2>&1
(cd "$work/ours" && dcmmkdir +A +id . F004 >/dev/null 2>&1)
check "dcmmkdir +A appends to ours" test "$(records "$work/ours/DICOMDIR" | wc -l)" -eq 7
cp "$corpus/MR_small.dcm" "$work/ours/F005"
dcmodify -nb -gin "$work/ours/F005" >/dev/null 2>&1
check "vdicom dicomdir add after dcmmkdir" "$tool" dicomdir add "$work/ours/DICOMDIR" "$work/ours/F005" --icons
check "  twice: the record is updated, its icon replaced" \
  "$tool" dicomdir add "$work/ours/DICOMDIR" "$work/ours/F005" --icons
check "  pydicom reads 8 instances" test "$(records "$work/ours/DICOMDIR" | wc -l)" -eq 8
check "  dciodvfy reports no error" no_iod_errors "$work/ours/DICOMDIR"
check "  one icon, 64 x 64 MONOCHROME2" \
  bash -c "dcmdump '$work/ours/DICOMDIR' | grep -c 'IconImageSequence' | grep -qx 1 && dcmdump '$work/ours/DICOMDIR' | grep -A12 IconImageSequence | grep -q 'US 64 .*Rows'"
"$tool" dicomdir add "$work/ours/DICOMDIR" "$corpus/CT_small.dcm" >/dev/null 2>&1
check "  a file outside the folder is refused (exit 1)" test $? -eq 1

# Icons over a whole folder; a link loop and a link out of the folder.
mkdir -p "$work/icons/A"
cp "$work/ours/F001" "$work/ours/F002" "$work/icons/A/"
ln -s "$work/icons" "$work/icons/A/LOOP"
ln -s "$work/ours/F003" "$work/icons/OUTSIDE"
timeout 60 "$tool" dicomdir build "$work/icons" --icons >"$work/icons.out" 2>&1
check "build --icons with a link loop ends, leaving the links out" \
  bash -c "grep -q '2 files in, 0 skipped' '$work/icons.out'"
check "  dciodvfy reports no error" no_iod_errors "$work/icons/DICOMDIR"
check "  pydicom reads both" test "$(records "$work/icons/DICOMDIR" | wc -l)" -eq 2

# Long names: refused with --reject-invalid-ids, staged into a conformant set.
mkdir -p "$work/long/study one"
cp "$corpus/CT_small.dcm" "$work/long/study one/ct_small_image.dcm"
cp "$corpus/MR_small.dcm" "$work/long/mr.dcm"
"$tool" dicomdir build "$work/long" --reject-invalid-ids >"$work/long.out" 2>&1
check "build --reject-invalid-ids skips long names, saying why" \
  bash -c "grep -q 'skipped: 2 (its file ID breaks PS3.10 8.2)' '$work/long.out'"
check "stage copies them into a conformant file-set" quiet "$tool" dicomdir stage "$work/long" "$work/staged"
check "  pydicom reads both" test "$(records "$work/staged/DICOMDIR" | wc -l)" -eq 2
records "$work/staged/DICOMDIR" >"$work/staged.txt"
check "  the file IDs are numbered" grep -q 'PT000001.ST000001.SE000001.IM000001' "$work/staged.txt"
check "  dciodvfy reports no error" no_iod_errors "$work/staged/DICOMDIR"
"$tool" dicomdir stage "$work/long" "$work/staged" >/dev/null 2>&1
check "  an existing OUT is refused" test $? -eq 1
# Icons of compressed images: the first frame decoded (RLE, JPEG 2000).
mkdir -p "$work/coded"
cp "$corpus/MR_small_RLE.dcm" "$work/coded/RLE"
cp "$corpus/JPEG2000.dcm" "$work/coded/J2K"
"$tool" dicomdir build "$work/coded" --icons >/dev/null 2>&1
check "icons are made from compressed pixel data" /usr/bin/python3 - "$work/coded/DICOMDIR" <<'PY'
import sys, pydicom
ds = pydicom.dcmread(sys.argv[1])
images = [r for r in ds.DirectoryRecordSequence if r.DirectoryRecordType == "IMAGE"]
assert len(images) == 2, len(images)
for r in images:
    icon = r.IconImageSequence[0]
    assert icon.PhotometricInterpretation == "MONOCHROME2" and icon.BitsAllocated == 8, r.ReferencedFileID
    assert icon.Rows in (64, 128) and len(icon.PixelData) == icon.Rows * icon.Columns, r.ReferencedFileID
    assert max(icon.PixelData) > min(icon.PixelData), r.ReferencedFileID
PY
# Colour icons: RGB (native, RLE, JPEG), YBR_FULL_422 and PALETTE COLOR
# files get PALETTE COLOR icons with a palette of their own (dcmmkdir +X
# makes MONOCHROME2 icons of them), which pydicom reads and dciodvfy
# accepts.
mkdir -p "$work/colour"
cp "$corpus/SC_rgb_rle.dcm" "$work/colour/RLE"
cp "$corpus/SC_rgb_jpeg_dcmtk.dcm" "$work/colour/JPEG"
cp "$corpus/SC_ybr_full_422_uncompressed.dcm" "$work/colour/YBR"
cp "$corpus/SC_rgb_small_odd.dcm" "$work/colour/ODD"
cp "$corpus/MR_small.dcm" "$work/colour/MR"
/usr/bin/python3 - "$work/colour/PAL" <<'PY'
import sys
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = Dataset()
ds.file_meta = meta
ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
ds.PatientID, ds.PatientName = "PAL1", "PAL^ETTE"
ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
ds.Modality, ds.StudyDate, ds.StudyTime, ds.StudyID = "OT", "20260101", "1200", "1"
ds.SeriesNumber, ds.InstanceNumber = 1, 1
ds.Rows, ds.Columns = 100, 200
ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "PALETTE COLOR"
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
y, x = np.mgrid[0:100, 0:200]
ds.PixelData = ((x // 25) * 32 + (y // 25) * 4).astype(np.uint8).tobytes()
i = np.arange(256)
for colour, values in (("Red", i), ("Green", 255 - i), ("Blue", (i * 7) % 256)):
    setattr(ds, colour + "PaletteColorLookupTableDescriptor", [256, 0, 16])
    setattr(ds, colour + "PaletteColorLookupTableData", (values * 257).astype("<u2").tobytes())
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.save_as(sys.argv[1], write_like_original=False)
PY
"$tool" dicomdir build "$work/colour" --icons >/dev/null 2>&1
check "colour images get PALETTE COLOR icons that pydicom reads" \
  bash -c "cd '$work/colour' && /usr/bin/python3 '$here/support/dicomdir_colour_icons.py' DICOMDIR >'$work/colour.out' 2>&1 || { cat '$work/colour.out'; false; }"
check "  dciodvfy reports no error" no_iod_errors "$work/colour/DICOMDIR"
check "  dcmdump reads it" no_dump_errors "$work/colour/DICOMDIR"
check "--help" bash -c "'$tool' dicomdir build --help | grep -q usage"
"$tool" dicomdir list --bogus >/dev/null 2>&1
check "an unknown option (exit 2)" test $? -eq 2
exit $fail
