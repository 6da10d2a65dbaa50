#!/usr/bin/env bash
# The committed IOD table is what tools/gen/gen_iod.py makes from GDCM's
# Part3.xml and the hand-kept files beside the generator. Skipped (exit 77)
# where the XML or Debian's python3 is missing.
# Arguments: tool path (unused), tests/data folder.
set -euo pipefail
root=$(cd "$(dirname "$2")/.." && pwd)
xml=/usr/share/gdcm-3.0/XML/Part3.xml
if [[ ! -x /usr/bin/python3 || ! -f $xml ]]; then
  echo "skipped: $xml (package libgdcm3.0) or /usr/bin/python3 is missing"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$root/tools/gen/gen_iod.py" --xml "$xml" --out "$out" --quiet
status=0
for file in iod_table.cpp iod_counts.h; do
  if ! diff -q "$root/dictionary/tables/$file" "$out/$file" >/dev/null; then
    echo "differs from the generator's output: dictionary/tables/$file" >&2
    diff -u "$root/dictionary/tables/$file" "$out/$file" | head -40 >&2 || true
    status=1
  fi
done
exit $status
