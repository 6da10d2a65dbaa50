#!/usr/bin/env bash
# DICOM over TLS between vdicom and dcmtk, over loopback, with the peer
# verified on both sides: dcmtk's echoscu, storescu and findscu (+tls,
# +cf) against `vdicom storescp --tls` and `vdicom serve --tls`; `vdicom
# echo/store --tls` against dcmtk's storescp +tls (its default profile,
# BCP 195); a C-MOVE from `vdicom serve` to a tls: destination and a C-GET
# over TLS. Stored files are compared value for value with the originals.
# A client without a certificate, or one that trusts another CA, fails
# cleanly on both sides. Keys and certificates are made at run time.
#
#   tls_dcmtk.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when dcmtk, openssl or pydicom is missing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
# shellcheck source=support/tls.sh
. "$here/support/tls.sh"
harness_isolate "$0" "$@" || echo "no private network namespace: the peers listen on run-time ports of every interface"
harness_need echoscu storescu findscu storescp openssl
harness_need_corpus
harness_begin tls_dcmtk

tls_certs "$work" || { echo "openssl cannot make the certificates"; exit 1; }
files=("$corpus/CT_small.dcm" "$corpus/MR_small.dcm" "$corpus/rtplan.dcm" "$corpus/rtdose.dcm")
ours=(--tls --cert "$work/server.pem" --key "$work/server.key" --ca "$work/ca.pem")
client=(--tls --cert "$work/client.pem" --key "$work/client.key" --ca "$work/ca.pem")
dcmtk_client=(+tls "$work/client.key" "$work/client.pem" +cf "$work/ca.pem")

# stored_matches DIR: every file of the list arrived in DIR, value for value.
stored_matches() {
  local f uid
  for f in "${files[@]}"; do
    uid=$("$py" -c 'import sys,pydicom; print(pydicom.dcmread(sys.argv[1], stop_before_pixels=True).SOPInstanceUID)' "$f")
    local got=$(ls "$1" | grep -F "$uid" | head -1)
    [[ -n $got ]] || { fail "$(basename "$f") not in $(basename "$1")"; continue; }
    tls_same_values "$f" "$1/$got" || fail "$(basename "$f") changed on the way to $(basename "$1")"
  done
}

# --- dcmtk users, our providers -------------------------------------------
mkdir -p "$work/scp" "$work/dir"
"$tool" storescp --host 127.0.0.1 --out "$work/scp" "${ours[@]}" 0 >"$work/storescp.log" 2>"$work/storescp.err" &
pids+=($!)
port=$(listening_port "$work/storescp.log") || { fail "vdicom storescp --tls did not start"; cat "$work/storescp.err"; exit 1; }

echoscu -aec ANY "${dcmtk_client[@]}" 127.0.0.1 "$port" >"$work/echoscu.log" 2>&1 ||
  fail "echoscu +tls to vdicom storescp --tls"
storescu -aec ANY "${dcmtk_client[@]}" 127.0.0.1 "$port" "${files[@]}" >"$work/storescu.log" 2>&1 ||
  fail "storescu +tls to vdicom storescp --tls"
stored_matches "$work/scp"
# Without a client certificate, and trusting another CA: refused, and the
# provider serves the next association.
echoscu -aec ANY +tls "$work/client.key" "$work/client.pem" +cf "$work/other-ca.pem" 127.0.0.1 "$port" \
  >"$work/echoscu-other.log" 2>&1 && fail "echoscu trusting another CA was answered"
echoscu -aec ANY +tla +cf "$work/ca.pem" 127.0.0.1 "$port" >"$work/echoscu-anon.log" 2>&1 &&
  fail "echoscu without a certificate was answered"
echoscu -aec ANY "${dcmtk_client[@]}" 127.0.0.1 "$port" >>"$work/echoscu.log" 2>&1 ||
  fail "echoscu +tls after refused clients"
# A plain client to the TLS provider fails, and is not served.
echoscu -aec ANY 127.0.0.1 "$port" >"$work/echoscu-plain.log" 2>&1 && fail "a plain echoscu was answered over TLS"
echo "ok: dcmtk users to vdicom storescp --tls"

# The tool's own checks: verification is asked for or refused in so many
# words, and a key under a pass phrase opens with VDICOM_TLS_PASSWORD.
"$tool" echo --tls 127.0.0.1 "$port" >"$work/echo-noca.log" 2>&1
[[ $? == 2 ]] && grep -q -- "--ca FILE" "$work/echo-noca.log" || fail "vdicom echo --tls without --ca or --no-verify"
openssl pkey -in "$work/client.key" -aes256 -passout pass:s3cret -out "$work/locked.key" 2>/dev/null
VDICOM_TLS_PASSWORD=s3cret "$tool" echo --tls --cert "$work/client.pem" --key "$work/locked.key" --ca "$work/ca.pem" \
  127.0.0.1 "$port" >"$work/echo-locked.log" 2>&1 || fail "vdicom echo with a key under VDICOM_TLS_PASSWORD"
VDICOM_TLS_PASSWORD=wrong "$tool" echo --tls --cert "$work/client.pem" --key "$work/locked.key" --ca "$work/ca.pem" \
  127.0.0.1 "$port" >"$work/echo-wrong.log" 2>&1 && fail "vdicom echo with a wrong pass phrase"
grep -q "wrong pass phrase" "$work/echo-wrong.log" || fail "no reason given for a key that does not open"
echo "ok: the tool's TLS options"

cp "${files[@]}" "$work/dir/"
"$tool" serve --host 127.0.0.1 --aet VDICOM-QR --dir "$work/dir" "${ours[@]}" 0 >"$work/serve.log" 2>"$work/serve.err" &
pids+=($!)
qport=$(listening_port "$work/serve.log") || { fail "vdicom serve --tls did not start"; cat "$work/serve.err"; exit 1; }
mkdir -p "$work/find"
findscu -aec VDICOM-QR -S -X -od "$work/find" "${dcmtk_client[@]}" -k QueryRetrieveLevel=STUDY -k StudyInstanceUID \
  127.0.0.1 "$qport" >"$work/findscu.log" 2>&1 || fail "findscu +tls to vdicom serve --tls"
dcmtk_matches=$(ls "$work/find" | wc -l)
our_matches=$("$tool" find --aec VDICOM-QR "${client[@]}" -k QueryRetrieveLevel=STUDY -k StudyInstanceUID 127.0.0.1 "$qport" 2>"$work/find.err" |
  grep -c '(0020,000d)')
studies=$("$py" -c 'import sys,pydicom; print(len({pydicom.dcmread(f, stop_before_pixels=True).StudyInstanceUID for f in sys.argv[1:]}))' "${files[@]}")
[[ $dcmtk_matches == "$studies" ]] || fail "findscu +tls found $dcmtk_matches studies, not $studies"
[[ $our_matches == "$studies" ]] || fail "vdicom find --tls found $our_matches studies, not $studies"
echo "ok: C-FIND over TLS ($studies studies)"

# --- our users, dcmtk's provider ------------------------------------------
dport=$(free_port)
mkdir -p "$work/dcmtk-scp"
storescp -aet DEST +xa +tls "$work/server.key" "$work/server.pem" +cf "$work/ca.pem" -od "$work/dcmtk-scp" "$dport" \
  >"$work/dcmtk-storescp.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do "$tool" echo "${client[@]}" 127.0.0.1 "$dport" >/dev/null 2>&1 && break; sleep 0.1; done
"$tool" echo --aec DEST "${client[@]}" 127.0.0.1 "$dport" >"$work/echo.log" 2>&1 || fail "vdicom echo --tls to storescp +tls"
"$tool" store --aec DEST "${client[@]}" 127.0.0.1 "$dport" "${files[@]}" >"$work/store.log" 2>&1 ||
  fail "vdicom store --tls to storescp +tls"
stored_matches "$work/dcmtk-scp"
"$tool" echo --aec DEST --tls --cert "$work/client.pem" --key "$work/client.key" --ca "$work/other-ca.pem" \
  127.0.0.1 "$dport" >"$work/echo-other.log" 2>&1 && fail "vdicom echo trusting another CA got an answer"
grep -q "TLS: certificate of an unknown CA" "$work/echo-other.log" || fail "no reason given for the refused server"
"$tool" echo --aec DEST --tls --no-verify 127.0.0.1 "$dport" >"$work/echo-anon.log" 2>&1 &&
  fail "vdicom echo without a certificate got an answer from storescp, which requires one"
echo "ok: vdicom users to storescp +tls"

# --- C-MOVE to a tls: destination, C-GET over TLS -------------------------
kill "${pids[-1]}" 2>/dev/null
rm -rf "$work/dcmtk-scp"; mkdir -p "$work/dcmtk-scp"
mport=$(free_port)
storescp -aet DEST +xa +tls "$work/server.key" "$work/server.pem" +cf "$work/ca.pem" -od "$work/dcmtk-scp" "$mport" \
  >"$work/dcmtk-storescp2.log" 2>&1 &
pids+=($!)
"$tool" serve --host 127.0.0.1 --aet VDICOM-QR --dir "$work/dir" --peer "DEST=tls:127.0.0.1:$mport" "${ours[@]}" 0 \
  >"$work/serve2.log" 2>"$work/serve2.err" &
pids+=($!)
mqport=$(listening_port "$work/serve2.log") || { fail "vdicom serve with a tls: peer did not start"; exit 1; }
for _ in $(seq 100); do "$tool" echo "${client[@]}" 127.0.0.1 "$mport" >/dev/null 2>&1 && break; sleep 0.1; done
for f in "${files[@]}"; do
  study=$("$py" -c 'import sys,pydicom; print(pydicom.dcmread(sys.argv[1], stop_before_pixels=True).StudyInstanceUID)' "$f")
  "$tool" move --aec VDICOM-QR --dest DEST "${client[@]}" -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$study" \
    127.0.0.1 "$mqport" >>"$work/move.log" 2>&1 || fail "vdicom move --tls of $(basename "$f")"
done
stored_matches "$work/dcmtk-scp"
mkdir -p "$work/got"
for f in "${files[@]}"; do
  study=$("$py" -c 'import sys,pydicom; print(pydicom.dcmread(sys.argv[1], stop_before_pixels=True).StudyInstanceUID)' "$f")
  "$tool" get --aec VDICOM-QR --out "$work/got" "${client[@]}" -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$study" \
    127.0.0.1 "$mqport" >>"$work/get.log" 2>&1 || fail "vdicom get --tls of $(basename "$f")"
done
stored_matches "$work/got"
echo "ok: C-MOVE to a tls: destination and C-GET over TLS"

harness_end "$work/storescp.err" "$work/serve.err" "$work/serve2.err" "$work/dcmtk-storescp.log" "$work/move.log" "$work/get.log"
