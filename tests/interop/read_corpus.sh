#!/usr/bin/env bash
# Reads every file of pydicom's test corpus (tests/interop/corpus.tsv) with
# `vdicom dump` and `vdicom dump --json` and compares, element for element,
# with dcmtk's dcmdump and with pydicom reading the same file.
#
#   read_corpus.sh TOOL [TESTS_DATA]
#
# Exit 0 when every row behaves as the table says, 1 otherwise, 77 (skipped)
# when the tool has no dump command yet (`TOOL help dump` fails). Prints one
# line per file and, alone on the last line, "N passed, M failed".
#
# Environment:
#   VDICOM_DUMP_CMD      a command used instead of TOOL (called as TOOL is, e.g.
#                        support/reference_dumper.sh to prove the harness)
#   VDICOM_CORPUS        corpus folder (default: pydicom's test_files)
#   VDICOM_CORPUS_TABLE  table of rows (default: corpus.tsv beside this script)
#   VDICOM_CORPUS_KEEP   a folder to keep every listing and JSON in, for diffs
#
# Outcome per row ("expect" column):
#   load     `dump FILE` and `dump --json FILE` exit 0 and match both references
#   partial  the same, leaving out the elements in the "ignore" column
#   fail     `dump FILE` exits non-zero but below 128 (no signal), within the
#            time limit, with a message on stderr
#   skip     not DICOM: only "no crash and no hang" is required
# Each run has a 20 s limit; a hang counts as a failure.
#
# The `vdicom dump FILE` listing, as compared here (support/dcmdump_elements.py
# reduces both sides to "DEPTH (gggg,eeee) VR LENGTH"):
#
#   (0008,0005) CS [ISO_IR 100]                             #  10, 1 SpecificCharacterSet
#   (0008,1140) SQ (Sequence with explicit length #=1)      #  86, 1 ReferencedImageSequence
#     (fffe,e000) na (Item with explicit length #=2)          #  78, 1 Item
#       (0008,1150) UI [1.2.840.10008.5.1.4.1.1.2]              #  26, 1 ReferencedSOPClassUID
#   (7fe0,0010) OB (PixelSequence #=2)                      # u/l, 1 PixelData
#     (fffe,e000) pi (no value available)                     #   0, 1 Item
#     (fffe,e000) pi ff\d8\ff\e0\00\10\4a\46...               # 4176, 1 Item
#
# - One element per line, in stream order, preceded by two spaces per nesting
#   level: an item is one level below its sequence, the item's elements two.
# - "(gggg,eeee)" in lower-case hex, one space, the VR (two letters), one
#   space, the value, then "# LENGTH, VM NAME" at the end of the line.
# - VR: the VR the element was read with. An element read as a sequence is
#   SQ, also when the file said UN with undefined length (PS3.5 6.2.2).
#   Items, in sequences and in encapsulated Pixel Data, are (fffe,e000) with
#   VR "na" ("pi" in Pixel Data, as dcmdump prints; the VR of items is not
#   compared). Encapsulated Pixel Data is OB (PS3.5 A.4).
# - VALUE: free text on one line (no raw control characters: escape them),
#   not compared. Text in [brackets], numbers bare, binary as hex bytes
#   "00\01\..." shortened with "...", sequences and items as "(...)".
# - LENGTH: the value length from the element header in decimal, or "u/l"
#   for an undefined length (sequences, items, encapsulated Pixel Data).
#   The "#" column is free but the line must end in "# LENGTH, VM NAME".
# - The meta group (0002,xxxx) is listed first, like the data set. Group
#   lengths (gggg,0000), trailing padding (fffc,fffc) and item and sequence
#   delimitation items may be listed or not: they are not compared.
#
# `vdicom dump --json FILE` writes one PS3.18 Annex F document; the rules
# by which both sides are normalised are at the top of support/pydicom_json.py
# and in tests/interop/README.md.
set -u
tool=${1:?usage: read_corpus.sh TOOL [TESTS_DATA]}
here=$(cd "$(dirname "$0")" && pwd)
support=$here/support
py=/usr/bin/python3
corpus=${VDICOM_CORPUS:-/usr/lib/python3/dist-packages/pydicom/data/test_files}
table=${VDICOM_CORPUS_TABLE:-$here/corpus.tsv}
dump=${VDICOM_DUMP_CMD:-$tool}
limit=20

if ! "$dump" help dump >/dev/null 2>&1; then
  echo "skipped: $dump has no dump command"
  exit 77
fi
for need in "$py" dcmdump timeout; do
  if ! command -v "$need" >/dev/null; then echo "skipped: $need is not installed"; exit 77; fi
done
if [[ ! -d "$corpus" || ! -f "$table" ]]; then
  echo "skipped: no corpus at $corpus"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT

paths=() expects=() ignores=()
: >"$work/ref_json.list"; : >"$work/ref_dump.list"
while IFS=$'\t' read -r path expect options ignore _what _reason; do
  [[ -z "$path" || "$path" == \#* ]] && continue
  i=${#paths[@]}
  paths+=("$path") expects+=("$expect") ignores+=("$ignore")
  if [[ "$expect" == load || "$expect" == partial ]]; then
    [[ "$options" == - ]] && options=""
    printf '%s\t%s\n' "$work/$i.ref.json" "$corpus/$path" >>"$work/ref_json.list"
    printf '%s\t%s\t%s\n' "$work/$i.ref.dump" "$corpus/$path" "$options" >>"$work/ref_dump.list"
  fi
done <"$table"

if [[ ${#paths[@]} -eq 0 ]]; then
  echo "no rows in $table"
  echo "0 passed, 1 failed"
  exit 1
fi

# The references, each in one process for the whole corpus.
"$py" "$support/pydicom_json.py" --batch <"$work/ref_json.list" || { echo "pydicom reference failed"; exit 1; }
"$py" "$support/dcmdump_elements.py" --batch <"$work/ref_dump.list" || { echo "dcmdump reference failed"; exit 1; }

# Our side: every run first, then the normalisation in one process each.
declare -a dump_rc json_rc
: >"$work/our_json.list"; : >"$work/our_dump.list"
for i in "${!paths[@]}"; do
  file=$corpus/${paths[$i]}
  timeout -k 5 $limit "$dump" dump "$file" >"$work/$i.dump" 2>"$work/$i.err"
  dump_rc[$i]=$?
  json_rc[$i]=-
  if [[ "${expects[$i]}" == load || "${expects[$i]}" == partial ]]; then
    timeout -k 5 $limit "$dump" dump --json "$file" >"$work/$i.json" 2>"$work/$i.jerr"
    json_rc[$i]=$?
    printf '%s\t%s\n' "$work/$i.our.json" "$work/$i.json" >>"$work/our_json.list"
    printf '%s\t%s\n' "$work/$i.our.dump" "$work/$i.dump" >>"$work/our_dump.list"
  fi
done
"$py" "$support/pydicom_json.py" --batch --normalise <"$work/our_json.list"
"$py" "$support/dcmdump_elements.py" --batch --normalise <"$work/our_dump.list"

# Leaves out the elements of a comma-separated tag list (GGGGEEEE) at any depth.
drop_json() { # file tags
  if [[ "$2" == - ]]; then cat "$1"; return; fi
  grep -Eiv "(^|\.)(${2//,/|})"$'\t' "$1"
}
drop_dump() { # file tags
  if [[ "$2" == - ]]; then cat "$1"; return; fi
  local pattern
  pattern=$(sed -E 's/([0-9A-Fa-f]{4})([0-9A-Fa-f]{4})/\\(\1,\2\\)/g; s/,\\\(/|\\(/g' <<<"$2")
  grep -Eiv "^[0-9]+ ($pattern) " "$1"
}
compare() { # what reference ours tags
  local diffs
  diffs=$(diff <(drop_"$1" "$2" "$4") <(drop_"$1" "$3" "$4"))
  [[ -z "$diffs" ]] && return 0
  echo "      $1 differs (< reference, > ours):"
  grep '^[<>]' <<<"$diffs" | head -6 | cut -c1-160 | sed 's/^/        /'
  return 1
}

passed=0 failed=0 skipped=0
for i in "${!paths[@]}"; do
  path=${paths[$i]} expect=${expects[$i]} rc=${dump_rc[$i]}
  problem="" detail=""
  if [[ $rc -eq 124 || $rc -eq 137 ]]; then
    problem="hangs (no result within ${limit} s)"
  elif [[ $rc -ge 128 ]]; then
    problem="crashes (exit $rc)"
  else
    case "$expect" in
      skip) ;;
      fail)
        if [[ $rc -eq 0 ]]; then problem="loads, but the file is broken"
        elif [[ ! -s "$work/$i.err" ]]; then problem="fails without a message on stderr"
        fi ;;
      load|partial)
        jrc=${json_rc[$i]}
        if [[ $rc -ne 0 ]]; then
          problem="dump exits $rc: $(head -c 200 "$work/$i.err")"
        elif [[ $jrc -ne 0 ]]; then
          problem="dump --json exits $jrc: $(head -c 200 "$work/$i.jerr")"
        elif [[ -s "$work/$i.ref.json.error" ]]; then
          problem="pydicom reference: $(cat "$work/$i.ref.json.error")"
        elif [[ -s "$work/$i.our.json.error" ]]; then
          problem="dump --json is not JSON: $(cat "$work/$i.our.json.error")"
        else
          detail=$(compare json "$work/$i.ref.json" "$work/$i.our.json" "${ignores[$i]}";
                   compare dump "$work/$i.ref.dump" "$work/$i.our.dump" "${ignores[$i]}")
          [[ -n "$detail" ]] && problem="differs from the references"
        fi ;;
      *) problem="unknown expectation '$expect' in the table" ;;
    esac
  fi
  if [[ -n "$problem" ]]; then
    failed=$((failed + 1))
    echo "FAIL $path ($expect): $problem"
    [[ -n "$detail" ]] && printf '%s\n' "$detail"
  elif [[ "$expect" == skip ]]; then
    skipped=$((skipped + 1))
    echo "ok   $path (skip: not DICOM, exit $rc)"
  else
    passed=$((passed + 1))
    echo "ok   $path ($expect)"
  fi
done

if [[ -n "${VDICOM_CORPUS_KEEP:-}" ]]; then
  mkdir -p "$VDICOM_CORPUS_KEEP" && cp "$work"/* "$VDICOM_CORPUS_KEEP"/ 2>/dev/null
  echo "outputs kept in $VDICOM_CORPUS_KEEP (numbered by table row)"
fi
echo "$skipped non-DICOM files read without a crash"
echo "$((passed + skipped)) passed, $failed failed"
[[ $failed -eq 0 ]]
