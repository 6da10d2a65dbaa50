#!/usr/bin/env bash
# `vdicom find`, `move` and `get` against providers that misbehave
# (support/qr_fake_peer.py): one that never answers ends the run after
# --timeout, one that closes the connection, one that rejects the
# association, one that aborts it after the request; each exits 1 with
# the reason. And the command lines that are usage errors exit 2 before
# any connection.
#
#   qr_users_faults.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 without python3.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
py=/usr/bin/python3
harness_need "$py"
harness_begin qr_faults

# fault MODE EXPECTED_TEXT COMMAND...: runs the command (HOST PORT appended)
# against a fake peer in MODE; it must exit 1 within 20 s and say why.
fault() {
  local mode=$1 text=$2
  shift 2
  rm -f "$work/port"
  "$py" "$here/support/qr_fake_peer.py" "$mode" "$work/port" &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
  [[ -s $work/port ]] || { fail "$mode: the fake peer did not start"; return; }
  local start=$SECONDS rc
  timeout 20 "$tool" "$@" 127.0.0.1 "$(cat "$work/port")" >"$work/out" 2>"$work/err"
  rc=$?
  [[ $rc -eq 1 ]] || { fail "$mode ($1): exit $rc, not 1"; cat "$work/err"; }
  grep -q "$text" "$work/err" || { fail "$mode ($1): no \"$text\""; cat "$work/err"; }
  echo "$mode ($1): exit $rc after $((SECONDS - start)) s: $(cat "$work/err")"
}

mkdir -p "$work/out_dir"
fault silent "no answer for 1 s" find --timeout 1 -k PatientName
fault close "closed the connection\|receive failed" find -k PatientName
fault reject "association rejected permanently by the service user: no reason given (result 1, source 1, reason 1)" move --dest X
fault abort "association aborted by the peer's service provider: reason not specified (source 2, reason 0)" find -k PatientName
fault abort "association aborted" get --out "$work/out_dir"
fault silent "no answer for 1 s" move --timeout 1 --dest X

# Usage errors: exit 2, no connection tried (port 1 has no listener).
for args in "find -k NoSuchName 127.0.0.1 1" "find -k ReferencedSOPSequence 127.0.0.1 1" "find -k TransferSyntaxUID 127.0.0.1 1" "find --timeout 0 127.0.0.1 1" \
  "find --aet ABCDEFGHIJKLMNOPQ 127.0.0.1 1" "move 127.0.0.1 1" "move --dest X --cancel-after 0 127.0.0.1 1" \
  "get --out /nonexistent/dir 127.0.0.1 1" "find 127.0.0.1" "get --class 1..2 --out $work 127.0.0.1 1"; do
  # shellcheck disable=SC2086
  "$tool" $args >/dev/null 2>"$work/err"
  rc=$?
  [[ $rc -eq 2 ]] || { fail "vdicom $args: exit $rc, not 2"; cat "$work/err"; }
done
# The value form of get is kept: an existing file, and tags; a second
# argument that reads as a port does not make a file a host.
"$tool" new 1.2.840.10008.5.1.4.1.1.2 "$work/ct.dcm" >/dev/null || fail "vdicom new"
"$tool" get "$work/ct.dcm" SOPClassUID 00080060 >"$work/out" 2>&1 || { fail "get FILE TAG..."; cat "$work/out"; }
grep -q '^(0008,0060) Modality = CT$' "$work/out" || { fail "get FILE TAG...: output"; cat "$work/out"; }
"$tool" get "$work/ct.dcm" 104 >/dev/null 2>&1
[[ $? -eq 2 ]] || fail "get FILE 104: not the value form's usage error"

harness_end
