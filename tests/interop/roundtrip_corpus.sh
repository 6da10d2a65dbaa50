#!/usr/bin/env bash
# Round trips of pydicom's test corpus through `vdicom convert`: every file
# that the corpus table expects to load is written in implicit VR little
# endian, explicit VR little endian, explicit VR big endian and deflated,
# with and without group lengths and defined lengths, and each output
#   - is read by dcmdump with exit status 0 and nothing on stderr,
#   - is read by pydicom and by `vdicom dump --json`, and both equal
#     pydicom's reading of the original, value for value
#     (support/pydicom_json.py normalises; the meta group is left out),
# so outputs with and without defined lengths describe the same tree.
# Compressed pixel data is kept as it is, explicit VR little endian.
# Then the group lengths of `--explicit --group-lengths` (with and without
# --defined-lengths) are compared with what `dcmconv +te +g -e/+e` writes
# for the same file, where both list the same elements.
#
#   roundtrip_corpus.sh TOOL [TESTS_DATA]
#
# Exit 0 when all pass, 1 otherwise, 77 (skipped) when the tool lacks
# `convert` or `dump`, or a peer is missing.
# Environment:
#   VDICOM_CORPUS        corpus folder (default: pydicom's test_files)
#   VDICOM_CORPUS_TABLE  rows (default: corpus.tsv beside this script)
#   VDICOM_ROUNDTRIP_FULL=1  every length variant for every encoding (default:
#                        all four for explicit VR little endian, none and both
#                        for the other encodings)
set -u
tool=${1:?usage: roundtrip_corpus.sh TOOL [TESTS_DATA]}
here=$(cd "$(dirname "$0")" && pwd)
support=$here/support
py=/usr/bin/python3
corpus=${VDICOM_CORPUS:-/usr/lib/python3/dist-packages/pydicom/data/test_files}
table=${VDICOM_CORPUS_TABLE:-$here/corpus.tsv}
limit=20

for cmd in convert dump; do
  if ! "$tool" help "$cmd" >/dev/null 2>&1; then echo "skipped: $tool has no $cmd command"; exit 77; fi
done
for need in "$py" dcmdump dcmconv timeout; do
  if ! command -v "$need" >/dev/null; then echo "skipped: $need is not installed"; exit 77; fi
done
if [[ ! -d "$corpus" || ! -f "$table" ]]; then echo "skipped: no corpus at $corpus"; exit 77; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-roundtrip.XXXXXX")
trap 'rm -rf "$work"' EXIT

variants() { # encoding -> length option sets, one per line ("-" for none)
  if [[ "$1" == explicit || "${VDICOM_ROUNDTRIP_FULL:-0}" == 1 ]]; then
    printf '%s\n' - --group-lengths --defined-lengths "--group-lengths --defined-lengths"
  else
    printf '%s\n' - "--group-lengths --defined-lengths"
  fi
}

paths=()
while IFS=$'\t' read -r path expect _rest; do
  [[ -z "$path" || "$path" == \#* || "$expect" != load ]] && continue
  paths+=("$path")
done <"$table"

failed=0 passed=0
fail() { failed=$((failed + 1)); echo "FAIL $*"; }

# Convert everything first; the readers then run in one process each.
: >"$work/ref.list"; : >"$work/out.list"; : >"$work/ours.list"
outs=() labels=() sources=()
for i in "${!paths[@]}"; do
  in=$corpus/${paths[$i]}
  printf '%s\t%s\n' "$work/$i.ref" "$in" >>"$work/ref.list"
  for enc in implicit explicit big-endian deflate; do
    n=0
    while read -r opts; do
      n=$((n + 1))
      [[ "$opts" == - ]] && opts=""
      out=$work/$i.$enc.$n.dcm
      label="${paths[$i]} --$enc${opts:+ $opts}"
      # shellcheck disable=SC2086
      if ! timeout -k 5 $limit "$tool" convert "$in" "$out" "--$enc" $opts 2>"$out.err"; then
        fail "$label: convert failed: $(head -c 200 "$out.err")"
        continue
      fi
      if ! timeout -k 5 $limit dcmdump "$out" >/dev/null 2>"$out.dcmdump"; then
        fail "$label: dcmdump fails: $(head -c 200 "$out.dcmdump")"
        continue
      elif [[ -s "$out.dcmdump" ]]; then
        fail "$label: dcmdump warns: $(head -c 200 "$out.dcmdump")"
        continue
      fi
      if ! timeout -k 5 $limit "$tool" dump --json "$out" >"$out.json" 2>"$out.jerr"; then
        fail "$label: dump --json of the output fails: $(head -c 200 "$out.jerr")"
        continue
      fi
      printf '%s\t%s\n' "$out.pyd" "$out" >>"$work/out.list"
      printf '%s\t%s\n' "$out.our" "$out.json" >>"$work/ours.list"
      outs+=("$out") labels+=("$label") sources+=("$i")
    done < <(variants "$enc")
  done
done
"$py" "$support/pydicom_json.py" --batch <"$work/ref.list" || { echo "pydicom reference failed"; exit 1; }
"$py" "$support/pydicom_json.py" --batch <"$work/out.list" || { echo "pydicom reading of the outputs failed"; exit 1; }
"$py" "$support/pydicom_json.py" --batch --normalise <"$work/ours.list" || { echo "normalising failed"; exit 1; }

for k in "${!outs[@]}"; do
  out=${outs[$k]} label=${labels[$k]} ref=$work/${sources[$k]}.ref
  if [[ -s "$ref.error" ]]; then fail "$label: pydicom cannot read the original: $(cat "$ref.error")"; continue; fi
  if [[ -s "$out.pyd.error" ]]; then fail "$label: pydicom cannot read the output: $(cat "$out.pyd.error")"; continue; fi
  problem=""
  for side in pyd our; do
    if ! diffs=$(diff "$ref" "$out.$side"); then
      who=pydicom; [[ $side == our ]] && who="vdicom dump --json"
      problem+=$'\n'"      $who differs from the original (< original, > output):"$'\n'
      problem+=$(grep '^[<>]' <<<"$diffs" | head -4 | cut -c1-160 | sed 's/^/        /')
    fi
  done
  if [[ -n "$problem" ]]; then fail "$label:$problem"; else passed=$((passed + 1)); fi
done

# Group lengths against dcmtk. Lines "DEPTH (gggg,0000) VALUE" of each dump;
# compared where the element lists (group lengths left out) agree.
gl_lines() { awk '{ match($0, /^ */); d = RLENGTH / 2; t = substr($0, RLENGTH + 1, 11);
                    if (t ~ /^\([0-9a-f]{4},0000\)$/ && substr($0, RLENGTH + 13, 2) == "UL")
                      { split(substr($0, RLENGTH + 16), v, " "); print d, t, v[1] } }' "$1"; }
elements() { awk '{ match($0, /^ */); t = substr($0, RLENGTH + 1, 11);
                    if (t ~ /^\([0-9a-f]{4},[0-9a-f]{4}\)$/ && t !~ /,0000\)$/ && t !~ /^\(fffe,e0[0d]d\)$/)
                      { n = split($0, f, "#"); split(f[n], l, ","); print RLENGTH / 2, t, substr($0, RLENGTH + 13, 2), l[1] } }' "$1"; }
gl_same=0 gl_other=0
for i in "${!paths[@]}"; do
  in=$corpus/${paths[$i]}
  for mode in undefined defined; do
    ours=$work/gl.$i.$mode.dcm theirs=$work/gl.$i.$mode.dcmtk.dcm
    opt=-e lengths=""
    [[ $mode == defined ]] && opt=+e lengths=--defined-lengths
    # shellcheck disable=SC2086
    timeout -k 5 $limit "$tool" convert "$in" "$ours" --explicit --group-lengths $lengths 2>/dev/null || continue
    timeout -k 5 $limit dcmconv +te +g "$opt" "$in" "$theirs" >/dev/null 2>&1 || { gl_other=$((gl_other + 1)); continue; }
    dcmdump -q -M +L "$ours" >"$ours.txt" 2>/dev/null
    dcmdump -q -M +L "$theirs" >"$theirs.txt" 2>/dev/null
    if ! diff -q <(elements "$ours.txt") <(elements "$theirs.txt") >/dev/null; then
      gl_other=$((gl_other + 1))
      continue
    fi
    if diffs=$(diff <(gl_lines "$theirs.txt") <(gl_lines "$ours.txt")); then
      gl_same=$((gl_same + 1))
    else
      fail "${paths[$i]}: group lengths ($mode lengths) differ from dcmconv's (< dcmtk, > ours):"$'\n'"$(grep '^[<>]' <<<"$diffs" | head -4 | sed 's/^/        /')"
    fi
  done
  rm -f "$work"/gl.$i.*
done

echo "group lengths: $gl_same files equal to dcmconv's; $gl_other not comparable (dcmconv fails or writes other elements)"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
