#!/usr/bin/env bash
# Orthanc with DicomTlsEnabled, over loopback in a private network
# namespace (support/orthanc.sh), both ways and with the peer verified on
# both sides: as a user, Orthanc stores pydicom's test files into `vdicom
# serve --tls` and has serve move them back to it (serve knows it as a
# tls: peer); as a provider, it answers `vdicom echo/store/find --tls`.
# What arrives on either side is compared value for value.
#
#   tls_orthanc.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when Orthanc, curl, openssl,
# pydicom or a private network namespace is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
# shellcheck source=support/orthanc.sh
. "$here/support/orthanc.sh"
# shellcheck source=support/qr_users.sh
. "$here/support/qr_users.sh"
# shellcheck source=support/tls.sh
. "$here/support/tls.sh"
orthanc_test_begin tls_orthanc "$0" "$@"
harness_need openssl
tool=$1
qr_use_corpus_files
tls_certs "$work" || { echo "openssl cannot make the certificates"; exit 1; }
ours=(--tls --cert "$work/server.pem" --key "$work/server.key" --ca "$work/ca.pem")
client=(--tls --cert "$work/client.pem" --key "$work/client.key" --ca "$work/ca.pem")

serve_port=$(free_port)
mkdir -p "$work/dir"
# Orthanc presents the client certificate, as a provider and as a user,
# and trusts our CA.
orthanc_start "$work/orthanc" ORTHANC \
  "{\"vdserve\": {\"AET\": \"VDSERVE\", \"Host\": \"127.0.0.1\", \"Port\": $serve_port, \"UseDicomTls\": true}}" \
  "\"DicomTlsEnabled\" : true, \"DicomTlsCertificate\" : \"$work/client.pem\",
   \"DicomTlsPrivateKey\" : \"$work/client.key\", \"DicomTlsTrustedCertificates\" : \"$work/ca.pem\",
   \"DicomTlsRemoteCertificateRequired\" : true" ||
  { fail "Orthanc did not start"; tail -20 "$work/orthanc/orthanc.log"; exit 1; }
"$tool" serve --host 127.0.0.1 --aet VDSERVE --dir "$work/dir" --peer "ORTHANC=tls:127.0.0.1:$orthanc_dicom" \
  "${ours[@]}" "$serve_port" >"$work/serve.log" 2>"$work/serve.err" &
pids+=($!)
[[ $(listening_port "$work/serve.log") == "$serve_port" ]] || { fail "vdicom serve --tls did not start"; cat "$work/serve.err"; exit 1; }

json() { "$py" -c "import json,sys; d=json.load(sys.stdin); print($1)"; }
uid_of() { "$py" -c 'import sys,pydicom; print(pydicom.dcmread(sys.argv[1], stop_before_pixels=True).SOPInstanceUID)' "$1"; }

# ---- Orthanc as the user ------------------------------------------------------
ids=()
for f in "${qr_files[@]}"; do
  id=$(curl -sf --max-time 30 -X POST --data-binary @"$f" "http://127.0.0.1:$orthanc_http/instances" | json 'd["ID"]') ||
    fail "upload of $f to Orthanc"
  ids+=("$id")
done
resources=$(printf '"%s",' "${ids[@]}")
orthanc_rest POST /modalities/vdserve/echo '{}' >/dev/null || fail "Orthanc's C-ECHO over TLS to serve"
orthanc_rest POST /modalities/vdserve/store "{\"Resources\": [${resources%,}], \"Synchronous\": true}" >"$work/store.json" ||
  { fail "Orthanc's C-STORE over TLS to serve"; cat "$work/store.json"; }
for f in "${qr_files[@]}"; do
  uid=$(uid_of "$f")
  [[ -f $work/dir/$uid.dcm ]] || { fail "$(basename "$f") not stored by Orthanc into serve"; continue; }
  tls_same_values "$f" "$work/dir/$uid.dcm" || fail "$(basename "$f") changed on the way from Orthanc"
done
echo "ok: Orthanc stored ${#qr_files[@]} instances into vdicom serve --tls"

# Emptied, Orthanc gets the instances back with a C-MOVE that it asks of
# serve for every study: serve's sub-association to Orthanc speaks TLS.
for id in "${ids[@]}"; do orthanc_rest DELETE "/instances/$id" >/dev/null || fail "delete in Orthanc"; done
# Its C-FIND of every study goes over TLS as well.
query_id=$(orthanc_rest POST /modalities/vdserve/query '{"Level": "Study", "Query": {"StudyInstanceUID": ""}}' |
  json 'd["ID"]') || fail "Orthanc's C-FIND over TLS at serve"
orthanc_rest POST "/queries/$query_id/retrieve" '{"TargetAet": "ORTHANC", "Synchronous": true}' >"$work/move.json" ||
  { fail "Orthanc's C-MOVE from serve"; cat "$work/move.json"; }
mkdir -p "$work/back"
count=0
for f in "${qr_files[@]}"; do
  uid=$(uid_of "$f")
  id=$(orthanc_rest POST /tools/lookup "$uid" | json 'd[0]["ID"] if d else ""')
  [[ -n $id ]] || { fail "$(basename "$f") did not come back to Orthanc"; continue; }
  curl -sf --max-time 30 "http://127.0.0.1:$orthanc_http/instances/$id/file" -o "$work/back/$uid.dcm" || fail "download"
  tls_same_values "$f" "$work/back/$uid.dcm" || fail "$(basename "$f") changed on its way back to Orthanc"
  count=$((count + 1))
done
echo "ok: $count instances moved back to Orthanc over TLS"

# ---- Orthanc as the provider --------------------------------------------------
"$tool" echo --aec ORTHANC "${client[@]}" 127.0.0.1 "$orthanc_dicom" >"$work/echo.log" 2>&1 ||
  fail "vdicom echo --tls to Orthanc"
for id in $(orthanc_rest GET /instances | json '" ".join(d)'); do orthanc_rest DELETE "/instances/$id" >/dev/null; done
"$tool" store --aec ORTHANC "${client[@]}" 127.0.0.1 "$orthanc_dicom" "${qr_files[@]}" >"$work/storeto.log" 2>&1 ||
  fail "vdicom store --tls to Orthanc"
for f in "${qr_files[@]}"; do
  uid=$(uid_of "$f")
  id=$(orthanc_rest POST /tools/lookup "$uid" | json 'd[0]["ID"] if d else ""')
  [[ -n $id ]] || { fail "$(basename "$f") not in Orthanc after vdicom store"; continue; }
  curl -sf --max-time 30 "http://127.0.0.1:$orthanc_http/instances/$id/file" -o "$work/back/o-$uid.dcm" || fail "download"
  tls_same_values "$f" "$work/back/o-$uid.dcm" || fail "$(basename "$f") changed on the way to Orthanc"
done
studies=$("$tool" find --aec ORTHANC "${client[@]}" -k QueryRetrieveLevel=STUDY -k StudyInstanceUID 127.0.0.1 "$orthanc_dicom" \
  2>"$work/find.err" | grep -c '(0020,000d)')
want=$(qr_expect expect StudyInstanceUID "${qr_files[@]}" -- | sort -u | wc -l)
[[ $studies == "$want" ]] || fail "vdicom find --tls at Orthanc found $studies studies, not $want"
# Orthanc requires a client certificate: without one, no answer.
"$tool" echo --aec ORTHANC --tls --no-verify 127.0.0.1 "$orthanc_dicom" >"$work/echo-anon.log" 2>&1 &&
  fail "vdicom echo without a certificate answered by Orthanc"
echo "ok: vdicom echo, store and find --tls at Orthanc"

harness_end "$work/serve.err" "$work/orthanc/orthanc.log" "$work/storeto.log" "$work/find.err"
