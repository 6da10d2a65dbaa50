#!/usr/bin/env bash
# Options of the network commands: -v and -q, --timeout on echo, store over a
# folder holding files that are no DICOM (skipped with a note) and
# --skip-non-dicom, serve --require-called-aet against echoscu (rejected as
# "Called AE Title Not Recognized"), and serve's port taken before indexing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_isolate "$0" "$@" || true
harness_need_corpus
harness_need echoscu
harness_begin tool_options

mkdir -p "$work/qr" "$work/in/sub" "$work/got"
"$tool" serve --aet QR --require-called-aet --dir "$work/qr" --host 127.0.0.1 0 >"$work/serve.log" 2>&1 &
pids+=($!)
port=$(listening_port "$work/serve.log") || { fail "serve did not start"; # -v names the files serve skips.
mkdir -p "$work/named"
cp "$corpus/CT_small.dcm" "$work/named/"
echo "notes" >"$work/named/README"
"$tool" serve -v --aet QR --dir "$work/named" --host 127.0.0.1 --max-associations 1 0 >"$work/named.log" 2>&1 &
pids+=($!)
named_port=$(listening_port "$work/named.log") || fail "serve -v did not start"
for _ in $(seq 100); do grep -q 'indexed' "$work/named.log" && break; sleep 0.05; done
grep -q "skipped $work/named/README" "$work/named.log" || fail "serve -v does not name README: $(cat "$work/named.log")"
[[ -n ${named_port:-} ]] && "$tool" echo -q --aec QR 127.0.0.1 "$named_port"
harness_end "$work/serve.log"; }

out=$(echoscu -aec OTHER 127.0.0.1 "$port" 2>&1)
grep -qi 'Called AE Title Not Recognized' <<<"$out" || fail "echoscu to another title: $out"
echoscu -aec QR 127.0.0.1 "$port" >/dev/null 2>&1 || fail "echoscu to QR"
grep -q 'called "OTHER", not "QR": rejected' "$work/serve.log" || fail "serve does not say whom it rejected"

out=$("$tool" echo -v --aec QR 127.0.0.1 "$port" 2>&1)
grep -q 'association accepted' <<<"$out" && grep -q 'C-ECHO response' <<<"$out" || fail "echo -v: $out"
out=$("$tool" echo -q --aec QR 127.0.0.1 "$port" 2>&1)
[[ $? -eq 0 && -z $out ]] || fail "echo -q: '$out'"

# -v on the file commands says each file read and written.
out=$("$tool" set -v "$corpus/CT_small.dcm" PatientID=1 -o "$work/v.dcm" 2>&1)
grep -q "CT_small.dcm: read" <<<"$out" && grep -q "v.dcm: written" <<<"$out" || fail "set -v: $out"

# A peer that takes the connection and never answers.
silent=$(free_port)
"$py" -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1); c, _ = s.accept(); time.sleep(8)' "$silent" &
pids+=($!)
sleep 0.3
start=$(date +%s)
out=$("$tool" echo --timeout 1 127.0.0.1 "$silent" 2>&1)
rc=$?
(( $(date +%s) - start <= 5 )) || fail "echo --timeout 1 waited too long"
[[ $rc -eq 1 ]] && grep -q 'no answer within 1 s' <<<"$out" || fail "echo --timeout: $out"

cp "$corpus/CT_small.dcm" "$work/in/ct.dcm"
cp "$corpus/MR_small.dcm" "$work/in/sub/mr.dcm"
echo "notes" >"$work/in/README"
echo '{}' >"$work/in/sub/index.json"
out=$("$tool" store --aec QR 127.0.0.1 "$port" "$work/in" 2>&1)
[[ $? -eq 0 ]] || fail "store of a folder with non-DICOM files: $out"
grep -q '2 stored, 0 failed, 2 skipped' <<<"$out" && grep -q "skipped $work/in/README" <<<"$out" ||
  fail "store does not say what it skipped: $out"
out=$("$tool" store --aec QR 127.0.0.1 "$port" "$work/in/README" "$work/in/ct.dcm" 2>&1)
[[ $? -eq 1 ]] && grep -q 'FAILED' <<<"$out" || fail "a named non-DICOM file is a failure: $out"
out=$("$tool" store --skip-non-dicom --aec QR 127.0.0.1 "$port" "$work/in/README" "$work/in/ct.dcm" 2>&1)
[[ $? -eq 0 ]] || fail "--skip-non-dicom: $out"
out=$("$tool" store -q --aec QR 127.0.0.1 "$port" "$work/in/ct.dcm" 2>&1)
[[ $? -eq 0 && -z $out ]] || fail "store -q: '$out'"

# A port in use is found before the folder is indexed.
out=$("$tool" serve --aet QR --dir "$work/qr" --host 127.0.0.1 "$port" 2>&1)
[[ $? -eq 1 ]] && grep -q 'cannot listen.*Address already in use' <<<"$out" && ! grep -q 'indexed' <<<"$out" ||
  fail "serve on a port in use: $out"
# -v names the files serve skips.
mkdir -p "$work/named"
cp "$corpus/CT_small.dcm" "$work/named/"
echo "notes" >"$work/named/README"
"$tool" serve -v --aet QR --dir "$work/named" --host 127.0.0.1 --max-associations 1 0 >"$work/named.log" 2>&1 &
pids+=($!)
named_port=$(listening_port "$work/named.log") || fail "serve -v did not start"
for _ in $(seq 100); do grep -q 'indexed' "$work/named.log" && break; sleep 0.05; done
grep -q "skipped $work/named/README" "$work/named.log" || fail "serve -v does not name README: $(cat "$work/named.log")"
[[ -n ${named_port:-} ]] && "$tool" echo -q --aec QR 127.0.0.1 "$named_port"
harness_end "$work/serve.log"
