#!/usr/bin/env bash
# Compression of the 100-frame 512 x 512 16-bit image of decode_bench.sh
# (WORKDIR/native.dcm, made there): `vdicom convert IN OUT --ts
# jpeg-lossless-sv1`, `rle` and `j2k-lossless` against dcmcjpeg +e1 (SV1),
# dcmcrle and gdcmconv --j2k on the same input, with the compressed sizes;
# then the peak memory of converting BIG (the multi-frame file of the
# reading benchmark) to RLE. Best wall-clock time of RUNS runs; ratios are
# peer / vdicom (above 1: vdicom is faster or smaller). Targets: 2 times
# dcmtk's speed for JPEG lossless and RLE, gdcmconv's for JPEG 2000, sizes
# within 2% of the peer's, under 256 MB peak for BIG.
#   encode_bench.sh TOOL WORKDIR RUNS BIG
set -euo pipefail
tool=$1 work=$2 runs=${3:-3} big=${4:-}
native=$work/native.dcm
[[ -f $native ]] || { echo "encode_bench: $native missing (decode_bench.sh makes it)"; exit 1; }
best() { # command... -> best seconds
  local b="" t0 t1 t
  for ((r = 0; r < runs; r++)); do
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    if [[ -z $b ]] || (( $(echo "$t < $b" | bc -l) )); then b=$t; fi
  done
  printf '%.3f' "$b"
}
frames=$(dcmdump +P NumberOfFrames "$native" | sed 's/.*\[\([0-9]*\)\].*/\1/')
echo "Compression of $frames frames of 512 x 512 x 16 bits (best of $runs, seconds; bytes; ratio peer / vdicom):"
printf '%-18s %9s %-14s %9s %7s %12s %12s %8s\n' syntax vdicom peer "peer s" speed "vdicom bytes" "peer bytes" size
row() { # name, peer label, peer command with IN and OUT for its last two words...
  local name=$1 label=$2
  shift 2
  local ours theirs
  ours=$(best "$tool" convert "$native" "$work/enc-ours.dcm" --ts "$name")
  theirs=$(best "$@" "$native" "$work/enc-peer.dcm")
  local a b
  a=$(stat -c %s "$work/enc-ours.dcm") b=$(stat -c %s "$work/enc-peer.dcm")
  printf '%-18s %9s %-14s %9s %6.2fx %12s %12s %7.3fx\n' "$name" "$ours" "$label" "$theirs" \
    "$(echo "$theirs / $ours" | bc -l)" "$a" "$b" "$(echo "$b / $a" | bc -l)"
  rm -f "$work/enc-ours.dcm" "$work/enc-peer.dcm"
}
row jpeg-lossless-sv1 "dcmcjpeg +e1" dcmcjpeg +e1
row rle dcmcrle dcmcrle
row j2k-lossless "gdcmconv --j2k" gdcmconv --j2k
if [[ -n $big && -f $big ]]; then
  out=$work/big-rle.dcm
  log=$(mktemp)
  t0=$(date +%s.%N)
  /usr/bin/time -v -o "$log" "$tool" convert "$big" "$out" --ts rle >/dev/null 2>&1
  t1=$(date +%s.%N)
  kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log")
  printf 'peak memory of %s (%s MB) to RLE: %.1f MB in %.2f s (target under 256 MB); %s MB written\n' \
    "$(basename "$big")" "$(( $(stat -c %s "$big") / 1000000 ))" "$(echo "$kb / 1024" | bc -l)" \
    "$(echo "$t1 - $t0" | bc -l)" "$(( $(stat -c %s "$out") / 1000000 ))"
  rm -f "$log" "$out"
fi
