#!/usr/bin/env bash
# `vdicom store` sends a file's data set as the file holds it: dcmtk's
# storescp in bit-preserving mode (-B) writes what arrived, and the data
# set of each stored file must equal the original's, byte for byte after
# the meta group, in each syntax and at two PDU sizes. A deflated file is
# re-encoded on the way (the set was inflated when it was read): its
# stored values must equal the original's.
#
#   dimse_loaded_files.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when dcmtk or pydicom is missing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_isolate "$0" "$@" || echo "no private network namespace: the peer listens on a run-time port of every interface"
harness_need storescp
harness_need_corpus
harness_begin loaded

# Each run: storescp's preference (so the file's own syntax is the one
# accepted), its PDU size, the files.
runs=(
  "+xa|16384|CT_small.dcm SC_rgb_jpeg_dcmtk.dcm SC_rgb_rle.dcm image_dfl.dcm"
  "+xa|4096|CT_small.dcm SC_rgb_jpeg_dcmtk.dcm"
  "+xi|16384|rtplan.dcm"
  "+xb|16384|MR_small_bigendian.dcm"
)
for run in "${runs[@]}"; do
  IFS='|' read -r pref pdu names <<<"$run"
  read -r -a files <<<"$names"
  rm -rf "$work/out"; mkdir -p "$work/out"
  run_storescp() { exec storescp -B "$pref" -pdu "$pdu" -od "$work/out" "$1"; }
  harness_start_peer "$work/scp.log" run_storescp || { fail "storescp did not start"; break; }
  args=(); for f in "${files[@]}"; do args+=("$corpus/$f"); done
  timeout 60 "$tool" store 127.0.0.1 "$peer_port" "${args[@]}" >"$work/store.log" 2>&1 || fail "$pref $pdu: vdicom store failed"
  kill "$peer_pid" 2>/dev/null
  wait "$peer_pid" 2>/dev/null
  "$py" - "$work/out" "$corpus" "${files[@]}" <<'PY' || fail "$pref $pdu: stored data sets differ"
import os, sys, pydicom
out, corpus, names = sys.argv[1], sys.argv[2], sys.argv[3:]

def body(path):
    with open(path, "rb") as f:
        data = f.read()
    at = 132
    while data[at:at + 2] == b"\x02\x00":
        vr = data[at + 4:at + 6]
        if vr in (b"OB", b"OW", b"UN", b"SQ", b"UT"):
            at += 12 + int.from_bytes(data[at + 8:at + 12], "little")
        else:
            at += 8 + int.from_bytes(data[at + 6:at + 8], "little")
    data = data[at:]
    # storescp leaves out Data Set Trailing Padding (FFFC,FFFC), which the
    # file's own bytes keep: the body is compared without it.
    for tag, order in ((b"\xfc\xff\xfc\xff", "little"), (b"\xff\xfc\xff\xfc", "big")):
        p = data.rfind(tag)
        if p < 0:
            continue
        explicit = data[p + 4:p + 6] == b"OB"
        size = 12 + int.from_bytes(data[p + 8:p + 12], order) if explicit else 8 + int.from_bytes(data[p + 4:p + 8], order)
        if p + size == len(data):
            return data[:p]
    return data

stored = {}
for name in os.listdir(out):
    ds = pydicom.dcmread(os.path.join(out, name), stop_before_pixels=True)
    stored[str(ds.SOPInstanceUID)] = os.path.join(out, name)
bad = 0
for name in names:
    original = os.path.join(corpus, name)
    ds = pydicom.dcmread(original)
    copy = stored.get(str(ds.SOPInstanceUID))
    if not copy:
        print(f"{name}: not stored"); bad += 1; continue
    if ds.file_meta.TransferSyntaxUID.is_deflated:
        got = pydicom.dcmread(copy)
        if got != ds:
            print(f"{name}: stored values differ"); bad += 1
    elif body(copy) != body(original):
        print(f"{name}: stored data set differs from the file's ({len(body(copy))} vs {len(body(original))} bytes)")
        bad += 1
sys.exit(1 if bad else 0)
PY
done
harness_end "$work/scp.log" "$work/store.log"
