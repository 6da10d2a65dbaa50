#!/usr/bin/env bash
# The tool's committed tables (SOP class keywords, tags with a choice of
# VRs) are what tools/gen makes from Debian's python3-pydicom: run the
# generators into a temporary folder and compare byte for byte. Skipped
# (exit 77) where that package is missing.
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
"$python" "$root/tools/gen/gen_sop_keywords.py" --out "$out/sop_class_keywords.cpp" >/dev/null
"$python" "$root/tools/gen/gen_vr_choices.py" --out "$out/vr_choices.cpp" >/dev/null
status=0
for file in sop_class_keywords.h sop_class_keywords.cpp vr_choices.h vr_choices.cpp; do
  if ! cmp -s "$root/tools/vdicom/common/$file" "$out/$file"; then
    echo "tools/vdicom/common/$file differs from the generator's output:"
    diff -u "$root/tools/vdicom/common/$file" "$out/$file" | head -40 || true
    status=1
  fi
done
[[ $status -eq 0 ]] && echo "tool tables reproduced byte for byte"
exit $status
