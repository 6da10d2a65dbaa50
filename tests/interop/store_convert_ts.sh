#!/usr/bin/env bash
# `vdicom store --ts NAME` over loopback: native files (16-bit signed grey,
# 8-bit colour of odd size) and a JPEG-LS file of pydicom's test files are converted to
# RLE, JPEG 2000 lossless and JPEG lossless SV1 before they are sent to a
# dcmtk storescp preferring that syntax; what arrives is in the syntax
# asked and GDCM decodes it to the samples of the originals.
#
#   store_convert_ts.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when dcmtk, GDCM or pydicom is
# missing or the library cannot encode yet.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_isolate "$0" "$@" || echo "no private network namespace: the peers listen on run-time ports of every interface"
harness_need storescp gdcmconv
harness_need_corpus
harness_begin store_convert_ts
cd "$work" || exit 1
mkdir -p src raw

"$py" - "$corpus" <<'EOF' || { fail "preparing the files"; exit 1; }
import sys, uuid, pydicom
corpus = sys.argv[1]
for name in ('CT_small', 'SC_rgb_small_odd', 'MR_small_jpeg_ls_lossless'):
    d = pydicom.dcmread('%s/%s.dcm' % (corpus, name))
    d.SOPInstanceUID = d.file_meta.MediaStorageSOPInstanceUID = '2.25.%d' % uuid.uuid4().int
    d.save_as('src/%s.dcm' % name)
EOF
for f in src/*.dcm; do gdcmconv --raw "$f" "raw/$(basename "$f")" || fail "gdcmconv --raw $f"; done
count=$(ls src | wc -l)

for case in rle:+xr:1.2.840.10008.1.2.5 j2k-lossless:+xv:1.2.840.10008.1.2.4.90 \
            jpeg-lossless-sv1:+xs:1.2.840.10008.1.2.4.70; do
  IFS=: read -r name option uid <<<"$case"
  mkdir -p "in-$name" "decoded-$name"
  # shellcheck disable=SC2317
  run_scp() { exec storescp -aet CONVERT "$option" -od "$work/in-$name" "$1"; }
  harness_start_peer "$work/scp-$name.log" run_scp || { fail "storescp $option did not start"; continue; }
  timeout 120 "$tool" store --ts "$name" --aec CONVERT 127.0.0.1 "$peer_port" src/*.dcm >"store-$name.log" 2>&1
  status=$?
  kill "$peer_pid" 2>/dev/null
  if grep -q 'DICOM_RESULT_UNSUPPORTED_COMPRESSION' "store-$name.log"; then
    echo "the transfer syntax change encodes nothing yet: $(grep -m1 FAILED "store-$name.log")"
    exit 77
  fi
  [[ $status == 0 ]] || { fail "store --ts $name: $(cat "store-$name.log")"; continue; }
  n=$(grep -c "(converted to $uid)" "store-$name.log")
  [[ $n == "$count" ]] || fail "store --ts $name said 'converted to $uid' for $n of $count files"
  for f in "in-$name"/*; do gdcmconv --raw "$f" "decoded-$name/$(basename "$f")" || fail "gdcmconv --raw $f"; done
  out=$("$py" - "$name" "$uid" <<'EOF' 2>&1
import os, sys, numpy as np, pydicom
name, uid = sys.argv[1:]
got = {}
for n in os.listdir('in-' + name):
    d = pydicom.dcmread('in-%s/%s' % (name, n), stop_before_pixels=True)
    got[d.SOPInstanceUID] = (d.file_meta.TransferSyntaxUID, pydicom.dcmread('decoded-%s/%s' % (name, n)))
problems = []
for n in sorted(os.listdir('raw')):
    want = pydicom.dcmread('raw/' + n)
    if want.SOPInstanceUID not in got:
        problems.append(n + ': not received')
        continue
    ts, d = got[want.SOPInstanceUID]
    if ts != uid:
        problems.append('%s: arrived in %s' % (n, ts))
    if not np.array_equal(d.pixel_array, want.pixel_array):
        problems.append(n + ': other samples after the round trip')
print('; '.join(problems) if problems else 'ok')
EOF
)
  if [[ $out == ok ]]; then echo "ok: store --ts $name: $count files in $uid, same samples"; else fail "store --ts $name: $out"; fi
done

harness_end
