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
scale=${BENCH_SCALE:-1}
py=/usr/bin/python3
here=$(cd "$(dirname "$0")" && pwd)
count=$(awk -v s="$scale" 'BEGIN { n = int(200 * s + 0.5); print (n < 2 ? 2 : n) }')
inputs=$work/store-$count
mkdir -p "$work"
if [[ ! -f $inputs.done ]]; then
  rm -rf "$inputs"; mkdir -p "$inputs"
  "$py" - "$inputs" "$count" <<'PY'
import sys, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, SecondaryCaptureImageStorage, generate_uid
folder, count = sys.argv[1], int(sys.argv[2])
pixels = bytes((i * 7) & 0xFF for i in range(1600 * 1600 * 2))  # 5 MB, 16-bit
for i in range(count):
    ds = Dataset()
    ds.SOPClassUID = SecondaryCaptureImageStorage
    ds.SOPInstanceUID = generate_uid(entropy_srcs=["vdicom store bench", str(i)])
    ds.PatientName = "Bench^Store"
    ds.Modality = "OT"
    ds.Rows = ds.Columns = 1600
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.PixelData = pixels
    ds["PixelData"].VR = "OW"
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(f"{folder}/{i:04d}.dcm", write_like_original=False)
PY
  touch "$inputs.done"
fi
free_port() { "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
out=$work/store-out
best() { # command... -> best wall seconds of $runs runs, receivers' output emptied before each
  local b="" s e t i
  for ((i = 0; i < runs; i++)); do
    rm -rf "$out"/*
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo failed; return; }
    e=$(date +%s%N)
    t=$(awk -v a="$s" -v b="$e" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    [[ -z $b ]] || awk -v x="$t" -v y="$b" 'BEGIN { exit !(x < y) }' && b=$t
  done
  echo "$b"
}
mkdir -p "$out"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done' EXIT
wait_port() { for _ in $(seq 100); do (echo >/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return; sleep 0.05; done; }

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
