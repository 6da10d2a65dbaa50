#!/usr/bin/env bash
# Image attributes and frames of every Pixel Data element of pydicom's test
# files against pydicom: `vdicom info` attributes and frame counts, and the
# bytes `vdicom frames --extract` writes for each frame. Arguments: tool
# path, tests/data folder.
set -u
here=$(cd "$(dirname "$0")" && pwd)
corpus=/usr/lib/python3/dist-packages/pydicom/data/test_files
if [[ ! -x /usr/bin/python3 || ! -d $corpus ]] || ! /usr/bin/python3 -c 'import pydicom' 2>/dev/null; then
  echo "skipped: needs Debian's python3-pydicom and its test files"
  exit 77
fi
mapfile -t files < <(find "$corpus" -maxdepth 1 -name '*.dcm' | sort)
exec /usr/bin/python3 "$here/support/frames_compare.py" "$1" "$here/corpus.tsv" "${files[@]}"
