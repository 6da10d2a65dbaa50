#!/usr/bin/env bash
# `vdicom convert`: usage errors, a failed conversion that leaves OUT as it
# was, a bare output, meta elements that cannot be completed, and
# converting a file onto itself.
#   tool_convert.sh TOOL [TESTS_DATA]
set -u
tool=${1:?usage: tool_convert.sh TOOL}
corpus=/usr/lib/python3/dist-packages/pydicom/data/test_files
if ! "$tool" help convert >/dev/null 2>&1; then echo "skipped: no convert command"; exit 77; fi
if [[ ! -f $corpus/CT_small.dcm ]] || ! command -v dcmdump >/dev/null; then
  echo "skipped: needs pydicom's test files and dcmdump"; exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vdicom-convert.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
check() { # description, condition...
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}
status() { "$@" >/dev/null 2>"$work/err"; echo $?; }

check "no arguments is a usage error" test "$(status "$tool" convert)" -eq 2
check "two encodings are a usage error" test "$(status "$tool" convert a b --implicit --explicit)" -eq 2
check "an unknown option is a usage error" test "$(status "$tool" convert a b --fast)" -eq 2

echo "old" >"$work/out.dcm"
check "an unreadable input fails" test "$(status "$tool" convert "$work/missing.dcm" "$work/out.dcm")" -eq 1
check "  with a message" test -s "$work/err"
check "  and leaves OUT as it was" test "$(cat "$work/out.dcm")" = old
check "an output in a missing folder fails" test "$(status "$tool" convert "$corpus/CT_small.dcm" "$work/no/out.dcm")" -eq 1

check "a bare implicit output" test "$(status "$tool" convert "$corpus/CT_small.dcm" "$work/bare.dcm" --implicit --bare)" -eq 0
check "  has no preamble and no group 0002" test "$(head -c 4 "$work/bare.dcm" | od -An -tx1 | tr -d ' ')" = 08000500
check "  and dcmdump reads it as a data set" \
  bash -c "dcmdump -f -ti '$work/bare.dcm' >/dev/null 2>'$work/e' && ! test -s '$work/e'"

# No file may grow (SIGXFSZ ignored: writes fail with EFBIG), so the meta
# elements completed for the bare input cannot be set: that must be said,
# not left to a save that might go through without them.
said=$( (trap '' XFSZ; ulimit -f 0; "$tool" convert "$work/bare.dcm" "$work/meta.dcm"; echo "exit $?") 2>&1)
check "meta elements that cannot be set fail the conversion" grep -q '^exit 1$' <<<"$said"
check "  with a message naming them" grep -q 'file meta information' <<<"$said"
check "  and no OUT" test ! -e "$work/meta.dcm"

cp "$corpus/MR_small.dcm" "$work/self.dcm"
check "a file converted onto itself" test "$(status "$tool" convert "$work/self.dcm" "$work/self.dcm" --big-endian)" -eq 0
check "  is complete" bash -c "dcmdump '$work/self.dcm' 2>&1 >/dev/null | wc -c | grep -qx 0 && dcmdump '$work/self.dcm' | grep -q BigEndianExplicit"
check "  and only it is in the folder" test "$(ls "$work" | grep -c '^DIC')" -eq 0
exit $fail
