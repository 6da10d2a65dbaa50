#!/usr/bin/env bash
# Peers that try to hold or starve `vdicom storescp` and `vdicom serve`,
# over loopback, with short time-outs:
#   --max-connections: the association beyond the limit is rejected
#   (transient, local limit exceeded) instead of waiting;
#   a low descriptor limit (prlimit) and 150 idle connections: the
#   provider stays near idle instead of spinning on accept, the peers it
#   cannot take are answered, the idle ones are closed by the association
#   time-out, and then storescu and `vdicom store` succeed;
#   a peer sending its request one byte a second does not delay the others.
#
#   provider_abuse.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when dcmtk, pydicom or prlimit is missing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_need storescu prlimit
harness_need_corpus
harness_begin abuse
peers() { "$py" "$here/support/abuse_peers.py" "$@"; }
file=$corpus/CT_small.dcm

for provider in storescp serve; do
  out=$work/$provider
  mkdir -p "$out"
  log=$work/$provider.log
  if [[ $provider == storescp ]]; then args=(--out "$out"); else args=(--dir "$out"); fi
  prlimit --nofile=64 "$tool" "$provider" --host 127.0.0.1 "${args[@]}" --acse-timeout 1 --idle-timeout 20 \
    --max-connections 4 0 >"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  port=$(listening_port "$log") || { fail "$provider did not start"; continue; }

  verdict=$(peers limit "$port" 4)
  [[ $verdict == ok ]] || fail "$provider: $verdict"

  # 150 idle connections against 64 descriptors, held until the provider
  # closes them.
  peers flood "$port" 150 "$pid" >"$work/flood.txt"
  read -r cpu told total <"$work/flood.txt"
  closed=$(awk '/^closed/{print $2}' "$work/flood.txt")
  awk -v c="$cpu" 'BEGIN { exit !(c < 0.4) }' || fail "$provider used $cpu s of CPU in 1.5 s with its descriptors full"
  [[ ${told:-0} -gt 0 ]] || fail "$provider: none of $total waiting peers was answered while the descriptors were full"
  [[ ${closed:-0} -eq ${total:-1} ]] || fail "$provider closed ${closed:-0} of ${total:-?} idle connections"

  peers slow "$port" 8 &
  slow=$!
  start=$(date +%s%N)
  storescu -aec ANY-SCP 127.0.0.1 "$port" "$file" >"$work/storescu.log" 2>&1 || fail "$provider: storescu failed after the flood"
  "$tool" store 127.0.0.1 "$port" "$corpus/MR_small.dcm" >"$work/store.log" 2>&1 || fail "$provider: vdicom store failed after the flood"
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  [[ $took -lt 5000 ]] || fail "$provider: the stores took $took ms beside a slow peer"
  wait "$slow"
  kill -0 "$pid" 2>/dev/null || fail "$provider ended"
  n=$(find "$out" -maxdepth 1 -name '*.dcm' | wc -l)
  [[ $n -eq 2 ]] || fail "$provider: $n files stored instead of 2"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
done
harness_end "$work/storescp.log" "$work/serve.log" "$work/storescu.log" "$work/store.log"
