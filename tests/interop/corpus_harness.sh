#!/usr/bin/env bash
# Proves read_corpus.sh on itself, with no reader of ours involved: the
# stand-in built from dcmdump and pydicom (support/reference_dumper.sh) must
# pass, and each way of spoiling its output must be reported as a failure of
# the file concerned. Runs on a few rows of the table to stay quick; the
# whole table passes the same way (VDICOM_DUMP_CMD=support/reference_dumper.sh).
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -x /usr/bin/python3 ]] || ! command -v dcmdump >/dev/null ||
   ! /usr/bin/python3 -c 'import pydicom' 2>/dev/null; then
  echo "skipped: needs dcmdump and Debian's python3-pydicom"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-harness.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One row of each kind: explicit LE, big endian with meta, deflated, JPEG 2000,
# DICOMDIR in implicit VR, an unconvertible value, a partial, a fail, a skip.
rows='^(CT_small\.dcm|MR_small_bigendian\.dcm|image_dfl\.dcm|JPEG2000\.dcm|dicomdirtests/DICOMDIR-implicit|badVR\.dcm|MR_truncated\.dcm|rtplan_truncated\.dcm|zipMR\.gz)'$'\t'
grep -E "$rows" "$here/corpus.tsv" >"$work/rows.tsv"
export VDICOM_CORPUS_TABLE=$work/rows.tsv
export VDICOM_DUMP_CMD=$here/support/reference_dumper.sh

fail=0
run() { # STANDIN_BREAK, expected status, expected lines (extended regular expressions)...
  local spoil=$1 want_rc=$2 rc text ok=1
  shift 2
  STANDIN_BREAK=$spoil bash "$here/read_corpus.sh" unused >"$work/out" 2>/dev/null
  rc=$?
  [[ $rc -eq $want_rc ]] || ok=0
  for text in "$@"; do grep -Eq -- "$text" "$work/out" || ok=0; done
  if [[ $ok -eq 1 ]]; then
    echo "ok   ${spoil:-clean}: exit $rc, $# expected lines"
  else
    echo "FAIL ${spoil:-clean}: expected exit $want_rc and the lines: $*; got exit $rc:"
    sed 's/^/       /' "$work/out"
    fail=1
  fi
}
run "" 0 '^9 passed, 0 failed$'
run 'json:*CT_small*;length:*bigendian*;accept:*rtplan_truncated*;crash:*image_dfl*;crash:*zipMR*' 1 \
  '^FAIL CT_small\.dcm \(load\): differs' 'ISO_IR 100BROKEN' \
  '^FAIL MR_small_bigendian\.dcm \(load\): differs' '^ +> 0 \(0008,0008\) CS 924$' \
  '^FAIL rtplan_truncated\.dcm \(fail\): loads, but the file is broken' \
  '^FAIL image_dfl\.dcm \(load\): crashes \(exit 139\)' \
  '^FAIL zipMR\.gz \(skip\): crashes' \
  '^ok   JPEG2000\.dcm \(load\)$' '^ok   MR_truncated\.dcm \(partial\)$' \
  '^4 passed, 5 failed$'

# A tool without the command makes the corpus test skip.
VDICOM_DUMP_CMD=/bin/false bash "$here/read_corpus.sh" unused >/dev/null 2>&1
rc=$?
if [[ $rc -eq 77 ]]; then echo "ok   no dump command: skipped"; else echo "FAIL no dump command: exit $rc"; fail=1; fi
exit $fail
