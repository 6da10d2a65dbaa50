# The frame the scripted interoperability tests share, sourced by a test
# script right after `set -uo pipefail`.
#
#   harness_isolate SCRIPT ARGS...
#                           re-runs the script in a private network
#                           namespace whose only interface is loopback, so
#                           that the peers it starts, which cannot all bind
#                           to one address, are reachable from 127.0.0.1
#                           only; returns 1 when no namespace can be made
#   harness_need CMD...     exit 77 (skipped) unless every command is there
#   harness_need_corpus     exit 77 without python3 and pydicom's test files;
#                           sets corpus and py
#   harness_begin NAME      a fresh work folder $work, removed at exit unless
#                           VDICOM_KEEP_WORK is set; the processes whose ids
#                           are in the array pids are killed at exit, after
#                           harness_on_exit when the script defines it
#   fail TEXT...            reports and counts a failure, also from a
#                           subshell (a command substitution)
#   free_port               a free TCP port on 127.0.0.1
#   harness_start_peer LOG FUNC
#                           starts a peer on a free port: FUNC PORT (a
#                           function of the script) writes what the peer
#                           needs and execs it, output to LOG; waits
#                           (bounded) until the port accepts. A peer that
#                           ends first (the port was taken in between, as
#                           can happen outside the namespace) is started
#                           again on another port, five times at most.
#                           Sets peer_port and peer_pid (added to pids);
#                           status 1 when it never listened
#   listening_port LOG      waits up to 10 s for the line "listening on port
#                           N" that the tool's providers print; prints N,
#                           status 1 when none came
#   harness_end [LOG...]    with failures: the last lines of each log, exit 1;
#                           else "all passed", exit 0

harness_isolate() {
  [[ -n ${VDICOM_NETNS:-} ]] && return 0
  command -v unshare >/dev/null && command -v ip >/dev/null || return 1
  unshare -rn true 2>/dev/null || return 1
  VDICOM_NETNS=1 exec unshare -rn bash -c 'ip link set lo up && exec bash "$@"' bash "$@"
}

harness_need() {
  local p
  for p in "$@"; do command -v "$p" >/dev/null || { echo "no $p"; exit 77; }; done
}

harness_need_corpus() {
  corpus=/usr/lib/python3/dist-packages/pydicom/data/test_files
  py=/usr/bin/python3
  [[ -d $corpus && -x $py ]] || { echo "no pydicom test files"; exit 77; }
}

harness_begin() {
  work=$(mktemp -d "/tmp/vdicom_$1_XXXXXX")
  pids=()
  failures=0
  trap harness_cleanup EXIT
}

harness_cleanup() {
  declare -F harness_on_exit >/dev/null && harness_on_exit
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  [[ -n ${VDICOM_KEEP_WORK:-} ]] || rm -rf "$work"
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
  [[ -n ${work:-} && -d $work ]] && echo "$*" >>"$work/.failures"
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

harness_start_peer() {
  local log=$1 func=$2 _attempt _
  for _attempt in 1 2 3 4 5; do
    peer_port=$(free_port)
    "$func" "$peer_port" >"$log" 2>&1 &
    peer_pid=$!
    for _ in $(seq 200); do
      kill -0 "$peer_pid" 2>/dev/null || break
      if (exec 3<>"/dev/tcp/127.0.0.1/$peer_port") 2>/dev/null && kill -0 "$peer_pid" 2>/dev/null; then
        pids+=("$peer_pid")
        return 0
      fi
      sleep 0.05
    done
    kill "$peer_pid" 2>/dev/null
    wait "$peer_pid" 2>/dev/null
    echo "peer $func did not listen on port $peer_port; another port" >&2
  done
  return 1
}

listening_port() {
  local _ port
  for _ in $(seq 200); do
    port=$(awk '/^listening on port/{print $4; exit}' "$1" 2>/dev/null)
    [[ -n $port ]] && { echo "$port"; return 0; }
    sleep 0.05
  done
  return 1
}

harness_end() {
  [[ -f $work/.failures ]] && failures=$(wc -l <"$work/.failures")
  if [[ $failures -ne 0 ]]; then
    local log
    for log in "$@"; do
      [[ -f $log ]] && { echo "--- $(basename "$log")"; tail -n 20 "$log"; }
    done
    echo "$failures failure(s)"
    exit 1
  fi
  echo "all passed"
  exit 0
}

# A dcmqrscp configuration on PORT with one AE title, QRSCP, storing into
# DB and answering any peer (on stdout).
harness_qrscp_config() { # port db
  cat <<CFG
NetworkTCPPort  = $1
MaxPDUSize      = 16384
MaxAssociations = 4
HostTable BEGIN
HostTable END
VendorTable BEGIN
VendorTable END
AETable BEGIN
QRSCP  $2  RW  (10, 10mb)  ANY
AETable END
CFG
}
