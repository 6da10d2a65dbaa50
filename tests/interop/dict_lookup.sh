#!/usr/bin/env bash
# `vdicom dict tag` and `vdicom dict uid`: look-ups by key and by text.
# Arguments: the vdicom tool, tests/data.
set -uo pipefail
tool=$1
failures=0

expect() {  # expect STATUS PATTERN ARGS...: exit status and a line of output
  local status=$1 pattern=$2
  shift 2
  local out rc
  out=$("$tool" "$@" 2>&1)
  rc=$?
  if [[ $rc -ne $status ]] || ! grep -qF -- "$pattern" <<<"$out"; then
    echo "FAIL: vdicom $* (status $rc, wanted $status and '$pattern'):"
    echo "$out"
    failures=$((failures + 1))
  fi
}

expect 0 "(0010,0010)  PN  1      Patient's Name" dict tag "(0010,0010)"
expect 0 "(60xx,0010)  US  1      Overlay Rows" dict tag 6002,0010
expect 0 "Pixel Data" dict tag 0x7FE00010
expect 0 "(1000,xxx5)  US  3      Shift Table Triplet (Retired)" dict tag 10001235
expect 1 "(6001,0010) is not in the dictionary" dict tag "(6001,0010)"
expect 0 "(0018,1620)  IS  2-2n   Vertices of the Polygonal Shutter" dict tag vertices of the POLYGONAL
expect 0 "SIEMENS MED - Recognition Code" dict tag recognition code
expect 1 "no tag name contains" dict tag "no such attribute name"
expect 2 "usage" dict tag
expect 0 "compressed transfer syntax  JPEG Lossless, Non-Hierarchical, First-Order Prediction" dict uid 1.2.840.10008.1.2.4.70
expect 0 "1.2.840.10008.1.2.4.81" dict uid jpeg-ls
expect 0 "GE Private Dicom Display Imagermation Info Object" dict uid 1.2.840.113619
expect 1 "no UID or name contains" dict uid 9.9.9.9

[[ $failures -eq 0 ]] && echo "dict look-ups: all passed"
exit $((failures > 0))
