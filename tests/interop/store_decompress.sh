#!/usr/bin/env bash
# Storage to peers that take no compression, over loopback: RLE, JPEG 2000
# (lossless and lossy) and JPEG-LS files of pydicom's test files, each with
# UIDs of its own, go
#   - by `vdicom store` to dcmtk's storescp as it starts (uncompressed
#     syntaxes only): decompressed on the fly, said on each file's line;
#   - by `vdicom store` to a storescp taking every syntax: as they are,
#     and with --ts implicit decompressed into implicit VR little endian;
#   - by `vdicom serve` to getscu (C-GET, uncompressed syntaxes proposed)
#     and, with C-MOVE, to a storescp of uncompressed syntaxes only:
#     decompressed; to a storescp taking JPEG baseline only nothing fits,
#     and every sub-operation counts as failed.
# What arrives holds the samples GDCM decodes from the originals.
#
#   store_decompress.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when dcmtk, GDCM or pydicom is missing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_isolate "$0" "$@" || echo "no private network namespace: the peers listen on run-time ports of every interface"
harness_need storescp getscu movescu gdcmconv
harness_need_corpus
harness_begin store_decompress
cd "$work" || exit 1
mkdir -p src raw plain all implicit got moved refused

# Fresh instance UIDs (the MR files share one) and one study for all.
"$py" - "$corpus" <<'EOF' || { fail "preparing the files"; exit 1; }
import sys, uuid, pydicom
corpus = sys.argv[1]
study = '2.25.%d' % uuid.uuid4().int
for name in ('MR_small_RLE', 'SC_rgb_rle_2frame', 'MR_small_jp2klossless', 'JPEG2000', 'MR_small_jpeg_ls_lossless'):
    d = pydicom.dcmread('%s/%s.dcm' % (corpus, name))
    d.SOPInstanceUID = d.file_meta.MediaStorageSOPInstanceUID = '2.25.%d' % uuid.uuid4().int
    d.StudyInstanceUID = study
    d.PatientID = 'DECOMPRESS'
    d.save_as('src/%s.dcm' % name)
open('study', 'w').write(study)
EOF
study=$(cat study)
for f in src/*.dcm; do
  gdcmconv --raw "$f" "raw/$(basename "$f")" || fail "gdcmconv --raw $f"
done
count=$(ls src | wc -l)

# same DIR MODE: every original has an instance in DIR with the samples
# GDCM decodes; MODE "uncompressed": in an uncompressed syntax, "own": in
# the original's syntax.
same() {
  local out
  out=$("$py" - "$1" "$2" <<'EOF' 2>&1
import os, sys, numpy as np, pydicom
folder, mode = sys.argv[1:]
got = {}
for n in os.listdir(folder):
    d = pydicom.dcmread(os.path.join(folder, n))
    got[d.SOPInstanceUID] = d
problems = []
for n in sorted(os.listdir('raw')):
    want, src = pydicom.dcmread('raw/' + n), pydicom.dcmread('src/' + n, stop_before_pixels=True)
    d = got.get(want.SOPInstanceUID)
    if d is None:
        problems.append(n + ': not received')
        continue
    ts = d.file_meta.TransferSyntaxUID
    if mode == 'uncompressed' and ts not in ('1.2.840.10008.1.2', '1.2.840.10008.1.2.1', '1.2.840.10008.1.2.2'):
        problems.append('%s: arrived in %s' % (n, ts))
    if mode == 'own' and ts != src.file_meta.TransferSyntaxUID:
        problems.append('%s: arrived in %s, not %s' % (n, ts, src.file_meta.TransferSyntaxUID))
    if mode == 'uncompressed' and not np.array_equal(d.pixel_array, want.pixel_array):
        problems.append(n + ': other samples than GDCM decodes')
print('; '.join(problems) if problems else 'ok')
EOF
)
  if [[ $out == ok ]]; then echo "ok: $3"; else fail "$3: $out"; fi
}

run_plain() { exec storescp -aet PLAIN -od "$work/plain" "$1"; }
harness_start_peer "$work/plain.log" run_plain || { fail "storescp did not start"; exit 1; }
plain_port=$peer_port
run_all() { exec storescp -aet ALL +xa -od "$work/all" "$1"; }
harness_start_peer "$work/all.log" run_all || { fail "storescp +xa did not start"; exit 1; }
all_port=$peer_port
run_implicit() { exec storescp -aet IMPLICIT +xa -od "$work/implicit" "$1"; }
harness_start_peer "$work/implicit.log" run_implicit || { fail "storescp +xa did not start"; exit 1; }
implicit_port=$peer_port
run_moved() { exec storescp -aet MOVED -od "$work/moved" "$1"; }
harness_start_peer "$work/moved.log" run_moved || { fail "storescp for C-MOVE did not start"; exit 1; }
moved_port=$peer_port
cat >only_jpeg.cfg <<'CFG'
[[TransferSyntaxes]]
[JPEGOnly]
TransferSyntax1 = JPEGBaseline
[[PresentationContexts]]
[OnlyJPEG]
PresentationContext1 = MRImageStorage\JPEGOnly
PresentationContext2 = SecondaryCaptureImageStorage\JPEGOnly
[[Profiles]]
[Default]
PresentationContexts = OnlyJPEG
CFG
run_refused() { exec storescp -aet JPEGONLY -xf "$work/only_jpeg.cfg" Default -od "$work/refused" "$1"; }
harness_start_peer "$work/refused.log" run_refused || { fail "storescp of JPEG only did not start"; exit 1; }
refused_port=$peer_port

# vdicom store, uncompressed syntaxes only at the peer.
if timeout 120 "$tool" store --aec PLAIN 127.0.0.1 "$plain_port" src/*.dcm >store_plain.log 2>&1; then
  n=$(grep -c '^\[[0-9]*/[0-9]*\] stored .* (decompressed for the peer)$' store_plain.log)
  [[ $n == "$count" ]] || fail "store said 'decompressed for the peer' for $n of $count files: $(cat store_plain.log)"
  same plain uncompressed "store to a storescp of uncompressed syntaxes: $count files decompressed"
else
  fail "store to storescp: $(cat store_plain.log)"
fi
# Every syntax at the peer: the files go as they are.
if timeout 120 "$tool" store --aec ALL 127.0.0.1 "$all_port" src/*.dcm >store_all.log 2>&1; then
  grep -q decompressed store_all.log && fail "store to storescp +xa decompressed: $(cat store_all.log)"
  same all own "store to a storescp of every syntax: the files' own syntaxes"
else
  fail "store to storescp +xa: $(cat store_all.log)"
fi
# --ts: every file converted, although the peer takes their own syntaxes.
if timeout 120 "$tool" store --ts implicit --aec IMPLICIT 127.0.0.1 "$implicit_port" src/*.dcm >store_implicit.log 2>&1; then
  n=$(grep -c '^\[[0-9]*/[0-9]*\] stored .* (decompressed)$' store_implicit.log)
  [[ $n == "$count" ]] || fail "store --ts implicit said 'decompressed' for $n of $count files: $(cat store_implicit.log)"
  same implicit uncompressed "store --ts implicit to a storescp of every syntax: decompressed"
  "$py" -c 'import os, sys, pydicom
bad = [n for n in os.listdir("implicit") if pydicom.dcmread("implicit/" + n).file_meta.TransferSyntaxUID != "1.2.840.10008.1.2"]
print(bad or "ok")' | grep -q '^ok$' || fail "store --ts implicit: not every file arrived in implicit VR little endian"
else
  fail "store --ts implicit: $(cat store_implicit.log)"
fi
# Nothing fits: each file fails with the reason, exit status 1.
if timeout 120 "$tool" store --aec JPEGONLY 127.0.0.1 "$refused_port" src/*.dcm >store_refused.log 2>&1; then
  fail "store to a storescp of JPEG baseline only succeeded"
else
  n=$(grep -c 'FAILED .*: the peer accepted no context' store_refused.log)
  [[ $n == "$count" ]] && echo "ok: store where nothing fits: $count files failed" ||
    fail "store where nothing fits: $(cat store_refused.log)"
fi

# vdicom serve over the files.
"$tool" serve --host 127.0.0.1 --aet VDICOM-QR --dir "$work/src" --peer "MOVED=127.0.0.1:$moved_port" \
  --peer "JPEGONLY=127.0.0.1:$refused_port" -v 0 >serve.log 2>serve.err &
pids+=($!)
port=$(listening_port serve.log) || { fail "vdicom serve did not start"; cat serve.err; exit 1; }
for _ in $(seq 200); do grep -q ' instances indexed, ' serve.err && break; sleep 0.05; done

if timeout 120 getscu -aec VDICOM-QR -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID="$study" -od got \
  127.0.0.1 "$port" >getscu.log 2>&1; then
  same got uncompressed "serve C-GET to getscu proposing uncompressed syntaxes: decompressed"
else
  fail "getscu: $(tail -5 getscu.log)"
fi
timeout 120 movescu -v -aec VDICOM-QR -aem MOVED -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID="$study" \
  127.0.0.1 "$port" >movescu.log 2>&1 || fail "movescu to MOVED: $(tail -5 movescu.log)"
same moved uncompressed "serve C-MOVE to a storescp of uncompressed syntaxes: decompressed"
grep -q 'decompressed for MOVED' serve.err || fail "serve -v did not say it decompressed for MOVED"
# Nothing fits at the destination: every sub-operation fails.
timeout 120 movescu -d -aec VDICOM-QR -aem JPEGONLY -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID="$study" \
  127.0.0.1 "$port" >movescu_refused.log 2>&1
final=$(grep -A5 -E 'Failed Suboperations *: *[0-9]' movescu_refused.log | tail -6)
if grep -q "Failed Suboperations *: *$count\$" <<<"$final" && grep -q 'Status *: *0xa702' <<<"$final" &&
  [[ -z $(ls refused) ]]; then
  echo "ok: serve C-MOVE where nothing fits: $count failed sub-operations, status 0xA702"
else
  fail "serve C-MOVE to JPEGONLY: $(grep -i -E 'status|suboperations' movescu_refused.log | tail -6)"
fi

harness_end "$work/serve.err" "$work/plain.log" "$work/moved.log"
