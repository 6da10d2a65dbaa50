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
# ours / raw copy (the cost over moving the bytes). Then the peak memory of
# storing one 2 GB instance ours to ours (BENCH_BIG=0 skips it).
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

# Peak memory of one 2 GB instance (one OB value), vdicom store to vdicom
# storescp, both sides under /usr/bin/time -v; the files go at the end.
# BENCH_BIG=0 skips it.
if [[ ${BENCH_BIG:-1} != 0 && -x /usr/bin/time ]]; then
  big=$work/big-2gb.dcm bigout=$work/big-out
  rm -rf "$bigout"; mkdir -p "$bigout"
  "$py" - "$big" <<'PY'
import struct, sys
def el(g, e, vr, v):
    if len(v) % 2: v += b"\0" if vr == "UI" else b" "
    if vr == "OB": return struct.pack("<HH", g, e) + b"OB\0\0" + struct.pack("<I", len(v)) + v
    return struct.pack("<HH", g, e) + vr.encode() + struct.pack("<H", len(v)) + v
cls, uid = b"1.2.840.10008.5.1.4.1.1.104.1", b"1.2.826.0.1.3680043.8.498.2000000001"
meta = el(2, 1, "OB", b"\0\1") + el(2, 2, "UI", cls) + el(2, 3, "UI", uid) + el(2, 0x10, "UI", b"1.2.840.10008.1.2.1")
with open(sys.argv[1], "wb") as f:
    f.write(b"\0" * 128 + b"DICM" + el(2, 0, "UL", struct.pack("<I", len(meta))) + meta)
    f.write(el(8, 0x16, "UI", cls) + el(8, 0x18, "UI", uid) + el(0x42, 0x12, "LO", b"application/octet-stream"))
    n = 2 * 1024**3 - 4096
    f.write(struct.pack("<HH", 0x42, 0x11) + b"OB\0\0" + struct.pack("<I", n))
    chunk = bytes((i * 31) & 0xFF for i in range(1 << 20))
    while n:
        k = min(n, len(chunk)); f.write(chunk[:k]); n -= k
PY
  : >"$work/big-scp.log"
  /usr/bin/time -v "$tool" storescp --host 127.0.0.1 --out "$bigout" --no-fsync --max-associations 1 0 \
    >"$work/big-scp.log" 2>"$work/big-scp.time" & bigpid=$!
  for _ in $(seq 100); do bport=$(awk '/^listening on port/{print $4}' "$work/big-scp.log"); [[ -n $bport ]] && break; sleep 0.05; done
  /usr/bin/time -v "$tool" store 127.0.0.1 "$bport" "$big" >/dev/null 2>"$work/big-store.time" || echo "2 GB store failed"
  wait "$bigpid"
  rss() { awk -F': ' '/Maximum resident/ { printf "%.1f MB", $2 / 1024 }' "$1"; }
  echo "one 2 GB instance, vdicom store -> vdicom storescp: peak RSS sender $(rss "$work/big-store.time"), receiver $(rss "$work/big-scp.time") (target under 64 MB each)"
  rm -rf "$big" "$bigout"
fi
