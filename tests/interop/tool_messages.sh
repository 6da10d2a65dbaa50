#!/usr/bin/env bash
# Errors in words: file problems with the system's text, network errors by
# name, an association reject decoded as echoscu words it (against dcmtk's
# dcmqrscp, which rejects a called AE title it does not serve), AE titles
# too long, a transfer syntax the UID dictionary does not know.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_isolate "$0" "$@" || true
harness_need dcmqrscp echoscu
harness_begin tool_messages

says() {  # says STATUS PATTERN ARGS...: exit status and a line of stderr
  local status=$1 pattern=$2 out rc
  shift 2
  out=$("$tool" "$@" 2>&1 >/dev/null)
  rc=$?
  if [[ $rc -ne $status ]] || ! grep -qF -- "$pattern" <<<"$out"; then
    fail "vdicom $* (status $rc, wanted $status and '$pattern'): $out"
  fi
  grep -qE '\(-?[0-9]+\)$|: [0-9]+ DICOM_RESULT' <<<"$out" && fail "vdicom $*: a bare code: $out"
}

: >"$work/empty.dcm"
printf 'not DICOM at all, just some text\n' >"$work/garbage.dcm"
cp "$work/garbage.dcm" "$work/unreadable.dcm"
chmod 000 "$work/unreadable.dcm"
for cmd in dump info get check set; do
  args=()
  [[ $cmd == get ]] && args=(PatientName)
  [[ $cmd == set ]] && args=(PatientName=X)
  # check reports a file it cannot read with status 2, as a finding.
  st=1
  [[ $cmd == check ]] && st=2
  says $st "$work/none.dcm: No such file or directory" "$cmd" "$work/none.dcm" "${args[@]}"
  says $st "$work: is a directory" "$cmd" "$work" "${args[@]}"
  says $st "empty file" "$cmd" "$work/empty.dcm" "${args[@]}"
  says $st "not a DICOM file" "$cmd" "$work/garbage.dcm" "${args[@]}"
  # Root reads anything.
  [[ $(id -u) -ne 0 ]] && says $st "Permission denied" "$cmd" "$work/unreadable.dcm" "${args[@]}"
done

closed=$(free_port)
says 1 "Connection refused" echo 127.0.0.1 "$closed"
says 2 'called AE title "ABCDEFGHIJKLMNOPQRSTUVW" is 23 characters long; at most 16' \
  echo --aec ABCDEFGHIJKLMNOPQRSTUVW 127.0.0.1 "$closed"
says 2 "calling AE title" store --aet ABCDEFGHIJKLMNOPQRSTUVW 127.0.0.1 "$closed" "$work/garbage.dcm"
says 2 "--ts 1.2.3: not a transfer syntax" store --ts 1.2.3 127.0.0.1 "$closed" "$work/garbage.dcm"

qr_port=$(free_port)
mkdir -p "$work/db"
harness_qrscp_config "$qr_port" "$work/db" >"$work/dcmqrscp.cfg"
dcmqrscp -c "$work/dcmqrscp.cfg" >"$work/dcmqrscp.log" 2>&1 &
pids+=($!)
up=
for _ in $(seq 100); do timeout 2 echoscu -aec QRSCP 127.0.0.1 "$qr_port" 2>/dev/null && { up=1; break; }; sleep 0.05; done
if [[ -z $up ]]; then
  fail "dcmqrscp did not start"
else
  theirs=$(echoscu -aec NOBODY 127.0.0.1 "$qr_port" 2>&1 | grep -io 'Called AE Title Not Recognized')
  [[ -n $theirs ]] || fail "echoscu did not say why: $(echoscu -aec NOBODY 127.0.0.1 "$qr_port" 2>&1)"
  ours=$("$tool" echo --aec NOBODY 127.0.0.1 "$qr_port" 2>&1)
  grep -qi "rejected permanently by the service user: $theirs (result 1, source 1, reason 7)" <<<"$ours" ||
    fail "echo: the reject in words: $ours"
fi
harness_end "$work/dcmqrscp.log"
