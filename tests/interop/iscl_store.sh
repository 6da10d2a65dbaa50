#!/usr/bin/env bash
# Two vdicom processes over the ISCL secure link: `vdicom store --iscl` to
# `vdicom storescp --iscl` under DES-CBC with MD5, DES MAC and session keys,
# every stored file compared value for value (pydicom's JSON) with its
# original; then the ends that must fail: other keys, a plain peer on
# either side (the secure end times out its handshake), and a key file
# that others may read. The provider serves the next association each time.
#
#   iscl_store.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 without pydicom.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_need_corpus
harness_begin iscl

files=(CT_small.dcm MR_small_bigendian.dcm rtplan.dcm SC_rgb_rle.dcm JPEG-lossy.dcm)

keys() {  # keys FILE SETTINGS...: a key file of mode 0600
  local file=$1
  shift
  {
    echo "# vdicom ISCL keys of the test"
    echo "auth-data   vdicom test end"
    echo "auth-key 1  0123456789ABCDEF"
    echo "auth-key 2  1122334455667788"
    echo "encrypt-key 1 FEDCBA9876543210"
    printf '%s\n' "$@"
  } >"$file"
  chmod 600 "$file"
}

# Each original's instance UID and normalised JSON, made once.
declare -A uid
while read -r name value; do uid[$name]=$value; done < <(
  "$py" -c 'import pydicom,sys,os
for f in sys.argv[1:]: print(os.path.basename(f), pydicom.dcmread(f, stop_before_pixels=True).SOPInstanceUID)' \
    "${files[@]/#/$corpus/}")
mkdir -p "$work/json"
for f in "${files[@]}"; do printf '%s\t%s\n' "$work/json/$f.orig" "$corpus/$f"; done |
  "$py" "$here/support/pydicom_json.py" --batch

# The copies of every original in a folder, compared value for value.
same_all() {
  local out=$1 f
  for f in "${files[@]}"; do printf '%s\t%s\n' "$work/json/$f.copy" "$out/${uid[$f]}.dcm"; done |
    "$py" "$here/support/pydicom_json.py" --batch
  for f in "${files[@]}"; do
    if [[ ! -f $out/${uid[$f]}.dcm ]]; then fail "$f: not stored"
    elif ! cmp -s "$work/json/$f.orig" "$work/json/$f.copy"; then fail "$f: stored values differ"; fi
    rm -f "$work/json/$f.copy"
  done
}

start_scp() {  # start_scp OUT [OPTIONS...]: sets scp_port and scp_pid
  local out=$1
  shift
  mkdir -p "$out"
  : >"$work/scp.log"
  "$tool" storescp --host 127.0.0.1 --out "$out" "$@" 0 >"$work/scp.log" 2>&1 &
  scp_pid=$!
  pids+=("$scp_pid")
  scp_port=$(listening_port "$work/scp.log") || { fail "storescp did not start"; return 1; }
}

stop_scp() { kill "$scp_pid" 2>/dev/null; wait "$scp_pid" 2>/dev/null; }

paths=()
for f in "${files[@]}"; do paths+=("$corpus/$f"); done

# Stored and compared under each algorithm set.
variants=("signing md5" "signing des-mac" "encrypt-index session" "encryption none
signing des-mac" "auth-index 2
block-length 168")
n=0
for settings in "${variants[@]}"; do
  n=$((n + 1))
  mapfile -t lines <<<"$settings"
  keys "$work/keys$n" "${lines[@]}"
  start_scp "$work/out$n" --iscl "$work/keys$n" || continue
  if ! "$tool" store --iscl "$work/keys$n" 127.0.0.1 "$scp_port" "${paths[@]}" >"$work/store$n.log" 2>&1; then
    fail "store over ISCL ($settings)"
    cat "$work/store$n.log"
  fi
  same_all "$work/out$n"
  "$tool" echo --iscl "$work/keys$n" 127.0.0.1 "$scp_port" >/dev/null 2>&1 || fail "echo after store ($settings)"
  stop_scp
done

# The ends that must fail; the provider serves a good echo after each.
keys "$work/good" "handshake-timeout 2"
keys "$work/other" "handshake-timeout 2"
sed -i 's/^auth-key 1 .*/auth-key 1  0000000000000001/' "$work/other"
keys "$work/open" "signing md5"
chmod 644 "$work/open"
start_scp "$work/bad" --iscl "$work/good"
if out=$("$tool" echo --iscl "$work/other" 127.0.0.1 "$scp_port" 2>&1); then
  fail "echo with other keys succeeded"
else
  grep -q "ISCL link failed" <<<"$out" || fail "other keys: $out"
fi
if "$tool" echo 127.0.0.1 "$scp_port" >/dev/null 2>&1; then fail "a plain echo passed the secure provider"; fi
if out=$("$tool" echo --iscl "$work/open" 127.0.0.1 "$scp_port" 2>&1); then
  fail "a key file others may read was used"
else
  grep -q "may be read by others" <<<"$out" || fail "open key file: $out"
fi
"$tool" echo --iscl "$work/good" 127.0.0.1 "$scp_port" >/dev/null 2>&1 || fail "the provider did not serve the next association"
stop_scp

# A secure client against a plain provider gives up when its handshake
# times out.
start_scp "$work/plain"
start=$(date +%s)
if "$tool" echo --iscl "$work/good" 127.0.0.1 "$scp_port" >"$work/plain.log" 2>&1; then
  fail "echo over ISCL to a plain provider succeeded"
else
  grep -q "ISCL link failed (56)" "$work/plain.log" || fail "plain provider: $(cat "$work/plain.log")"
fi
(( $(date +%s) - start < 15 )) || fail "the handshake time-out did not end the wait"
stop_scp

# A connection runs one secure link: --iscl and --tls together are refused
# before anything connects or listens.
for args in "echo 127.0.0.1 1" "store 127.0.0.1 1 $work/x.dcm" "storescp --out $work 0"; do
  read -ra a <<<"$args"
  out=$("$tool" "${a[0]}" --iscl "$work/good" --tls --no-verify "${a[@]:1}" 2>&1)
  status=$?
  if (( status != 2 )) || ! grep -q -- "--iscl and --tls exclude each other" <<<"$out"; then
    fail "${a[0]} --iscl --tls: status $status: $out"
  fi
done

harness_end "$work/scp.log"
