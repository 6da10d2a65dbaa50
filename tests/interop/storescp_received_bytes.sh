#!/usr/bin/env bash
# `vdicom storescp` keeps each received data set in the file it arrived in:
# storescu (implicit and explicit VR little endian, PDU sizes from 4 KB to
# 128 KB) and `vdicom store` (the file's own syntax, and --ts implicit) into
# one provider; every stored file's data set, the bytes after its meta
# group, equals the original's, which is what the peer sent. Under strace
# the provider links each file into place (linkat) and writes its bytes
# once. A peer that stops in the middle of a data set leaves no file, named
# or temporary, in the output folder, and the provider serves the next.
#
#   storescp_received_bytes.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when dcmtk or pydicom is missing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_isolate "$0" "$@" || echo "no private network namespace: the peers listen on run-time ports of every interface"
harness_need storescu dcmconv dcmodify
harness_need_corpus
harness_begin received_bytes

# Originals in the form they travel in: dcmtk re-encodes a file into the
# syntax it proposes and sends no Data Set Trailing Padding, so each
# storescu run gets a file already so.
mkdir -p "$work/explicit" "$work/implicit"
for f in CT_small.dcm MR_small.dcm rtplan.dcm test-SR.dcm; do
  dcmconv +te "$corpus/$f" "$work/explicit/$f" || fail "dcmconv +te $f"
  dcmconv +ti "$corpus/$f" "$work/implicit/$f" || fail "dcmconv +ti $f"
  # dcmodify reports the files that hold none as a failure.
  dcmodify -nb -q -e "(fffc,fffc)" "$work/explicit/$f" "$work/implicit/$f" 2>/dev/null
done

# Prints the data set bytes' SHA-256 of each Part 10 file: the bytes after
# (0002,0000) and the group it counts.
body_digest() {
  "$py" - "$@" <<'PY'
import hashlib, struct, sys
for name in sys.argv[1:]:
    b = open(name, "rb").read()
    assert b[128:132] == b"DICM" and b[132:136] == b"\x02\x00\x00\x00", name
    start = 132 + 12 + struct.unpack("<I", b[140:144])[0]
    print(hashlib.sha256(b[start:]).hexdigest(), name)
PY
}

# `storescp` with its own output folder; sets scp_port.
start_scp() {
  : >"$work/scp.log"
  "$tool" storescp --host 127.0.0.1 --out "$1" --no-fsync 0 >"$work/scp.log" 2>&1 &
  pids+=($!)
  scp_port=$(listening_port "$work/scp.log") || { fail "vdicom storescp did not start"; return 1; }
}

# SENDER... store the files of FOLDER, then compare each stored data set
# with its original's.
check_run() {
  local label=$1 folder=$2; shift 2
  local out=$work/out-$label
  mkdir -p "$out"
  start_scp "$out" || return
  timeout 60 "$@" 127.0.0.1 "$scp_port" "$folder"/*.dcm >"$work/$label.log" 2>&1 || fail "$label: sender failed"
  local f uid stored
  for f in "$folder"/*.dcm; do
    uid=$("$py" -c 'import pydicom,sys; print(pydicom.dcmread(sys.argv[1]).SOPInstanceUID)' "$f")
    stored=$out/$uid.dcm
    [[ -f $stored ]] || { fail "$label: $(basename "$f") not stored"; continue; }
    [[ $(body_digest "$f" | cut -d' ' -f1) == $(body_digest "$stored" | cut -d' ' -f1) ]] ||
      fail "$label: $(basename "$f") stored with other data set bytes"
  done
  [[ -z $(find "$out" -name 'DIC*') ]] || fail "$label: temporary files left"
  kill "${pids[-1]}" 2>/dev/null
}

check_run xi-4k "$work/implicit" storescu -xi --max-pdu 4096
check_run xi-128k "$work/implicit" storescu -xi --max-pdu 131072
check_run xe-16k "$work/explicit" storescu -xe --max-pdu 16384
check_run xe-4k "$work/explicit" storescu -xe --max-pdu 4096
check_run ours-explicit "$work/explicit" "$tool" store
check_run ours-implicit "$work/implicit" "$tool" store --ts implicit
echo "data set bytes kept as sent: checked"

# The file is linked into place, and written once: the provider's writes
# add up to the stored files' size, not twice that. LeakSanitizer cannot
# run under ptrace.
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  out=$work/out-strace; mkdir -p "$out"
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq -e trace=linkat,write,pwrite64,copy_file_range \
    -e signal=none -o "$work/scp.strace" "$tool" storescp --host 127.0.0.1 --out "$out" --no-fsync \
    --max-associations 1 0 >"$work/strace.log" 2>/dev/null &
  spid=$!; pids+=("$spid")
  port=$(listening_port "$work/strace.log") || fail "storescp under strace did not start"
  tracee=$(pgrep -P "$spid" | head -1); [[ -n $tracee ]] && pids+=("$tracee")
  "$tool" store 127.0.0.1 "$port" "$work/explicit"/*.dcm >/dev/null || fail "strace run: vdicom store"
  for _ in $(seq 100); do kill -0 "$spid" 2>/dev/null || break; sleep 0.1; done
  links=$(grep -c 'linkat(' "$work/scp.strace")
  [[ $links == 4 ]] || fail "strace run: $links files linked into place (expected 4)"
  written=$(awk '/ (write|pwrite64|copy_file_range)\(/ { n = $NF; if (n ~ /^[0-9]+$/) s += n } END { print s + 0 }' "$work/scp.strace")
  stored=$(cat "$out"/*.dcm | wc -c)
  # The answers and association PDUs are written too: a few KB.
  (( written < stored + 65536 )) || fail "strace run: $written bytes written for $stored stored"
  echo "linked into place, written once: checked"
else
  echo "linked into place: not checked (no strace, or ptrace refused)"
fi

# A peer that stops in the middle of a data set.
out=$work/out-partial; mkdir -p "$out"
start_scp "$out" || exit 1
"$py" - "$scp_port" <<'PY' || fail "partial peer script"
import socket, struct, sys
port = int(sys.argv[1])
def item(kind, body): return struct.pack(">BBH", kind, 0, len(body)) + body
ct = b"1.2.840.10008.5.1.4.1.1.2"
context = item(0x20, bytes([1, 0, 0, 0]) + item(0x30, ct) + item(0x40, b"1.2.840.10008.1.2.1"))
user = item(0x50, item(0x51, struct.pack(">I", 16384)))
body = struct.pack(">HH", 1, 0) + b"VDICOM-SCP".ljust(16) + b"PARTIAL".ljust(16) + bytes(32)
body += item(0x10, b"1.2.840.10008.3.1.1.1") + context + user
s = socket.create_connection(("127.0.0.1", port), timeout=5)
s.sendall(struct.pack(">BBI", 1, 0, len(body)) + body)
assert s.recv(1)[0] == 2, "not accepted"
s.recv(65536)
def el(tag, value):
    if len(value) % 2: value += b"\0"
    return struct.pack("<HHI", tag >> 16, tag & 0xFFFF, len(value)) + value
cmd = el(0x00000002, ct) + el(0x00000100, struct.pack("<H", 1)) + el(0x00000110, struct.pack("<H", 7))
cmd += el(0x00000700, struct.pack("<H", 0)) + el(0x00000800, struct.pack("<H", 0)) + el(0x00001000, b"1.2.3.4.5")
cmd = el(0x00000000, struct.pack("<I", len(cmd))) + cmd
def pdata(control, data):
    pdv = struct.pack(">IBB", len(data) + 2, 1, control) + data
    return struct.pack(">BBI", 4, 0, len(pdv)) + pdv
s.sendall(pdata(3, cmd))
s.sendall(pdata(0, struct.pack("<HH", 0x0008, 0x0018) + b"UI" + struct.pack("<H", 10) + b"1.2.3.4.5\0" + bytes(8000)))
s.close()
PY
sleep 0.5
[[ -z $(ls -A "$out") ]] || fail "a partial data set left files: $(ls -A "$out")"
timeout 30 storescu -xe 127.0.0.1 "$scp_port" "$work/explicit/CT_small.dcm" || fail "store after the partial peer"
[[ $(ls "$out" | wc -l) == 1 ]] || fail "after the partial peer: $(ls "$out" | wc -l) files stored (expected 1)"
echo "partial data set: no file left"

harness_end "$work/scp.log"
