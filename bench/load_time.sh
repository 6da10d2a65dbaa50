#!/usr/bin/env bash
# Library load time: process start to first call, `vdicom --version` against
# dcmtk's `dcmdump --version` in the same run, plus the first use of the IOD
# dictionary (`vdicom dict iod 1`, which makes the default tree).
#   bench/load_time.sh [BUILD_DIR] [RUNS]
# Use a release build without sanitizers, e.g.
#   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVDICOM_BUILD_TESTS=OFF && ninja -C build-rel
set -euo pipefail
build=${1:-build-rel}
runs=${2:-300}
tool=$build/bin/vdicom
[[ -x $tool ]] || { echo "load_time: no $tool; build it first" >&2; exit 1; }

time_runs() {  # prints microseconds per run of "$@"
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}

if command -v hyperfine >/dev/null; then
  hyperfine -N -w 20 -r "$runs" "$tool --version" "dcmdump --version" "$tool dict iod 1"
  exit 0
fi
echo "runs: $runs (loop; hyperfine not installed)"
echo "/bin/true              $(time_runs /bin/true) us"
echo "vdicom --version       $(time_runs "$tool" --version) us"
command -v dcmdump >/dev/null && echo "dcmdump --version      $(time_runs dcmdump --version) us"
echo "vdicom dict iod 1      $(time_runs "$tool" dict iod 1) us"
