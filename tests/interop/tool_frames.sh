#!/usr/bin/env bash
# `vdicom frames` and the image part of `vdicom info` on files of pydicom's
# test corpus: listings of native, one-fragment and multi-frame data, help,
# and the error exits. Arguments: tool path, tests/data folder.
set -u
tool=$1
corpus=/usr/lib/python3/dist-packages/pydicom/data/test_files
[[ -d $corpus ]] || { echo "skipped: pydicom's test files are not installed"; exit 77; }
fail=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}
check "--help prints the usage" bash -c "'$tool' frames --help | grep -q '^usage: vdicom frames'"
check "native frames: offset and length" bash -c "'$tool' frames '$corpus/rtdose.dcm' |
  grep -q '^  frame 14: offset 5600, 400 bytes$'"
check "RLE frames through the offset table" bash -c "'$tool' frames '$corpus/SC_rgb_rle_2frame.dcm' |
  grep -q '^  frame 1: 664 bytes in 1 fragment (Basic Offset Table): 664$'"
check "info: image attributes" bash -c "'$tool' info '$corpus/MR_small_RLE.dcm' | grep -A12 '^pixel data:' |
  grep -q '^  compression:   1 (RLE)$'"
check "info: frames" bash -c "'$tool' info '$corpus/rtdose.dcm' | grep -q '^  frames:        15$'"
check "no Pixel Data: exit 1 with a message" bash -c "'$tool' frames '$corpus/rtplan.dcm' 2>&1 >/dev/null | grep -q 'no Pixel Data' && { '$tool' frames '$corpus/rtplan.dcm' 2>/dev/null; [ \$? -eq 1 ]; }"
check "unknown option: exit 2" bash -c "'$tool' frames --bogus x 2>/dev/null; [ \$? -eq 2 ]"
check "missing file: exit 1" bash -c "'$tool' frames /nonexistent.dcm 2>/dev/null; [ \$? -eq 1 ]"
check "no file: exit 2" bash -c "'$tool' frames 2>/dev/null; [ \$? -eq 2 ]"
exit $fail
