#!/usr/bin/env bash
# dump and get options: JSON of several files as one array (or one object a
# line), the meta group only with --meta, IS and DS as the numbers their
# text says, --tag as dcmdump's +P, -r over a folder, binary values
# summarised unless --full, get over several files, group lengths and the
# trailing padding as dcmdump shows them.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_need_corpus
harness_need dcmdump
harness_begin tool_dump

ct=$corpus/CT_small.dcm
mr=$corpus/MR_small.dcm
"$tool" set "$mr" SliceThickness=0.7 "ImagePositionPatient=-0.1\\1e3\\12" -o "$work/ds.dcm" >/dev/null || fail "set DS"
"$tool" dump --json "$ct" "$work/ds.dcm" >"$work/array.json" || fail "dump --json of two files"
"$py" - "$work/array.json" <<'PY' || fail "the JSON array"
import json, sys
doc = json.load(open(sys.argv[1]))
assert isinstance(doc, list) and len(doc) == 2, type(doc)
assert not any(k.startswith("0002") for d in doc for k in d), "meta group without --meta"
assert doc[1]["00180050"]["Value"] == [0.7], doc[1]["00180050"]
assert doc[1]["00200032"]["Value"] == [-0.1, 1000, 12], doc[1]["00200032"]
assert "0.69999" not in open(sys.argv[1]).read()
PY
out=$("$tool" dump --json --meta "$ct")
grep -q '"00020010"' <<<"$out" || fail "--meta leaves out the meta group"
[[ $("$tool" dump --json-lines "$ct" "$mr" | wc -l) -eq 2 ]] || fail "--json-lines: not one line a file"
"$tool" dump --json-lines "$ct" "$mr" | "$py" -c 'import json, sys; [json.loads(l) for l in sys.stdin]' || fail "--json-lines: not JSON"

ours=$("$tool" dump --tag SliceThickness --tag 0028,0010 "$ct" | awk '{print $1, $2, $3}')
theirs=$(dcmdump +P SliceThickness +P 0028,0010 "$ct" | awk '{print $1, $2, $3}')
[[ $ours == "$theirs" ]] || fail "--tag: ours '$ours', dcmdump '$theirs'"
out=$("$tool" dump --tag "OtherPatientIDsSequence[1].PatientID" "$ct")
[[ $out == *"[1234ABCD]"* && $(wc -l <<<"$out") -eq 1 ]] || fail "--tag of a path: $out"

mkdir -p "$work/tree/a/b"
cp "$ct" "$work/tree/one.dcm"
cp "$mr" "$work/tree/a/b/two.dcm"
out=$("$tool" dump -r "$work/tree")
[[ $(grep -c '^# ' <<<"$out") -eq 2 ]] || fail "-r did not reach both files"

# Group lengths (every level, as dcmconv +g writes them) and the trailing
# padding of CT_small are listed as dcmdump lists them: tag, VR, value,
# length, keyword; --full prints the values whole as dcmdump +L does.
dcmconv +g "$ct" "$work/lengths.dcm" || fail "dcmconv +g"
for f in "$work/lengths.dcm" "$ct"; do
  ours=$("$tool" dump --full "$f" | grep -E ',0000\)|^\(fffc' | tr -s ' ')
  theirs=$(dcmdump +L "$f" | grep -E ',0000\)|^\(fffc' | tr -s ' ')
  [[ -n $ours && $ours == "$theirs" ]] || fail "$f: group lengths and padding: $(diff <(echo "$ours") <(echo "$theirs"))"
done
dcmconv +g "$corpus/rtplan.dcm" "$work/rtlengths.dcm" || fail "dcmconv +g rtplan"
ours=$("$tool" dump "$work/rtlengths.dcm" | grep -E '^ +\(....,0000\)' | awk '{print $1, $2, $3, $5, $7}')
theirs=$(dcmdump "$work/rtlengths.dcm" | grep -E '^ +\(....,0000\)' | awk '{print $1, $2, $3, $5, $7}')
[[ -n $ours && $ours == "$theirs" ]] || fail "group lengths in items: $(diff <(echo "$ours") <(echo "$theirs"))"
long=$("$tool" dump "$ct" | grep '^(fffc,fffc)')
[[ $long == *"..."* ]] || fail "the padding is not shortened without --full: $long"
full=$("$tool" dump --full "$ct" | grep '^(7fe0,0010)' | awk '{print $3}')
[[ $(tr '\\' '\n' <<<"$full" | wc -l) -eq 16384 ]] || fail "--full: Pixel Data not whole"

out=$("$tool" get "$ct" PixelData)
[[ $out == *"(32768 bytes of OW; --full shows them)" ]] || fail "get of Pixel Data not summarised: ${out:0:100}"
[[ $("$tool" get --full "$ct" PixelData | wc -c) -gt 32768 ]] || fail "get --full"
out=$("$tool" get "$ct" "$mr" PatientName)
[[ $(grep -c "Patient's Name" <<<"$out") -eq 2 && $out == *"MR_small.dcm: (0010,0010)"* ]] || fail "get on two files: $out"
harness_end
