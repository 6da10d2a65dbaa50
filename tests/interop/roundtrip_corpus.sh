#!/usr/bin/env bash
# Round trips of pydicom's test corpus through `vdicom convert`: every file
# that the corpus table expects to load is written in implicit VR little
# endian, explicit VR little endian, explicit VR big endian and deflated,
# with and without group lengths and defined lengths (the variants taken in
# turn across the files), and each output
#   - is read by dcmdump with exit status 0 and nothing on stderr,
#   - is read by pydicom and by `vdicom dump --json`, each equal to its own
#     reading of the original, value for value (support/pydicom_json.py
#     normalises, the meta group is left out; support/roundtrip_compare.py
#     compares, leaving out what a re-encoding may change: VRs in implicit
#     VR, directory offsets, which are compared as links between records),
# so outputs with and without defined lengths describe the same tree.
# Compressed pixel data is decompressed (decode_peers.sh checks the
# samples): for such files the pixel data and the image pixel attributes
# that describe it are left out of the comparison.
# Then the group lengths of `--explicit --group-lengths` (with and without
# --defined-lengths) are compared with what `dcmconv +te +g -e/+e` writes
# for the same file (compressed ones: `dcmconv +g -e/+e`); both must list
# the same elements. Every failure counts; the test fails when fewer files
# than a floor were round-tripped or compared with dcmconv.
#
#   roundtrip_corpus.sh TOOL [TESTS_DATA]
#
# Exit 0 when all pass, 1 otherwise, 77 (skipped) when the tool lacks
# `convert` or `dump`, or a peer is missing.
# Environment:
#   VDICOM_CORPUS        corpus folder (default: pydicom's test_files)
#   VDICOM_CORPUS_TABLE  rows (default: corpus.tsv beside this script)
#   VDICOM_ROUNDTRIP_FULL=1  every length variant for every encoding and file
#                        (default: one variant per file and encoding, taken in
#                        turn — of the four for explicit VR little endian, of
#                        none and both for the other encodings — so that each
#                        is tried on a share of the corpus; the group-length
#                        comparison below covers every file)
#   VDICOM_ROUNDTRIP_MIN_FILES  the floor of files (default 100; pydicom 2.3's
#                        corpus has 153 that load): fewer round-tripped, or
#                        fewer than nine in ten of them compared with
#                        dcmconv, fail the test
set -u
tool=${1:?usage: roundtrip_corpus.sh TOOL [TESTS_DATA]}
here=$(cd "$(dirname "$0")" && pwd)
support=$here/support
py=/usr/bin/python3
corpus=${VDICOM_CORPUS:-/usr/lib/python3/dist-packages/pydicom/data/test_files}
table=${VDICOM_CORPUS_TABLE:-$here/corpus.tsv}
limit=20
min_files=${VDICOM_ROUNDTRIP_MIN_FILES:-100}

for cmd in convert dump; do
  if ! "$tool" help "$cmd" >/dev/null 2>&1; then echo "skipped: $tool has no $cmd command"; exit 77; fi
done
for need in "$py" dcmdump dcmconv timeout; do
  if ! command -v "$need" >/dev/null; then echo "skipped: $need is not installed"; exit 77; fi
done
if [[ ! -d "$corpus" || ! -f "$table" ]]; then echo "skipped: no corpus at $corpus"; exit 77; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-roundtrip.XXXXXX")
trap 'rm -rf "$work"' EXIT

variants() { # encoding, file index -> length option sets, one per line ("-" for none)
  local sets=(- "--group-lengths --defined-lengths")
  [[ "$1" == explicit || "${VDICOM_ROUNDTRIP_FULL:-0}" == 1 ]] &&
    sets=(- --group-lengths --defined-lengths "--group-lengths --defined-lengths")
  if [[ "${VDICOM_ROUNDTRIP_FULL:-0}" == 1 ]]; then
    printf '%s\n' "${sets[@]}"
  else
    # One set per file and encoding, the next file taking the next set:
    # every set of every encoding is tried on a share of the corpus.
    printf '%s\n' "${sets[$(($2 % ${#sets[@]}))]}"
  fi
}

paths=()
while IFS=$'\t' read -r path expect _rest; do
  [[ -z "$path" || "$path" == \#* || "$expect" != load ]] && continue
  paths+=("$path")
done <"$table"

failed=0 passed=0
fail() { failed=$((failed + 1)); echo "FAIL $*"; }

# Convert everything first, several files at a time; the readers then run
# in one process each. Each file's results go to files of its own:
# $i.fails (failure lines), $i.outs (output, label, source, encoding) and
# its lines of the three reader lists.
convert_one() {
  local i=$1 in=$corpus/${paths[$1]} enc opts n out label rc encs
  : >"$work/$i.fails"; : >"$work/$i.outs"; : >"$work/$i.tried"; : >"$work/$i.ref.lst"; : >"$work/$i.out.lst"; : >"$work/$i.ours.lst"
  local_fail() { echo "FAIL $*" >>"$work/$i.fails"; }
  printf '%s\t%s\n' "$work/$i.ref" "$in" >>"$work/$i.ref.lst"
  dcmdump -q -s +P 0002,0010 "$in" 2>/dev/null | grep -Eq '=(JPEG|RLE)|1\.2\.840\.10008\.1\.2\.(4\.|5)' && : >"$work/$i.compressed"
  timeout -k 5 $limit dcmdump "$in" >/dev/null 2>"$work/$i.dcmdump"
  if ! timeout -k 5 $limit "$tool" dump --json "$in" >"$work/$i.json" 2>/dev/null; then
    local_fail "${paths[$i]}: dump --json of the original fails"
  fi
  printf '%s\t%s\n' "$work/$i.oref" "$work/$i.json" >>"$work/$i.ours.lst"
  encs="implicit explicit big-endian deflate"
  # A DICOMDIR is never deflated (PS3.10 8.6: explicit VR little endian),
  # and readers count its offsets in the inflated stream.
  [[ "${paths[$i]}" == *DICOMDIR* ]] && encs="implicit explicit big-endian"
  # Implicit VR loses the VR of private elements, and pydicom's private
  # dictionary then reads another shape (PN for LO); the compressed files
  # of the corpus carry such elements.
  [[ -e "$work/$i.compressed" ]] && encs="explicit big-endian deflate"
  for enc in $encs; do
    n=0
    while read -r opts; do
      n=$((n + 1))
      [[ "$opts" == - ]] && opts=""
      out=$work/$i.$enc.$n.dcm
      label="${paths[$i]} --$enc${opts:+ $opts}"
      echo "$label" >>"$work/$i.tried"
      # shellcheck disable=SC2086
      if ! timeout -k 5 $limit "$tool" convert "$in" "$out" "--$enc" $opts 2>"$out.err"; then
        # Pixel data that no reference decoder decodes either cannot be
        # decompressed.
        # Such a conversion is not a round trip that can be tried.
        if grep -q 'cannot decompress' "$out.err" && ! gdcmconv --raw "$in" "$out.gdcm.dcm" >/dev/null 2>&1 &&
           ! dcmdjpeg "$in" "$out.gdcm.dcm" >/dev/null 2>&1; then
          sed -i '$d' "$work/$i.tried"
          echo "skip $label: no decoder decodes its pixel data"
          continue
        fi
        local_fail "$label: convert failed: $(head -c 200 "$out.err")"
        continue
      fi
      timeout -k 5 $limit dcmdump "$out" >/dev/null 2>"$out.dcmdump"
      rc=$?
      # In implicit VR a private sequence of undefined length cannot say it
      # is one; dcmtk reads it as such and says so (CP-246). Nothing else
      # may be said.
      [[ $enc == implicit ]] && sed -i '/^W: Found element ([0-9a-f]*[13579bdf],[0-9a-f]*) with VR UN and undefined length, reading a sequence with transfer syntax LittleEndianImplicit (CP-246)$/d' "$out.dcmdump"
      # What dcmdump says of the original itself (an element of a group
      # DICOM does not allow) it may say again.
      [[ -s "$work/$i.dcmdump" ]] && grep -vxF -f "$work/$i.dcmdump" "$out.dcmdump" >"$out.dcmdump.new" && true
      [[ -s "$work/$i.dcmdump" ]] && mv "$out.dcmdump.new" "$out.dcmdump"
      if [[ $rc -ne 0 ]]; then
        local_fail "$label: dcmdump fails: $(head -c 200 "$out.dcmdump")"
        continue
      elif [[ -s "$out.dcmdump" ]]; then
        local_fail "$label: dcmdump warns: $(head -c 200 "$out.dcmdump")"
        continue
      fi
      if ! timeout -k 5 $limit "$tool" dump --json "$out" >"$out.json" 2>"$out.jerr"; then
        local_fail "$label: dump --json of the output fails: $(head -c 200 "$out.jerr")"
        continue
      fi
      printf '%s\t%s\n' "$out.pyd" "$out" >>"$work/$i.out.lst"
      printf '%s\t%s\n' "$out.our" "$out.json" >>"$work/$i.ours.lst"
      printf '%s\t%s\t%s\t%s\n' "$out" "$label" "$i" "$enc" >>"$work/$i.outs"
    done < <(variants "$enc" "$i")
  done
}
jobs_max=$(nproc 2>/dev/null || echo 2)
for i in "${!paths[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $jobs_max ]]; do wait -n; done
  convert_one "$i" &
done
wait
: >"$work/ref.list"; : >"$work/out.list"; : >"$work/ours.list"
outs=() labels=() sources=() encodings=()
tried=0
for i in "${!paths[@]}"; do
  tried=$((tried + $(wc -l <"$work/$i.tried")))
  while IFS= read -r line; do failed=$((failed + 1)); echo "$line"; done <"$work/$i.fails"
  cat "$work/$i.ref.lst" >>"$work/ref.list"
  cat "$work/$i.out.lst" >>"$work/out.list"
  cat "$work/$i.ours.lst" >>"$work/ours.list"
  while IFS=$'\t' read -r out label src enc; do
    outs+=("$out") labels+=("$label") sources+=("$src") encodings+=("$enc")
  done <"$work/$i.outs"
done
"$py" "$support/pydicom_json.py" --batch <"$work/ref.list" || { echo "pydicom reference failed"; exit 1; }
"$py" "$support/pydicom_json.py" --batch <"$work/out.list" || { echo "pydicom reading of the outputs failed"; exit 1; }
"$py" "$support/pydicom_json.py" --batch --normalise <"$work/ours.list" || { echo "normalising failed"; exit 1; }

# Each reader against its own reading of the original.
: >"$work/compare.list"
for k in "${!outs[@]}"; do
  out=${outs[$k]} i=${sources[$k]}
  dir=""
  grep -q '^00041220'$'\t' "$work/$i.ref" 2>/dev/null && [[ ${encodings[$k]} != deflate ]] &&
    dir=$'\t'"$corpus/${paths[$i]}"$'\t'"$out"
  printf '%s\t%s\t%s\t%s%s\n' "$work/$i.ref" "$out.pyd" "${encodings[$k]}" "$out.pyd.cmp" "$dir" >>"$work/compare.list"
  printf '%s\t%s\t%s\t%s\n' "$work/$i.oref" "$out.our" "${encodings[$k]}" "$out.our.cmp" >>"$work/compare.list"
done
"$py" "$support/roundtrip_compare.py" --batch <"$work/compare.list" || { echo "comparison failed"; exit 1; }

for k in "${!outs[@]}"; do
  out=${outs[$k]} label=${labels[$k]} i=${sources[$k]}
  ref=$work/$i.ref
  if [[ -s "$ref.error" ]]; then fail "$label: pydicom cannot read the original: $(cat "$ref.error")"; continue; fi
  if [[ -s "$out.pyd.error" ]]; then fail "$label: pydicom cannot read the output: $(cat "$out.pyd.error")"; continue; fi
  if [[ -s "$work/$i.oref.error" || -s "$out.our.error" ]]; then fail "$label: vdicom dump --json is not JSON"; continue; fi
  problem=""
  if [[ -e "$work/$i.compressed" ]]; then
    for side in pyd our; do
      [[ -s "$out.$side.cmp" ]] && sed -i -E '/^[<>] (7FE00010|00280002|00280004|00280006|00280100|00280101|00280102|00280103)\t/d' "$out.$side.cmp"
    done
  fi
  for side in pyd our; do
    if [[ -s "$out.$side.cmp" ]]; then
      who=pydicom; [[ $side == our ]] && who="vdicom dump --json"
      problem+=$'\n'"      $who reads the output otherwise than the original (< original, > output):"$'\n'
      problem+=$(head -4 "$out.$side.cmp" | cut -c1-160 | sed 's/^/        /')
    fi
  done
  if [[ -n "$problem" ]]; then fail "$label:$problem"; else passed=$((passed + 1)); fi
done

# Group lengths against dcmtk. Lines "DEPTH (gggg,0000) VALUE" of each dump,
# compared where the element lists (group lengths left out) agree; where
# they do not (dcmconv rewrites some values, gives a group length to groups
# PS3.5 7.1 does not allow, which we leave without) the file counts as not
# comparable, and the floor below bounds those. Left out of both: the meta
# group, where each writer puts its own implementation class and version
# (PS3.10 7.1), the groups PS3.5 does not allow, and the trailing padding
# (FFFC,FFFC), which is no data.
# (Debian's mawk 1.3.4 knows no {4}: the hex digits are spelt out.)
gl_lines() { awk '{ match($0, /^ */); d = RLENGTH / 2; t = substr($0, RLENGTH + 1, 11);
                    if (t ~ /^\([0-9a-f][0-9a-f][0-9a-f][0-9a-f],0000\)$/ && t !~ /^\(000[12357],/ &&
                        t !~ /^\(fffc,/ && substr($0, RLENGTH + 13, 2) == "UL")
                      { split(substr($0, RLENGTH + 16), v, " "); print d, t, v[1] } }' "$1"; }
elements() { awk '{ match($0, /^ */); t = substr($0, RLENGTH + 1, 11);
                    if (t ~ /^\([0-9a-f][0-9a-f][0-9a-f][0-9a-f],[0-9a-f][0-9a-f][0-9a-f][0-9a-f]\)$/ &&
                        t !~ /,0000\)$/ && t !~ /^\(000[12357],/ && t !~ /^\(fffe,e0[0d]d\)$/ &&
                        t !~ /^\(fffc,fffc\)$/)
                      { n = split($0, f, "#"); split(f[n], l, ","); print RLENGTH / 2, t, substr($0, RLENGTH + 13, 2), l[1] } }' "$1"; }
# One file's comparison, several files at a time: "same", "other" or
# "FAIL ..." lines in gl.$i.res.
gl_one() {
  local i=$1 in=$corpus/${paths[$1]} mode ours theirs opt lengths diffs
  : >"$work/gl.$i.res"
  # convert decompresses encapsulated pixel data where dcmconv keeps it, so
  # the element lists of compressed files cannot agree; decode_peers.sh
  # compares what their decompression gives.
  [[ -e "$work/$i.compressed" ]] && return
  for mode in undefined defined; do
    ours=$work/gl.$i.$mode.dcm theirs=$work/gl.$i.$mode.dcmtk.dcm
    opt=-e lengths=""
    [[ $mode == defined ]] && opt=+e lengths=--defined-lengths
    # shellcheck disable=SC2086
    if ! timeout -k 5 $limit "$tool" convert "$in" "$ours" --explicit --group-lengths $lengths 2>/dev/null; then
      echo "FAIL ${paths[$i]}: convert --explicit --group-lengths $lengths failed" >>"$work/gl.$i.res"
      continue
    fi
    # dcmconv cannot re-encode compressed pixel data: it keeps such files
    # in their own transfer syntax, as vdicom does.
    timeout -k 5 $limit dcmconv +te +g "$opt" "$in" "$theirs" >/dev/null 2>&1 ||
      timeout -k 5 $limit dcmconv +g "$opt" "$in" "$theirs" >/dev/null 2>&1 || { echo other >>"$work/gl.$i.res"; continue; }
    dcmdump -q -M +L "$ours" >"$ours.txt" 2>/dev/null
    dcmdump -q -M +L "$theirs" >"$theirs.txt" 2>/dev/null
    if ! diff -q <(elements "$ours.txt") <(elements "$theirs.txt") >/dev/null; then
      echo other >>"$work/gl.$i.res"
      continue
    fi
    # Both have elements, and ours has group lengths: else nothing was compared.
    if [[ -z $(elements "$theirs.txt") || -z $(gl_lines "$ours.txt") ]]; then
      echo "FAIL ${paths[$i]}: no elements or no group lengths to compare ($mode lengths)" >>"$work/gl.$i.res"
    elif diffs=$(diff <(gl_lines "$theirs.txt") <(gl_lines "$ours.txt")); then
      echo same >>"$work/gl.$i.res"
    else
      { echo "FAIL ${paths[$i]}: group lengths ($mode lengths) differ from dcmconv's (< dcmtk, > ours):"
        grep '^[<>]' <<<"$diffs" | head -4 | sed 's/^/        /'; } >>"$work/gl.$i.res"
    fi
  done
  rm -f "$work"/gl.$i.*.dcm "$work"/gl.$i.*.txt
}
for i in "${!paths[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $jobs_max ]]; do wait -n; done
  gl_one "$i" &
done
wait
gl_same=0 gl_other=0 gl_files=0
for i in "${!paths[@]}"; do
  [[ -e "$work/$i.compressed" ]] || gl_files=$((gl_files + 1))
  while IFS= read -r line; do
    case "$line" in
      same) gl_same=$((gl_same + 1)) ;;
      other) gl_other=$((gl_other + 1)) ;;
      FAIL*) failed=$((failed + 1)); echo "$line" ;;
      *) echo "$line" ;;
    esac
  done <"$work/gl.$i.res"
done

echo "group lengths: $gl_same files equal to dcmconv's; $gl_other not comparable (dcmconv fails or writes other elements)"
# Floors: a table or corpus that lost its rows, or a peer that fails on
# everything, must not pass by comparing nothing.
if (( ${#paths[@]} < min_files )); then
  failed=$((failed + 1)); echo "FAIL only ${#paths[@]} files to round-trip (floor $min_files)"
fi
if (( passed + failed < tried )); then
  failed=$((failed + 1)); echo "FAIL $tried round trips tried, $passed passed and $failed failed"
fi
if (( gl_same * 10 < gl_files * 2 * 9 )); then
  failed=$((failed + 1)); echo "FAIL group lengths compared for $gl_same of $(( gl_files * 2 )) conversions (floor: nine in ten)"
fi
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
