#!/usr/bin/env bash
# Soak: 8 storescu and 8 `vdicom store` processes store at once into one
# `vdicom serve` (VDICOM_SOAK_COUNT instances in all, 160 by default; the
# issue's figure is 2000). Then every instance is in the folder, indexed
# once, readable by pydicom, every sender succeeded, and the provider's
# resident memory at the end is about what it was after the first hundred.
#
#   serve_soak.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when dcmtk or pydicom is missing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_need storescu
harness_need_corpus
harness_begin soak
count=${VDICOM_SOAK_COUNT:-160}
senders=16
per=$(( (count + senders - 1) / senders ))

# Small instances of distinct UIDs, one folder per sender.
"$py" - "$work/in" "$senders" "$per" <<'PY'
import os, sys
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
root, senders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for s in range(senders):
    folder = os.path.join(root, str(s))
    os.makedirs(folder)
    for i in range(per):
        n = s * per + i
        ds = Dataset()
        ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
        ds.SOPInstanceUID = f"1.2.826.0.1.3680043.99.{n + 1}"
        ds.StudyInstanceUID = f"1.2.826.0.1.3680043.98.{n // 20 + 1}"
        ds.SeriesInstanceUID = f"1.2.826.0.1.3680043.97.{n // 10 + 1}"
        ds.PatientID = f"SOAK{n // 40:04d}"
        ds.PatientName = f"Soak^{n // 40:04d}"
        ds.Modality = "OT"
        ds.InstanceNumber = i + 1
        ds.Rows = ds.Columns = 8
        ds.BitsAllocated = ds.BitsStored = 8
        ds.HighBit = 7
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.PixelRepresentation = 0
        ds.PixelData = bytes(range(64))
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = ds.SOPClassUID
        meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds.file_meta = meta
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.save_as(os.path.join(folder, f"{i}.dcm"), write_like_original=False)
PY
total=$(( senders * per ))
mkdir -p "$work/dir"
"$tool" serve --host 127.0.0.1 --dir "$work/dir" --max-connections 32 0 >"$work/serve.log" 2>&1 &
serve=$!
pids+=("$serve")
port=$(listening_port "$work/serve.log") || { fail "serve did not start"; harness_end "$work/serve.log"; }
rss() { awk '/^VmRSS/{print $2}' "/proc/$1/status"; }

senders_pids=()
for s in $(seq 0 $((senders - 1))); do
  if (( s % 2 )); then
    "$tool" store --aec VDICOM-QR 127.0.0.1 "$port" "$work/in/$s" >"$work/send-$s.log" 2>&1 &
  else
    storescu -aec VDICOM-QR +sd 127.0.0.1 "$port" "$work/in/$s" >"$work/send-$s.log" 2>&1 &
  fi
  senders_pids+=($!)
done
early=""
for _ in $(seq 600); do
  stored=$(find "$work/dir" -maxdepth 1 -name '*.dcm' | wc -l)
  [[ -z $early && $stored -ge 100 ]] && early=$(rss "$serve")
  running=0
  for p in "${senders_pids[@]}"; do kill -0 "$p" 2>/dev/null && running=1; done
  [[ $running -eq 0 ]] && break
  sleep 0.1
done
s=0
for p in "${senders_pids[@]}"; do
  wait "$p" || fail "sender $s ($( (( s % 2 )) && echo 'vdicom store' || echo storescu)) failed"
  s=$((s + 1))
done
late=$(rss "$serve")

stored=$(find "$work/dir" -maxdepth 1 -name '*.dcm' | wc -l)
[[ $stored -eq $total ]] || fail "$stored files stored of $total"
"$py" - "$work/dir" "$total" <<'PY' || fail "the index or the files are not what was sent"
import os, sqlite3, sys
import pydicom
folder, total = sys.argv[1], int(sys.argv[2])
db = sqlite3.connect(os.path.join(folder, ".vdicom-index.sqlite"))
rows, distinct = db.execute("SELECT count(*), count(DISTINCT sop_instance) FROM instances").fetchone()
if rows != total or distinct != total:
    sys.exit(f"index: {rows} rows, {distinct} instances, {total} sent")
for name in os.listdir(folder):
    if name.endswith(".dcm"):
        ds = pydicom.dcmread(os.path.join(folder, name))
        assert ds.SOPInstanceUID + ".dcm" == name and len(ds.PixelData) == 64, name
PY
# The first hundred instances settle the caches; what follows must not grow.
if [[ -n $early ]]; then
  awk -v a="$early" -v b="$late" 'BEGIN { exit !(b <= a * 1.25 + 8192) }' ||
    fail "serve grew from $early kB after 100 instances to $late kB after $total"
  echo "serve: $early kB after 100 instances, $late kB after $total"
fi
kill "$serve" 2>/dev/null
harness_end "$work/serve.log" "$work/send-0.log" "$work/send-1.log"
