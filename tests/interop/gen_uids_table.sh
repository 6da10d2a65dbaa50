#!/usr/bin/env bash
# The committed default UID table is what tools/gen/gen_uids.py makes from
# Debian's python3-pydicom: run the generator into a temporary folder and
# compare byte for byte. Skipped (exit 77) where that package is missing.
# Arguments: the vdicom tool and tests/data (both unused here).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
python=/usr/bin/python3
if [[ ! -x $python ]] || ! [[ -f /usr/lib/python3/dist-packages/pydicom/_uid_dict.py ]]; then
  echo "SKIP: Debian's python3-pydicom is not installed"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$python" "$root/tools/gen/gen_uids.py" --out-dir "$out"
status=0
for file in uid_current_table.h uid_current_table.cpp; do
  if ! cmp -s "$root/dictionary/tables/$file" "$out/$file"; then
    echo "dictionary/tables/$file differs from the generator's output:"
    diff -u "$root/dictionary/tables/$file" "$out/$file" | head -40 || true
    status=1
  fi
done
[[ $status -eq 0 ]] && echo "appended UID table reproduced byte for byte"
exit $status
