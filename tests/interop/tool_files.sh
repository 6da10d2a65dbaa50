#!/usr/bin/env bash
# `vdicom set` and `get` in DICOM form against dcmodify and dcmdump, their
# refusals, private tags and sequence paths; "-" as standard input and
# output; empty inputs; a body whose encoding contradicts its meta group;
# --help and unknown options on every command.
#   tool_files.sh TOOL [TESTS_DATA]
set -u
tool=${1:?usage: tool_files.sh TOOL}
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
corpus=/usr/lib/python3/dist-packages/pydicom/data/test_files
py=/usr/bin/python3
for need in dcmodify dcmdump "$py"; do
  command -v "$need" >/dev/null || { echo "skipped: $need is not installed"; exit 77; }
done
[[ -f $corpus/CT_small.dcm ]] || { echo "skipped: no pydicom test files"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-files.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}
# The value dcmdump +P prints for a tag, without brackets and comment.
dumped() { # file tag
  dcmdump +P "$2" "$1" 2>/dev/null | head -1 | sed -E 's/^\([0-9a-f,]+\) [A-Z]{2} //; s/ +#.*$//; s/^\[(.*)\]$/\1/'
}
got() { "$tool" get "$1" "$2" | sed -E 's/^[^=]*= //'; }
ct=$work/ct.dcm
cp "$corpus/CT_small.dcm" "$ct"

# The same edits through dcmodify and through vdicom set give the same values.
edits=("StudyDate=20261222" "PatientName=Doe^Jane" "StudyTime=235960.5" "Rows=512" "SliceThickness=-1.25e2"
       "InstanceNumber=+7" "ImageType=DERIVED\\SECONDARY" "PixelSpacing=0.5\\0.25" "PatientSex=F"
       "SOPInstanceUID=1.2.826.0.1.3680043.10.99.7" "AcquisitionDateTime=20261222101010.25+0100"
       "PatientAge=042Y" "PatientComments=a\\b text" "SmallestImagePixelValue=0" "StudyID=")
cp "$ct" "$work/theirs.dcm"
dcm_args=()
for e in "${edits[@]}"; do dcm_args+=(-i "$e"); done
dcmodify -nb "${dcm_args[@]}" "$work/theirs.dcm" >/dev/null 2>&1
cp "$ct" "$work/ours.dcm"
check "set takes values in DICOM form" "$tool" set "$work/ours.dcm" "${edits[@]}"
for e in "${edits[@]}"; do
  tag=${e%%=*}
  theirs=$(dumped "$work/theirs.dcm" "$tag") ours_dump=$(dumped "$work/ours.dcm" "$tag") ours_get=$(got "$work/ours.dcm" "$tag")
  [[ "$theirs" == "(no value available)" ]] && theirs=""
  [[ "$ours_dump" == "(no value available)" ]] && ours_dump=""
  check "  $tag: dcmdump reads what dcmodify wrote ($theirs)" test "$ours_dump" = "$theirs"
  check "  $tag: get prints it" test "$ours_get" = "$theirs"
done
check "get --display gives the display text" bash -c "'$tool' get --display '$work/ours.dcm' StudyDate | grep -qx '(0008,0020) Study Date = 12/22/2026'"
check "set --display takes it" bash -c "'$tool' set '$work/ours.dcm' --display StudyDate=01/02/2003 && '$tool' get '$work/ours.dcm' StudyDate | grep -qx '(0008,0020) Study Date = 20030102'"

# Refusals: exit 1, a message naming tag, VR and the form expected, the file untouched.
cp "$work/ours.dcm" "$work/before.dcm"
bad=("Rows=abc" "Rows=-1" "Rows=70000" "SliceThickness=abc" "InstanceNumber=1.5" "PatientBirthDate=31/12/1970"
     "PatientBirthDate=02/30/1970" "PatientBirthDate=19700230" "StudyTime=25:00:00" "StudyTime=250000"
     "StudyTime=1260" "SOPInstanceUID=1.02.3" "SOPInstanceUID=1.2.x" "PatientSex=female" "PatientAge=42"
     "InstanceNumber=2147483648" "PixelSpacing=0.5\\x" "AcquisitionDateTime=20261222101010+1500"
     "FrameIncrementPointer=0028" "SmallestImagePixelValue=65536" "StationName=12345678901234567")
for e in "${bad[@]}"; do
  "$tool" set "$work/ours.dcm" "$e" >/dev/null 2>"$work/err"
  rc=$?
  check "refused: $e" test $rc -eq 1
  check "  names the tag, the VR and what was expected" grep -Eq '^vdicom set: \([0-9A-F,]+\) .* \([A-Z]{2}\): ".*" does not fit; expected ' "$work/err"
done
check "  and the file is as it was" cmp -s "$work/ours.dcm" "$work/before.dcm"

# Private and unknown elements.
status() { "$@" >/dev/null 2>"$work/err"; echo $?; }
check "a private element without a reserved block is refused" test "$(status "$tool" set "$work/ours.dcm" 0099,1001=HELLO)" -eq 1
check "  naming the creator it needs" grep -q '(0099,0010).*--creator' "$work/err"
check "a private element without its VR is refused" test "$(status "$tool" set "$work/ours.dcm" --creator ACME 0099,1001=HELLO)" -eq 1
check "  naming --vr" grep -q 'needs its VR: give --vr' "$work/err"
check "with creator and VR it is set" "$tool" set "$work/ours.dcm" --creator ACME --vr LO 0099,1001=HELLO
check "  the creator reserves the block (LO)" test "$(dcmdump +P 0099,0010 "$work/ours.dcm" | cut -c13-20)" = "LO [ACME"
check "  dcmdump reads the value" test "$(dumped "$work/ours.dcm" 0099,1001)" = HELLO
check "a creator that does not own the block is refused" test "$(status "$tool" set "$work/ours.dcm" --creator OTHER --vr LO 0099,1002=x)" -eq 1
check "a private creator alone is LO" bash -c "'$tool' set '$work/ours.dcm' 0097,0010=ACME && dcmdump +P 0097,0010 '$work/ours.dcm' | grep -q '^(0097,0010) LO \[ACME\]'"
check "an unknown public element needs --vr" test "$(status "$tool" set "$work/ours.dcm" 0018,9999=1)" -eq 1
check "  and takes it" bash -c "'$tool' set '$work/ours.dcm' --vr US 0018,9999=1 && test \"\$('$tool' get '$work/ours.dcm' 0018,9999)\" = '(0018,9999) Unknown = 1'"
check "--vr that contradicts the element is refused" test "$(status "$tool" set "$work/ours.dcm" --vr LO Rows=1)" -eq 1

# Insertion, empty values, deletion.
check "an absent element is inserted with its dictionary VR" bash -c "'$tool' set '$work/ours.dcm' PatientWeight=72.5 && dcmdump +P 0010,1030 '$work/ours.dcm' | grep -q '^(0010,1030) DS \[72.5\]'"
check "TAG= empties a value and keeps the element" bash -c "'$tool' set '$work/ours.dcm' PatientName= && dcmdump +P 0010,0010 '$work/ours.dcm' | grep -q 'PN (no value available)'"
check "--delete removes an element" bash -c "'$tool' set '$work/ours.dcm' --delete PatientWeight && ! dcmdump +P 0010,1030 '$work/ours.dcm' | grep -q ."
check "--delete of an absent element fails" test "$(status "$tool" set "$work/ours.dcm" --delete PatientWeight)" -eq 1

# Paths into sequences, against dcmodify's.
cp "$ct" "$work/seq_theirs.dcm"; cp "$ct" "$work/seq_ours.dcm"
dcmodify -nb -i '(0008,1115)[0].(0020,000E)=1.2.3' -i '(0008,1115)[0].(0008,1150)=1.2.840.10008.5.1.4.1.1.2' \
  "$work/seq_theirs.dcm" >/dev/null 2>&1
check "set creates a sequence, its item and elements" "$tool" set "$work/seq_ours.dcm" \
  '(0008,1115)[0].(0020,000E)=1.2.3' 'ReferencedSeriesSequence[0].ReferencedSOPClassUID=1.2.840.10008.5.1.4.1.1.2'
# Their sequence has defined lengths, ours undefined ones: the elements are compared.
check "  as dcmodify does" bash -c "diff <(dcmdump '$work/seq_theirs.dcm' | grep -A4 '(0008,1115)' | grep ' UI ') <(dcmdump '$work/seq_ours.dcm' | grep -A4 '(0008,1115)' | grep ' UI ')"
check "get follows the path" test "$("$tool" get "$work/seq_ours.dcm" 'ReferencedSeriesSequence[0].SeriesInstanceUID')" = \
  "(0008,1115)[0].(0020,000E) Series Instance UID = 1.2.3"
check "an index one past the end appends an item" bash -c "'$tool' set '$work/seq_ours.dcm' 'ReferencedSeriesSequence[1].SeriesInstanceUID=1.2.4' && dcmdump +P 0020,000e '$work/seq_ours.dcm' | grep -q '1.2.4'"
check "get past the last item is an error" test "$(status "$tool" get "$work/seq_ours.dcm" 'ReferencedSeriesSequence[2].SeriesInstanceUID')" -eq 1
check "  naming the item count" grep -q 'item 2 is past the end (2 items)' "$work/err"
check "set further past the end is an error" test "$(status "$tool" set "$work/seq_ours.dcm" 'ReferencedSeriesSequence[3].SeriesInstanceUID=1')" -eq 1
check "a path through an element that is no sequence is an error" test "$(status "$tool" get "$work/seq_ours.dcm" 'PatientName[0].PatientID')" -eq 1
check "--delete inside an item" bash -c "'$tool' set '$work/seq_ours.dcm' --delete 'ReferencedSeriesSequence[1].SeriesInstanceUID' && ! dcmdump +P 0020,000e '$work/seq_ours.dcm' | grep -q '1.2.4'"
check "a sequence takes no value" test "$(status "$tool" set "$work/seq_ours.dcm" ReferencedSeriesSequence=1)" -eq 1
check "a malformed path is a usage error" test "$(status "$tool" get "$work/seq_ours.dcm" 'ReferencedSeriesSequence[x].SeriesInstanceUID')" -eq 2

# "-": standard input and output.
check "convert IN - writes standard output" bash -c "'$tool' convert '$ct' - | cmp -s - <('$tool' convert '$ct' /dev/stdout)"
check "  also appended to a file" bash -c "echo x >'$work/app'; '$tool' convert '$ct' - >>'$work/app'; test \$(head -c 2 '$work/app') = x && test \$(stat -c %s '$work/app') -eq \$((\$('$tool' convert '$ct' - | wc -c) + 2))"
check "no file named - is written" test ! -e "$work/-"
check "dump, info and get read standard input" bash -c "'$tool' dump - <'$ct' | grep -q '^(0010,0010) PN' && '$tool' info - <'$ct' | grep -q 'elements:' && '$tool' get - Rows <'$ct' | grep -qx '(0028,0010) Rows = 128'"
check "convert - OUT reads standard input" bash -c "cat '$ct' | '$tool' convert - '$work/piped.dcm' && dcmdump '$work/piped.dcm' >/dev/null"
check "set -o - writes standard output" bash -c "'$tool' set '$ct' Rows=64 -o - | '$tool' get - Rows | grep -qx '(0028,0010) Rows = 64'"
check "convert to /dev/null" "$tool" convert "$ct" /dev/null
mkfifo "$work/fifo"
cat "$work/fifo" >"$work/from_fifo" &
reader=$!
check "convert into a FIFO" "$tool" convert "$ct" "$work/fifo"
wait $reader
check "  the reader gets the whole file" bash -c "'$tool' convert '$ct' - | cmp -s - '$work/from_fifo'"
check "  and the FIFO stays a FIFO" test -p "$work/fifo"
cp "$ct" "$work/target.dcm"; ln -s target.dcm "$work/link.dcm"
check "convert through a symbolic link" "$tool" convert "$ct" "$work/link.dcm" --implicit
check "  keeps the link" test -L "$work/link.dcm"
check "  and replaces its target" bash -c "dcmdump '$work/target.dcm' | grep -q LittleEndianImplicit"

# Inputs that hold no data set.
: >"$work/empty.dcm"
head -c 128 /dev/zero >"$work/preamble.dcm"; printf DICM >>"$work/preamble.dcm"
for f in empty preamble; do
  for cmd in "dump" "dump --json" "info"; do
    # shellcheck disable=SC2086
    check "$cmd of the $f file fails" test "$(status "$tool" $cmd "$work/$f.dcm")" -eq 1
    check "  saying why" grep -qE 'empty file|DICOM_RESULT_BAD_FORMAT' "$work/err"
  done
done
check "an empty standard input fails" test "$(status "$tool" dump - </dev/null)" -eq 1

# A meta group naming JPEG baseline over an implicit VR body.
sc=$corpus/SC_rgb_jpeg.dcm
if [[ -f $sc ]]; then
  check "the mislabelled body loads" test "$(status "$tool" info "$sc")" -eq 0
  check "  the contradiction is on stderr" grep -q 'body is implicit VR although (0002,0010) says 1.2.840.10008.1.2.4.50' "$work/err"
  check "  and converts" bash -c "'$tool' convert '$sc' '$work/sc.dcm' 2>/dev/null"
  check "  dcmdump reads the conversion" bash -c "dcmdump '$work/sc.dcm' >/dev/null 2>'$work/dcmerr' && ! test -s '$work/dcmerr'"
  check "  pydicom reads the same values from both" "$py" - "$sc" "$work/sc.dcm" <<'PY'
import sys
import warnings
import pydicom
warnings.simplefilter("ignore")
a, b = (pydicom.dcmread(p) for p in sys.argv[1:3])
assert not b.is_implicit_VR and b.file_meta.TransferSyntaxUID == a.file_meta.TransferSyntaxUID
for elem in a:
    other = b[elem.tag]
    assert elem.value == other.value, (elem.tag, elem.value, other.value)
assert len(a) == len(b), (len(a), len(b))
PY
fi

# --help and -h on every command; unknown options.
mapfile -t commands < <("$tool" help | sed -nE 's/^  ([a-z]+( [a-z]+)?) {2,}.*/\1/p; s/^  (dict [a-z]+) .*/\1/p' | sort -u)
check "help lists the commands" test "${#commands[@]}" -ge 15
for c in "${commands[@]}"; do
  # shellcheck disable=SC2086
  check "vdicom $c --help" bash -c "'$tool' $c --help | grep -q '^usage: vdicom $c ' && '$tool' $c -h | grep -q '^usage: vdicom $c '"
done
check "help dict shows the family" bash -c "[ \$('$tool' help dict | grep -c '^usage: vdicom dict ') -eq 4 ]"
check "dump --help opens no file" bash -c "cd '$work' && '$tool' dump --help >/dev/null && test ! -e ./--help"
for c in dump info convert get set check new echo store storescp find move serve "dict tag" vr; do
  # shellcheck disable=SC2086
  rc=$(status "$tool" $c --no-such-option x y)
  check "vdicom $c --no-such-option: unknown option" bash -c "[ $rc -eq 2 ] && grep -q '^vdicom $c: unknown option --no-such-option' '$work/err'"
done
exit $fail
