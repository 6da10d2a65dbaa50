#!/usr/bin/env bash
# Study-level C-FIND latency over an index of N instances (N = 100,000 *
# BENCH_SCALE, at least 400; 20 instances a study, two studies a patient):
# findscu against `vdicom serve` and against dcmtk's dcmqrscp holding the
# same instances (stored into it with storescu), by Patient ID, by a name
# wild card and by a date range. Best wall time of RUNS findscu runs each;
# ratio dcmqrscp / serve (above 1: serve faster). Where PostgreSQL's
# server is installed, serve is timed a second time with its index in a
# private PostgreSQL (tests/interop/support/pg_server.sh), over the same
# folder; ratio pg / sqlite (above 1: PostgreSQL slower). dcmqrscp holds the
# first 2,000 instances only (see below), a smaller index than serve's;
# the queries find the same studies in both. Orthanc (Debian's orthanc
# package) is timed too, holding the first BENCH_ORTHANC_COUNT instances
# (default 10,000, at most N) posted to its REST interface by 8 curl
# processes; the load time is printed; ratio orthanc / serve (above 1:
# serve faster). Orthanc cannot bind to one address, so it runs in a
# private network namespace with loopback only (tests/interop/support/
# orthanc.sh), and is skipped with a note where there is none, where it is
# not installed or where it does not start. Its storage is kept in WORKDIR
# and reused by later runs of the same size.
#
#   find_bench.sh TOOL WORKDIR [RUNS]
set -euo pipefail
tool=$1 work=$2 runs=${3:-3}
scale=${BENCH_SCALE:-1}
py=/usr/bin/python3
count=$(awk -v s="$scale" 'BEGIN { n = int(100000 * s / 40) * 40; print (n < 400 ? 400 : n) }')
inputs=$work/find-$count
mkdir -p "$work"
if [[ ! -f $inputs.done ]]; then
  rm -rf "$inputs"; mkdir -p "$inputs"
  echo "generating $count instances in $inputs"
  "$py" - "$inputs" "$count" <<'PY'
import os, sys
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    study, patient = i // 20, i // 40
    if i % 1000 == 0:
        os.makedirs(f"{folder}/{i // 1000}", exist_ok=True)
    ds = Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.SOPInstanceUID = f"1.2.826.0.1.3680043.96.{i + 1}"
    ds.StudyInstanceUID = f"1.2.826.0.1.3680043.95.{study + 1}"
    ds.SeriesInstanceUID = f"1.2.826.0.1.3680043.94.{i // 10 + 1}"
    ds.StudyDate = f"{2000 + study // 336:04d}{study // 28 % 12 + 1:02d}{study % 28 + 1:02d}"
    ds.StudyTime = "120000"
    ds.PatientName = f"Name{patient:05d}^Test"
    ds.PatientID = f"P{patient:05d}"
    ds.Modality = "OT"
    ds.InstanceNumber = i % 10 + 1
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(f"{folder}/{i // 1000}/{i}.dcm", write_like_original=False)
PY
  touch "$inputs.done"
fi
free_port() { "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do sleep 0.1; (echo >/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; done; return 1; }
pids=()
# shellcheck source=../tests/interop/support/pg_server.sh
. "$(dirname "$0")/../tests/interop/support/pg_server.sh"
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; pg_server_stop' EXIT

# vdicom serve over the folder itself (its index lives there).
start=$(date +%s%N)
"$tool" serve --host 127.0.0.1 --dir "$inputs" 0 >"$work/find-serve.log" 2>&1 &
pids+=($!)
for _ in $(seq 6000); do grep -q '^listening on port' "$work/find-serve.log" && break; sleep 0.1; done
serve_port=$(awk '/^listening on port/{print $4; exit}' "$work/find-serve.log")
for _ in $(seq 6000); do grep -q ' instances indexed' "$work/find-serve.log" && break; sleep 0.1; done
echo "vdicom serve: index of $count instances ready in $(( ($(date +%s%N) - start) / 1000000 )) ms"

# The same folder with the index in PostgreSQL, made afresh each run.
pg_port_serve=""
if pg_server_find && pg_server_start; then
  start=$(date +%s%N)
  "$tool" serve --host 127.0.0.1 --dir "$inputs" --index-pg "host=$pg_dir port=$pg_port user=vdicom dbname=postgres" 0 \
    >"$work/find-serve-pg.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 12000); do grep -q ' instances indexed\|cannot open' "$work/find-serve-pg.log" && break; sleep 0.1; done
  pg_port_serve=$(awk '/^listening on port/{print $4; exit}' "$work/find-serve-pg.log")
  grep -q ' instances indexed' "$work/find-serve-pg.log" || pg_port_serve=""
  echo "vdicom serve --index-pg: index of $count instances ready in $(( ($(date +%s%N) - start) / 1000000 )) ms"
else
  echo "vdicom serve --index-pg: not timed (no PostgreSQL server)"
fi

# dcmqrscp with its own database, filled once per size, with the first
# 2,000 instances: its flat index makes every store slower than the one
# before (here 1,800 took 3 minutes), and the queries below find nothing
# beyond them.
qr_inputs=()
for ((k = 0; k * 1000 < count && k < 2; k++)); do qr_inputs+=("$inputs/$k"); done
qr=$work/dcmqr-$count
qr_port=$(free_port)
mkdir -p "$qr/db"
cat >"$qr/dcmqrscp.cfg" <<CFG
NetworkTCPPort = $qr_port
MaxPDUSize = 16384
MaxAssociations = 16
HostTable BEGIN
HostTable END
VendorTable BEGIN
VendorTable END
AETable BEGIN
DCMQR $qr/db RW (500, 1024mb) ANY
AETable END
CFG
dcmqrscp -c "$qr/dcmqrscp.cfg" >"$work/find-dcmqrscp.log" 2>&1 &
pids+=($!)
wait_port "$qr_port"
if [[ ! -f $qr/filled ]]; then
  start=$(date +%s%N)
  # The first 500 studies: dcmqrscp keeps at most that many in a storage
  # area (it drops the oldest beyond).
  storescu -aec DCMQR -nh +sd +r +sp '*.dcm' 127.0.0.1 "$qr_port" "${qr_inputs[@]}" >/dev/null 2>&1 || true
  echo "dcmqrscp: $(find "$qr/db" -name '*.dcm' -o -name 'SC*' | wc -l) instances stored in $(( ($(date +%s%N) - start) / 1000000 )) ms"
  touch "$qr/filled"
fi

# One query's time: findscu --repeat 21 against --repeat 1, so that the
# program's start and the association are not counted; best of RUNS.
elapsed() { # repeat aec port keys... -> seconds
  local repeat=$1 aec=$2 port=$3 s e
  shift 3
  s=$(date +%s%N)
  findscu -S --repeat "$repeat" -aec "$aec" -k QueryRetrieveLevel=STUDY -k StudyInstanceUID "$@" 127.0.0.1 "$port" \
    >/dev/null 2>&1 || { echo failed; return; }
  e=$(date +%s%N)
  awk -v a="$s" -v b="$e" 'BEGIN { printf "%.6f", (b - a) / 1e9 }'
}
best() { # aec port keys... -> best seconds per query
  local b="" one many t i
  for ((i = 0; i < runs; i++)); do
    one=$(elapsed 1 "$@")
    many=$(elapsed 21 "$@")
    [[ $one == failed || $many == failed ]] && { echo failed; return; }
    t=$(awk -v a="$one" -v b="$many" 'BEGIN { t = (b - a) / 20; printf "%.5f", (t > 0 ? t : 0.00001) }')
    [[ -z $b ]] || awk -v x="$t" -v y="$b" 'BEGIN { exit !(x < y) }' && b=$t
  done
  echo "$b"
}
# Orthanc: the loading, its three timings and its stop all run in one
# child in the namespace; its lines "KEY seconds" are read back.
queries=("PatientID=P00007" "PatientName=Name0001*" "StudyDate=20000101-20000131")
orthanc_count=${BENCH_ORTHANC_COUNT:-10000}
((orthanc_count > count)) && orthanc_count=$count
orthanc_bench() { # here inputs work count runs queries...
  local here=$1 inputs=$2 dir=$3/orthanc-$4 n=$4 q s
  runs=$5
  shift 5
  # shellcheck source=../tests/interop/support/orthanc.sh
  . "$here/../tests/interop/support/orthanc.sh"
  trap orthanc_stop EXIT
  orthanc_start "$dir" ORTHANC '{}' || { echo "note Orthanc did not start (see $dir/orthanc.log)"; return 0; }
  if [[ ! -f $dir/filled ]]; then
    s=$(date +%s%N)
    awk -v f="$inputs" -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "%s/%d/%d.dcm\n", f, int(i / 1000), i }' |
      xargs -P 8 -n 100 bash -c 'for f; do curl -sf --max-time 60 --data-binary @"$f" "$0" >/dev/null || echo "not stored: $f" >&2; done' \
        "http://127.0.0.1:$orthanc_http/instances" 2>"$dir/load.errors"
    local held
    held=$(orthanc_rest GET /statistics | "$py" -c 'import json,sys; print(json.load(sys.stdin)["CountInstances"])')
    echo "note Orthanc: $held instances loaded through its REST interface in $(( ($(date +%s%N) - s) / 1000000 )) ms"
    touch "$dir/filled"
  fi
  for q in "$@"; do echo "${q%%=*} $(best ORTHANC "$orthanc_dicom" -k "$q")"; done
}
declare -A orthanc_time=()
if ! command -v Orthanc >/dev/null || ! command -v curl >/dev/null; then
  echo "Orthanc: not timed (Orthanc or curl is not installed)"
elif ! { command -v unshare >/dev/null && command -v ip >/dev/null && unshare -rn true 2>/dev/null; }; then
  echo "Orthanc: not timed (no private network namespace to keep it on loopback)"
else
  export -f orthanc_bench best elapsed free_port
  export py
  while read -r key value; do
    if [[ $key == note ]]; then echo "$value"; else orthanc_time[$key]=$value; fi
  done < <(unshare -rn bash -c 'ip link set lo up && orthanc_bench "$@"' bash \
    "$(cd "$(dirname "$0")" && pwd)" "$inputs" "$work" "$orthanc_count" "$runs" "${queries[@]}")
fi
printf '%-16s %12s %12s %8s %12s %8s %12s %8s\n' "C-FIND by" "serve s" "dcmqrscp s" ratio "serve pg s" "pg/sqlite" \
  "orthanc s" "orth/serve"
for q in "${queries[@]}"; do
  ours=$(best ANY "$serve_port" -k "$q")
  theirs=$(best DCMQR "$qr_port" -k "$q")
  pg_time=-
  [[ -n $pg_port_serve ]] && pg_time=$(best ANY "$pg_port_serve" -k "$q")
  orth=${orthanc_time[${q%%=*}]:--}
  printf '%-16s %12s %12s %7.1fx %12s %7.1fx %12s %9.1fx\n' "${q%%=*}" "$ours" "$theirs" \
    "$(awk -v a="$theirs" -v b="$ours" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$pg_time" \
    "$(awk -v a="$pg_time" -v b="$ours" 'BEGIN { print (b > 0 && a + 0 > 0 ? a / b : 0) }')" "$orth" \
    "$(awk -v a="$orth" -v b="$ours" 'BEGIN { print (b > 0 && a + 0 > 0 ? a / b : 0) }')"
done
