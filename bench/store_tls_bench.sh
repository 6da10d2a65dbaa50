#!/usr/bin/env bash
# C-STORE over TLS on loopback of the files of store_bench.sh, in one
# association per run, timed on the sending side, peers verified both ways
# (keys and certificates made with openssl for the run):
#   vdicom store --tls -> vdicom storescp --tls
#   vdicom store --tls -> dcmtk storescp +tls
#   storescu +tls      -> vdicom storescp --tls
#   storescu +tls      -> storescp +tls      (the dcmtk pair)
# and, beside them, the vdicom pair and the dcmtk pair over plain TCP.
# Ratio: dcmtk TLS pair / this (above 1: this is faster).
#
#   store_tls_bench.sh TOOL WORKDIR [RUNS]
set -euo pipefail
tool=$1 work=$2 runs=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=store_common.sh
. "$here/store_common.sh"
# shellcheck source=../tests/interop/support/tls.sh
. "$here/../tests/interop/support/tls.sh"
certs=$work/tls-certs
mkdir -p "$certs"
tls_certs "$certs"
ours=(--tls --cert "$certs/server.pem" --key "$certs/server.key" --ca "$certs/ca.pem")
client=(--tls --cert "$certs/client.pem" --key "$certs/client.key" --ca "$certs/ca.pem")
dcmtk_server=(+tls "$certs/server.key" "$certs/server.pem" +cf "$certs/ca.pem")
dcmtk_client=(+tls "$certs/client.key" "$certs/client.pem" +cf "$certs/ca.pem")
mkdir -p "$out"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done' EXIT
listening() { for _ in $(seq 100); do p=$(awk '/^listening on port/{print $4}' "$1"); [[ -n $p ]] && { echo "$p"; return; }; sleep 0.05; done; }

dport=$(free_port)
storescp "${dcmtk_server[@]}" -od "$out" "$dport" >/dev/null 2>&1 & pids+=($!)
wait_port "$dport"
t_ours_dcmtk=$(best "$tool" store "${client[@]}" 127.0.0.1 "$dport" "$inputs")
t_dcmtk=$(best storescu +sd "${dcmtk_client[@]}" 127.0.0.1 "$dport" "$inputs")

"$tool" storescp --host 127.0.0.1 --out "$out" "${ours[@]}" 0 >"$work/tls-scp.log" 2>&1 & pids+=($!)
vport=$(listening "$work/tls-scp.log")
t_dcmtk_ours=$(best storescu +sd "${dcmtk_client[@]}" 127.0.0.1 "$vport" "$inputs")
t_ours_ours=$(best "$tool" store "${client[@]}" 127.0.0.1 "$vport" "$inputs")

pport=$(free_port)
storescp -od "$out" "$pport" >/dev/null 2>&1 & pids+=($!)
wait_port "$pport"
t_dcmtk_plain=$(best storescu +sd 127.0.0.1 "$pport" "$inputs")
"$tool" storescp --host 127.0.0.1 --out "$out" 0 >"$work/plain-scp.log" 2>&1 & pids+=($!)
qport=$(listening "$work/plain-scp.log")
t_ours_plain=$(best "$tool" store 127.0.0.1 "$qport" "$inputs")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a+0 > 0 && b+0 > 0) printf "%.2f", a / b; else print "n/a" }'; }
mb=$(du -sm "$inputs" | cut -f1)
echo "C-STORE of $count files ($mb MB) over TLS on loopback, peers verified, best of $runs runs:"
printf '  %-40s %8s s   dcmtk TLS pair / this %6s\n' \
  "vdicom store -> vdicom storescp (TLS)" "$t_ours_ours" "$(ratio "$t_dcmtk" "$t_ours_ours")" \
  "vdicom store -> dcmtk storescp (TLS)" "$t_ours_dcmtk" "$(ratio "$t_dcmtk" "$t_ours_dcmtk")" \
  "storescu -> vdicom storescp (TLS)" "$t_dcmtk_ours" "$(ratio "$t_dcmtk" "$t_dcmtk_ours")" \
  "storescu -> storescp (TLS, dcmtk pair)" "$t_dcmtk" "1.00" \
  "vdicom store -> vdicom storescp (plain)" "$t_ours_plain" "$(ratio "$t_dcmtk" "$t_ours_plain")" \
  "storescu -> storescp (plain, dcmtk pair)" "$t_dcmtk_plain" "$(ratio "$t_dcmtk" "$t_dcmtk_plain")"
