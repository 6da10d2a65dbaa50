#!/usr/bin/env bash
# A stand-in for `vdicom` built from the two references, so that the corpus
# harness can be proven on itself (VDICOM_DUMP_CMD=.../reference_dumper.sh):
#   reference_dumper.sh help dump
#   reference_dumper.sh dump FILE          dcmdump's listing
#   reference_dumper.sh dump --json FILE   pydicom's DICOM JSON
# It follows the outcome rule the reader has: a file that dcmdump cannot read
# completely is still accepted when what was read holds Pixel Data and at
# least 11 elements; otherwise it fails with a message and exit status 1.
#
# STANDIN_BREAK=KIND:PATTERN[;KIND:PATTERN...] spoils the result for files
# whose path matches the glob PATTERN, to show that the harness reports it.
# KIND is one of
#   json    a string value in the JSON is changed
#   length  the length of one listed element (group 0008) is changed
#   accept  a file that cannot be read is dumped with success anyway
#   crash   the dumper dies of SIGSEGV
set -u
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3

STANDIN_BREAK=${STANDIN_BREAK:-}
broken() { # path kind
  local entry
  IFS=';' read -ra entries <<<"$STANDIN_BREAK"
  for entry in "${entries[@]}"; do
    [[ "${entry%%:*}" == "$2" && "$1" == ${entry#*:} ]] && return 0
  done
  return 1
}

case "${1:-}" in
  help)
    [[ "${2:-}" == dump ]] || exit 2
    echo "usage: reference_dumper.sh dump [--json] FILE"
    exit 0 ;;
  dump) shift ;;
  *) echo "reference_dumper.sh: unknown command '${1:-}'" >&2; exit 2 ;;
esac

json=0
if [[ "${1:-}" == --json ]]; then json=1; shift; fi
file=${1:?file}
broken "$file" crash && kill -SEGV $$

if [[ $json -eq 1 ]]; then
  if broken "$file" json; then
    # Change the first string value: the element keeps its tag and VR.
    "$py" "$here/pydicom_json.py" --raw "$file" | "$py" -c '
import json, sys
doc = json.load(sys.stdin)
for el in doc.values():
    if isinstance(el.get("Value", [None])[0], str):
        el["Value"][0] += "BROKEN"
        break
json.dump(doc, sys.stdout)'
  else
    "$py" "$here/pydicom_json.py" --raw "$file"
  fi
  exit "${PIPESTATUS[0]}"
fi

options=(-dc -Un -M +Qo)
err=$(mktemp)
trap 'rm -f "$err"' EXIT
if listing=$(dcmdump "${options[@]}" "$file" 2>"$err"); then
  :
else
  listing=$(dcmdump -q +E "${options[@]}" "$file" 2>/dev/null)
  elements=$(grep -c '^ *(' <<<"$listing")
  if ! broken "$file" accept && { ! grep -q '^(7fe0,0010)' <<<"$listing" || [[ $elements -lt 11 ]]; }; then
    echo "reference_dumper.sh: $file: cannot be read: $(grep -m1 '^E:' "$err")" >&2
    exit 1
  fi
fi
if broken "$file" length; then
  # The first element of group 0008 gets a length 9 digits longer.
  n=$(grep -n '^(0008,.*# *[0-9]' <<<"$listing" | head -1 | cut -d: -f1)
  listing=$(sed "${n}s/# *\([0-9]*\),/# 9\1,/" <<<"$listing")
fi
printf '%s\n' "$listing"
