#!/usr/bin/env bash
# `vdicom pstate new/add/list`: the states it writes pass dcmtk's dcmpschk
# and dicom3tools' dciodvfy, pydicom reads back every layer, object and
# text, dcmp2pgm renders an image through them, and `pstate list` reads the
# state that dcmtk's dcmpsmk makes.
#   pstate_peers.sh TOOL [TESTS_DATA]
set -u
tool=${1:?usage: pstate_peers.sh TOOL}
corpus=/usr/lib/python3/dist-packages/pydicom/data/test_files
for peer in dcmpschk dciodvfy dcmpsmk dcmp2pgm; do
  command -v $peer >/dev/null || { echo "skipped: needs $peer"; exit 77; }
done
[[ -f $corpus/CT_small.dcm ]] || { echo "skipped: needs pydicom's test files"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-pstate.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
check() { # description, condition...
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}
status() { "$@" >/dev/null 2>"$work/err"; echo $?; }
no_iod_errors() { ! dciodvfy "$1" 2>&1 | grep -q '^Error'; }

for image in CT_small MR_small; do
  ps=$work/$image-ps.dcm
  check "$image: a state is made" test "$(status "$tool" pstate new "$corpus/$image.dcm" "$ps" --label "my view")" -eq 0
  check "$image:   add a text" test "$(status "$tool" pstate add "$ps" --layer TEXT --text "Tumour" --at 20,30)" -eq 0
  check "$image:   add a polyline on image 1" \
    test "$(status "$tool" pstate add "$ps" --layer ROI --polyline 10,10,40,10,40,40,10,10 --image 1)" -eq 0
  check "$image:   add a circle" test "$(status "$tool" pstate add "$ps" --layer ROI --circle 32,32,8)" -eq 0
  check "$image:   add a filled ellipse" \
    test "$(status "$tool" pstate add "$ps" --layer ROI --ellipse 32,32,12,6 --filled)" -eq 0
  check "$image:   add a point" test "$(status "$tool" pstate add "$ps" --layer MARK --point 5,6)" -eq 0
  check "$image:   dcmpschk passes it" bash -c "dcmpschk '$ps' 2>&1 | grep -q 'Test passed'"
  check "$image:   dciodvfy reports no error" no_iod_errors "$ps"
  check "$image:   dcmp2pgm renders the image through it" \
    bash -c "dcmp2pgm -p '$ps' '$corpus/$image.dcm' '$work/out.pgm' >/dev/null 2>&1 && test -s '$work/out.pgm'"
  check "$image:   pydicom reads every layer, object and text" /usr/bin/python3 - "$ps" "$corpus/$image.dcm" <<'PY'
import sys, pydicom
ps, image = pydicom.dcmread(sys.argv[1]), pydicom.dcmread(sys.argv[2])
assert ps.SOPClassUID == "1.2.840.10008.5.1.4.1.1.11.1"
assert ps.file_meta.MediaStorageSOPInstanceUID == ps.SOPInstanceUID
assert ps.StudyInstanceUID == image.StudyInstanceUID and ps.ContentLabel == "MY VIEW"
ref = ps.ReferencedSeriesSequence[0]
assert ref.SeriesInstanceUID == image.SeriesInstanceUID
assert ref.ReferencedImageSequence[0].ReferencedSOPInstanceUID == image.SOPInstanceUID
assert [(l.GraphicLayer, l.GraphicLayerOrder) for l in ps.GraphicLayerSequence] == [("TEXT", 1), ("ROI", 2), ("MARK", 3)]
items = ps.GraphicAnnotationSequence
assert [a.GraphicLayer for a in items] == ["TEXT", "ROI", "ROI", "ROI", "MARK"]
text = items[0].TextObjectSequence[0]
assert text.UnformattedTextValue == "Tumour" and list(text.BoundingBoxTopLeftHandCorner) == [20, 30]
assert "ReferencedImageSequence" not in items[0]
assert items[1].ReferencedImageSequence[0].ReferencedSOPInstanceUID == image.SOPInstanceUID
shapes = [(a.GraphicObjectSequence[0].GraphicType, a.GraphicObjectSequence[0].NumberOfGraphicPoints,
           [float(v) for v in a.GraphicObjectSequence[0].GraphicData], a.GraphicObjectSequence[0].GraphicFilled)
          for a in items[1:]]
assert shapes == [("POLYLINE", 4, [10, 10, 40, 10, 40, 40, 10, 10], "N"), ("CIRCLE", 2, [32, 32, 40, 32], "N"),
                  ("ELLIPSE", 4, [20, 32, 44, 32, 32, 26, 32, 38], "Y"), ("POINT", 1, [5, 6], "N")], shapes
PY
done

# What list prints of our state and of dcmpsmk's.
"$tool" pstate list "$work/CT_small-ps.dcm" >"$work/list" 2>&1
check "list shows the layers" bash -c "grep -q '^layer 1: ROI, order 2' '$work/list'"
check "list shows the polyline and its image" \
  bash -c "grep -q 'graphic POLYLINE PIXEL: 10,10 40,10 40,40 10,10' '$work/list' && grep -q 'annotation 2 on layer ROI, images ' '$work/list'"
check "list shows the text and its box" bash -c "grep -q 'text \"Tumour\" box 20,30-68,46' '$work/list'"
dcmpsmk "$corpus/CT_small.dcm" "$work/dcmtk-ps.dcm" >/dev/null 2>&1
uid=$(/usr/bin/python3 -c "import pydicom,sys; print(pydicom.dcmread(sys.argv[1]).SOPInstanceUID)" "$corpus/CT_small.dcm")
check "list reads dcmpsmk's state" bash -c "'$tool' pstate list '$work/dcmtk-ps.dcm' | grep -q '^image 1: $uid '"

# Annotation pages: a state's layers stored in an image's private block,
# read by pydicom where they should be, kept by every conversion, and
# turned back into a state.
ct=$work/ct-annotated.dcm
check "export-annotations stores a page per layer" \
  test "$(status "$tool" pstate export-annotations "$work/CT_small-ps.dcm" "$corpus/CT_small.dcm" -o "$ct")" -eq 0
check "pydicom finds the creator and the pages" /usr/bin/python3 - "$ct" <<'PY'
import sys, pydicom
ds = pydicom.dcmread(sys.argv[1])
assert ds[0x0051, 0x0010].value == "VARO_ANNOTATION_0013", ds[0x0051, 0x0010]
for page in range(3):
    value = ds[0x0051, 0x1000 + page].value
    assert value[:4] == b"VANN" and len(value) % 2 == 0, page
assert (0x0051, 0x1003) not in ds
PY
"$tool" pstate list "$ct" | grep '^annotation page' >"$work/pages"
check "list shows the three pages" test "$(wc -l <"$work/pages")" -eq 3
for form in --implicit --explicit --big-endian; do
  check "  the pages survive convert $form" bash -c "'$tool' convert '$ct' '$work/conv.dcm' $form >/dev/null &&
    '$tool' pstate list '$work/conv.dcm' | grep '^annotation page' | cmp -s - '$work/pages'"
done
check "import-annotations makes a state of them" \
  test "$(status "$tool" pstate import-annotations "$work/conv.dcm" "$work/imported.dcm")" -eq 0
check "  that dcmpschk passes" bash -c "dcmpschk '$work/imported.dcm' 2>&1 | grep -q 'Test passed'"
check "  and dciodvfy finds no error in" no_iod_errors "$work/imported.dcm"
"$tool" pstate list "$work/imported.dcm" >"$work/imported.list"
check "  with the shapes and the text" bash -c "grep -q 'graphic POLYLINE PIXEL: 10,10 40,10 40,40 10,10\$' '$work/imported.list' &&
  grep -q 'graphic ELLIPSE filled PIXEL: 20,32 44,32 32,26 32,38' '$work/imported.list' && grep -q 'text \"Tumour\"' '$work/imported.list'"
check "an image without pages is refused" \
  test "$(status "$tool" pstate import-annotations "$corpus/CT_small.dcm" "$work/none.dcm")" -eq 1

# Refusals leave the state as it was.
ps=$work/CT_small-ps.dcm
cp "$ps" "$work/before.dcm"
check "an image past the references is refused" test "$(status "$tool" pstate add "$ps" --layer X --point 1,1 --image 9)" -eq 1
check "a shape with the wrong count is a usage error" test "$(status "$tool" pstate add "$ps" --layer X --circle 1,1)" -eq 2
check "two shapes are a usage error" test "$(status "$tool" pstate add "$ps" --layer X --point 1,1 --circle 1,1,1)" -eq 2
check "a lower-case or long layer name is a usage error" \
  test "$(status "$tool" pstate add "$ps" --layer this-is-not-a-cs --point 1,1)" -eq 2
check "an unknown option is a usage error" test "$(status "$tool" pstate list "$ps" -x)" -eq 2
check "  and the state is unchanged" cmp -s "$ps" "$work/before.dcm"
check "an image of another study is refused" \
  test "$(status "$tool" pstate new "$corpus/CT_small.dcm" "$corpus/MR_small.dcm" "$work/two.dcm")" -eq 1
check "  and nothing is written" test ! -e "$work/two.dcm"
check "an image label that is no CS is a usage error" \
  test "$(status "$tool" pstate new "$corpus/CT_small.dcm" "$work/x.dcm" --label "a-b")" -eq 2
check "pstate new --help" bash -c "'$tool' pstate new --help | grep -q '^usage: vdicom pstate new'"
exit $fail
