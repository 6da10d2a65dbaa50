#!/usr/bin/env bash
# The committed context group table is what tools/gen/gen_cid_table.py makes
# from the installed python3-pydicom. Skips (77) when pydicom's context group
# data is not installed. Arguments: tool path (unused), tests/data folder.
set -euo pipefail
root=$(cd "$(dirname "$2")/.." && pwd)
data=/usr/lib/python3/dist-packages/pydicom/sr/_cid_dict.py
if [[ ! -x /usr/bin/python3 || ! -f $data ]]; then
  echo "skipped: python3-pydicom is not installed"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$root/tools/gen/gen_cid_table.py" --out-dir "$out" --quiet
status=0
for file in dictionary/tables/cid_table.h dictionary/tables/cid_table.cpp tools/gen/cid_counts.txt; do
  if ! diff -q "$root/$file" "$out/$file" >/dev/null; then
    echo "differs from the generator's output: $file" >&2
    diff -u "$root/$file" "$out/$file" | head -40 >&2 || true
    status=1
  fi
done
exit $status
