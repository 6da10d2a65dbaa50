# What the C-STORE benchmarks share, sourced with tool, work, runs set:
# the N input files of 5 MB (made once per N under WORK), the receivers'
# output folder, a free port, the best of RUNS runs, the wait for a port.
scale=${BENCH_SCALE:-1}
py=/usr/bin/python3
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

