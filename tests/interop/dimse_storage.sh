#!/usr/bin/env bash
# Verification and storage against dcmtk, both ways, over loopback:
#   echoscu and storescu (-xi, -xe, -xb, a small -pdu) to `vdicom storescp`;
#   `vdicom echo` and `vdicom store` to dcmtk's storescp;
# every stored file compared value for value (pydicom's JSON, normalised)
# with its original; under strace, each file flushed to the disk before
# its C-STORE response, by storescp and by serve (none with --no-fsync).
# Then bad peers against `vdicom storescp`: garbage, a disconnect in the
# middle of a PDU, and an A-ASSOCIATE-AC sent to the
# provider; each ends its association, loses no stored file, and the
# provider serves the next association.
#
#   dimse_storage.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when dcmtk or pydicom is missing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
# dcmtk's providers listen on every interface: where a private network
# namespace can be made, the whole test runs in one with loopback only.
harness_isolate "$0" "$@" || echo "no private network namespace: the peers listen on run-time ports of every interface"
harness_need storescu echoscu storescp
harness_need_corpus
harness_begin dimse

# Files of distinct SOP Instance UIDs (the first three have OW or no pixel
# data, so implicit VR loses nothing of them): explicit and implicit VR little
# endian, big endian with OW pixel data, a structured report; RLE, JPEG
# baseline and extended, JPEG 2000.
uncompressed=(CT_small.dcm MR_small_bigendian.dcm rtplan.dcm ExplVR_BigEnd.dcm SC_ybr_full_422_uncompressed.dcm test-SR.dcm)
compressed=(SC_rgb_rle.dcm JPEG-lossy.dcm SC_rgb_jpeg_dcmtk.dcm SC_rgb_gdcm_KY.dcm)

# Compares originals with their stored copies, value for value: `same ORIG
# COPY` notes a pair (COPY a file, a folder searched by instance UID, or
# FOLDER/@uid for FOLDER/<SOPInstanceUID>.dcm); `compare_noted` compares
# every noted pair in one Python process (support/same_values.py).
: >"$work/same.list"
same() { printf '%s\t%s\n' "$1" "$2" >>"$work/same.list"; }
compare_noted() {
  local line
  # Exit status 1 comes with a line per difference; others are said here.
  while IFS= read -r line; do fail "$line"; done < <("$py" "$here/support/same_values.py" <"$work/same.list" ||
    { rc=$?; [[ $rc -ne 1 ]] && echo "same_values.py: exit $rc"; })
  : >"$work/same.list"
}

# Starts `vdicom storescp` on a free port; sets scp_port and scp_pid.
start_vdicom_scp() {
  local out=$1 max=$2
  # Emptied here, not by the background redirection, which may come after
  # listening_port has read the previous provider's line.
  : >"$work/scp.log"
  "$tool" storescp --host 127.0.0.1 --out "$out" --max-associations "$max" 0 >"$work/scp.log" 2>&1 &
  scp_pid=$!
  pids+=("$scp_pid")
  scp_port=$(listening_port "$work/scp.log") || { fail "vdicom storescp did not start"; return 1; }
}

# Waits (bounded) for a process to end; its exit status is returned.
wait_bounded() {
  local pid=$1
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; return $?; }
    sleep 0.1
  done
  kill "$pid"; fail "process $pid did not end"; return 1
}

# ---- dcmtk to vdicom storescp --------------------------------------------
out=$work/in1; mkdir -p "$out"
start_vdicom_scp "$out" 4 || exit 1
timeout 30 echoscu 127.0.0.1 "$scp_port" || fail "echoscu to vdicom storescp"
files=(); for f in "${uncompressed[@]}"; do files+=("$corpus/$f"); done
timeout 60 storescu -xi 127.0.0.1 "$scp_port" "${files[@]:0:3}" || fail "storescu -xi"
timeout 60 storescu -xe -pdu 4096 127.0.0.1 "$scp_port" "${files[@]:3}" || fail "storescu -xe -pdu 4096"
timeout 60 storescu -xb 127.0.0.1 "$scp_port" "$corpus/CT_small.dcm" "$corpus/test-SR.dcm" || fail "storescu -xb"
wait_bounded "$scp_pid" || fail "vdicom storescp exit status"
for f in "${files[@]}"; do same "$f" "$out/@uid"; done
compare_noted
echo "dcmtk to vdicom storescp: $(ls "$out" | wc -l) files"

# ---- vdicom to dcmtk storescp --------------------------------------------
out=$work/in2; mkdir -p "$out"
run_storescp() { exec storescp +xa -od "$out" "$1"; }
harness_start_peer "$work/dcmtk.log" run_storescp || { fail "dcmtk's storescp did not start"; exit 1; }
dport=$peer_port dpid=$peer_pid
"$tool" echo 127.0.0.1 "$dport" >/dev/null || fail "vdicom echo to dcmtk storescp"
mkdir -p "$work/tree/a/b"
for f in "${uncompressed[@]}"; do cp "$corpus/$f" "$work/tree/a/"; done
for f in "${compressed[@]}"; do cp "$corpus/$f" "$work/tree/a/b/"; done
"$tool" store --aet VDICOM --aec STORESCP 127.0.0.1 "$dport" "$work/tree" >"$work/store.log" ||
  { fail "vdicom store to dcmtk storescp"; cat "$work/store.log"; }
for f in "${uncompressed[@]}" "${compressed[@]}"; do same "$corpus/$f" "$out"; done
compare_noted
# --ts re-encodes uncompressed files into the syntax asked for.
rm -f "$out"/*
"$tool" store --ts 1.2.840.10008.1.2 127.0.0.1 "$dport" "$corpus/CT_small.dcm" >/dev/null || fail "vdicom store --ts"
same "$corpus/CT_small.dcm" "$out"
compare_noted
dcmdump -q "$out"/* 2>&1 | grep 0002,0010 | grep -q LittleEndianImplicit ||
  fail "vdicom store --ts: not sent in implicit VR little endian"
# A failed store gives a non-zero exit.
echo "not dicom" >"$work/bad.txt"
"$tool" store 127.0.0.1 "$dport" "$work/bad.txt" "$corpus/MR_small.dcm" >/dev/null && fail "vdicom store: a failed file exits 0"
kill "$dpid" 2>/dev/null
# vdicom to vdicom, every file of the tree, compressed ones in their own syntax.
out=$work/in3; mkdir -p "$out"
start_vdicom_scp "$out" 1 || exit 1
"$tool" echo 127.0.0.1 "$scp_port" >/dev/null || fail "vdicom echo to vdicom storescp"
start_vdicom_scp "$out" 1 || exit 1
"$tool" store 127.0.0.1 "$scp_port" "$work/tree" >/dev/null || fail "vdicom store to vdicom storescp"
wait_bounded "$scp_pid"
for f in "${uncompressed[@]}" "${compressed[@]}"; do same "$corpus/$f" "$out/@uid"; done
compare_noted
echo "vdicom to dcmtk and to vdicom: done"

# ---- a stored file is on the disk before success is answered -------------
# Under strace: each instance's file is flushed (fsync), renamed into place,
# its folder flushed, and only then is the C-STORE response sent; with
# --no-fsync nothing is flushed. LeakSanitizer cannot run under ptrace.
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  for run in storescp:sync storescp:no-fsync serve:sync serve:no-fsync; do
    provider=${run%%:*} mode=${run#*:}
    out=$work/$provider-$mode; mkdir -p "$out"
    extra=(); [[ $mode == no-fsync ]] && extra=(--no-fsync)
    folder=(--out "$out"); [[ $provider == serve ]] && folder=(--dir "$out")
    log=$out.log
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq -e trace=fsync,rename,sendto \
      -o "$out.strace" "$tool" "$provider" --host 127.0.0.1 "${folder[@]}" --max-associations 1 \
      "${extra[@]}" 0 >"$log" 2>/dev/null &
    scp_pid=$!; pids+=("$scp_pid")
    scp_port=$(listening_port "$log") || { fail "$provider under strace did not start"; break; }
    # strace leaves its tracee running when it is killed: both are ours.
    tracee=$(pgrep -P "$scp_pid" | head -1); [[ -n $tracee ]] && pids+=("$tracee")
    "$tool" store 127.0.0.1 "$scp_port" "$corpus/CT_small.dcm" "$corpus/MR_small.dcm" >/dev/null ||
      fail "$run: vdicom store"
    wait_bounded "$scp_pid" || { fail "$run: exit status"; [[ -n $tracee ]] && kill "$tracee" 2>/dev/null; }
    # F fsync, R a rename onto an instance file, S a send.
    calls=$(awk '/ fsync\(/{printf "F"} / rename\(.*\.dcm"\)/{printf "R"} / sendto\(/{printf "S"}' "$out.strace")
    renames=$(tr -cd R <<<"$calls" | wc -c)
    [[ $renames == 2 ]] || fail "$run: $renames instance files renamed into place (expected 2): $calls"
    if [[ $mode == sync ]]; then
      ordered=$(grep -o FRFS <<<"$calls" | wc -l)
      [[ $ordered == 2 ]] || fail "$run: not flushed before the answer: $calls"
    else
      [[ $calls != *F* ]] || fail "$run: flushed anyway: $calls"
    fi
  done
  echo "fsync before the answer: checked"
else
  echo "fsync before the answer: not checked (no strace, or ptrace refused)"
fi

# ---- bad peers against vdicom storescp -----------------------------------
out=$work/in4; mkdir -p "$out"
start_vdicom_scp "$out" 5 || exit 1
timeout 30 storescu 127.0.0.1 "$scp_port" "$corpus/CT_small.dcm" || fail "first store"
"$py" - "$scp_port" <<'PY' || fail "bad peers script"
import socket, struct, sys, time
port = int(sys.argv[1])
def conn():
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    return s
def ended(s):
    # The provider ends the association: an A-ABORT (type 7) then close,
    # or a close (a reset when our bytes were left unread).
    s.settimeout(10)
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        return False
    except ConnectionResetError:
        pass
    return len(data) == 0 or data[0] == 7
# 1. garbage
s = conn(); s.sendall(b"\x47\x45\x54 / HTTP/1.0\r\n\r\n" + bytes(range(256)))
assert ended(s), "garbage"
# 2. disconnect in the middle of a PDU: an A-ASSOCIATE-RQ header announcing more than comes
s = conn(); s.sendall(b"\x01\x00\x00\x00\x01\x00" + b"\x00\x01" + b"\x00" * 20); time.sleep(0.1); s.close()
# 3. an A-ASSOCIATE-AC to the provider
ac = b"\x02\x00" + struct.pack(">I", 68) + b"\x00\x01\x00\x00" + b"ANY-SCP".ljust(16) + b"STORESCU".ljust(16) + b"\x00" * 32
s = conn(); s.sendall(ac)
assert ended(s), "associate-ac"
PY
timeout 30 storescu 127.0.0.1 "$scp_port" "$corpus/MR_small.dcm" || fail "store after the bad peers"
wait_bounded "$scp_pid" || fail "vdicom storescp after bad peers"
same "$corpus/CT_small.dcm" "$out/@uid"
same "$corpus/MR_small.dcm" "$out/@uid"
compare_noted
n=$(ls "$out" | wc -l); [[ $n == 2 ]] || fail "bad peers left $n files (expected 2): $(ls "$out")"
echo "bad peers: done"

harness_end
