#!/usr/bin/env bash
# C-STORE over loopback of N files of 5 MB (N = 200 * BENCH_SCALE, at least
# 2), in one association per run, timed on the sending side until it ends:
#   vdicom store  -> dcmtk storescp
#   storescu      -> vdicom storescp
#   storescu      -> storescp        (the dcmtk pair)
#   vdicom store  -> vdicom storescp (for reference)
#   a raw TCP copy of the same files -> files (bench/raw_copy.py), the limit
# Every receiver writes each instance to its own output folder, emptied
# between runs. Ratios: dcmtk pair / ours (above 1: ours faster) and
# ours / raw copy (the cost over moving the bytes).
#
#   store_bench.sh TOOL WORKDIR [RUNS]
set -euo pipefail
tool=$1 work=$2 runs=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=store_common.sh
. "$here/store_common.sh"

dport=$(free_port)
storescp -od "$out" "$dport" >/dev/null 2>&1 & pids+=($!)
wait_port "$dport"
t_ours_dcmtk=$(best "$tool" store 127.0.0.1 "$dport" "$inputs")
t_dcmtk=$(best storescu +sd 127.0.0.1 "$dport" "$inputs")

# dcmtk's storescp does not flush what it stores: neither does ours here.
"$tool" storescp --host 127.0.0.1 --out "$out" --no-fsync 0 >"$work/scp.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do vport=$(awk '/^listening on port/{print $4}' "$work/scp.log"); [[ -n $vport ]] && break; sleep 0.05; done
t_dcmtk_ours=$(best storescu +sd 127.0.0.1 "$vport" "$inputs")
t_ours_ours=$(best "$tool" store 127.0.0.1 "$vport" "$inputs")

rport=$(free_port)
"$py" "$here/raw_copy.py" serve "$rport" "$out" & pids+=($!)
wait_port "$rport"
t_raw=$(best "$py" "$here/raw_copy.py" send "$rport" "$inputs")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a+0 > 0 && b+0 > 0) printf "%.2f", a / b; else print "n/a" }'; }
mb=$(du -sm "$inputs" | cut -f1)
echo "C-STORE of $count files ($mb MB) over loopback, best of $runs runs:"
printf '  %-34s %8s s   dcmtk pair / this %6s   this / raw copy %6s\n' \
  "vdicom store -> dcmtk storescp" "$t_ours_dcmtk" "$(ratio "$t_dcmtk" "$t_ours_dcmtk")" "$(ratio "$t_ours_dcmtk" "$t_raw")" \
  "storescu -> vdicom storescp" "$t_dcmtk_ours" "$(ratio "$t_dcmtk" "$t_dcmtk_ours")" "$(ratio "$t_dcmtk_ours" "$t_raw")" \
  "vdicom store -> vdicom storescp" "$t_ours_ours" "$(ratio "$t_dcmtk" "$t_ours_ours")" "$(ratio "$t_ours_ours" "$t_raw")" \
  "storescu -> storescp (dcmtk pair)" "$t_dcmtk" "1.00" "$(ratio "$t_dcmtk" "$t_raw")" \
  "raw TCP copy" "$t_raw" "-" "1.00"
