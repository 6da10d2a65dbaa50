#!/usr/bin/env bash
# dcmtk as the user of `vdicom serve`, over loopback: the folder holds the
# Part 10 files of python3-pydicom's test files that pydicom reads; findscu queries
# it (patient and study root, universal matching, a wild card, a date
# range, a key matching nothing), movescu moves a study to a dcmtk storescp,
# getscu retrieves it into a folder, and storescu stores a new instance
# that a query then finds. Every answer is compared with what
# support/serve_expected.py computes from the files.
#
#   serve_dcmtk.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when dcmtk or pydicom is missing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
# dcmtk's providers listen on every interface: where a private network
# namespace can be made, the whole test runs in one with loopback only.
harness_isolate "$0" "$@" || echo "no private network namespace: the peers listen on run-time ports of every interface"
harness_need findscu movescu getscu storescu storescp
harness_need_corpus
harness_begin serve_dcmtk
expect="$here/support/serve_expected.py"

mkdir -p "$work/dir" "$work/moved" "$work/got"
"$py" "$expect" select "$corpus" "$work/dir" || { fail "serve_expected.py select"; exit 1; }
count=$(ls "$work/dir" | wc -l)
echo "folder: $count files"
(( count > 10 )) || { fail "too few readable test files ($count)"; exit 1; }

# The move destination: dcmtk's storescp, every syntax it knows.
run_storescp() { exec storescp -aet DEST +xa -od "$work/moved" "$1"; }
harness_start_peer "$work/storescp.log" run_storescp || { fail "dcmtk's storescp did not start"; exit 1; }
dest_port=$peer_port

"$tool" serve --host 127.0.0.1 --aet VDICOM-QR --dir "$work/dir" --peer "DEST=127.0.0.1:$dest_port" 0 >"$work/serve.log" 2>"$work/serve.err" &
pids+=($!)
port=$(listening_port "$work/serve.log") || { fail "vdicom serve did not start"; cat "$work/serve.err"; exit 1; }
# Every file pydicom reads must be served: none may be left out of the index.
# The port is bound before the folder is indexed: wait for the count.
for _ in $(seq 200); do grep -q ' instances indexed, ' "$work/serve.err" && break; sleep 0.05; done
grep -q ": $count instances indexed, 0 files skipped\$" "$work/serve.err" ||
  fail "serve did not index all $count files: $(head -1 "$work/serve.err")"

# findscu with the keys given; prints the values of TAG in the responses.
find_values() {
  local tag=$1; shift
  local out="$work/find"
  rm -rf "$out"; mkdir -p "$out"
  findscu -aec VDICOM-QR -X -od "$out" "$@" 127.0.0.1 "$port" >"$work/findscu.log" 2>&1 ||
    { fail "findscu $*"; cat "$work/findscu.log" | tail -3; }
  "$py" "$expect" responses "$out" "$tag" | sort -u
}
# compare NAME EXPECTED ACTUAL
compare() {
  if [[ $2 != "$3" ]]; then
    fail "$1"
    diff <(echo "$2") <(echo "$3") | head -5
  else
    echo "ok: $1 ($(echo -n "$2" | grep -c .) values)"
  fi
}

compare "patient root, patients" "$("$py" "$expect" patients "$work/dir")" \
  "$(find_values 00100020 -P -k QueryRetrieveLevel=PATIENT -k PatientID -k PatientName)"
compare "study root, studies" "$("$py" "$expect" studies "$work/dir")" \
  "$(find_values 0020000d -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID)"
compare "study root, wild card" "$("$py" "$expect" studies-name "$work/dir" 'compressedsamples^*')" \
  "$(find_values 0020000d -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k 'PatientName=CompressedSamples^*')"
compare "study root, date range" "$("$py" "$expect" studies-date "$work/dir" 20000101 20041231)" \
  "$(find_values 0020000d -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k StudyDate=20000101-20041231)"
compare "study root, nothing matches" "" \
  "$(find_values 0020000d -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k PatientName=NOBODY-HERE)"

study=$("$py" "$expect" move-study "$work/dir")
[[ -n $study ]] || fail "no study"
images=$("$py" "$expect" images "$work/dir" "$study")
# PS3.4 C.4.1.2.2.1: below the study level the unique keys above are
# single values, so the images are asked series by series.
found=$(for series in $(find_values 0020000e -S -k QueryRetrieveLevel=SERIES -k StudyInstanceUID="$study" -k SeriesInstanceUID); do
  find_values 00080018 -S -k QueryRetrieveLevel=IMAGE -k StudyInstanceUID="$study" -k SeriesInstanceUID="$series" -k SOPInstanceUID
done | sort -u)
compare "study root, images of a study by series" "$images" "$found"
patient=$(find_values 00100020 -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID="$study" -k PatientID | head -1)
compare "patient root, studies of a patient" "$study" \
  "$(find_values 0020000d -P -k QueryRetrieveLevel=STUDY -k PatientID="$patient" -k StudyInstanceUID | grep -Fx "$study")"

# C-MOVE of the study to dcmtk's storescp.
movescu -aec VDICOM-QR -aem DEST -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID="$study" 127.0.0.1 "$port" \
  >"$work/movescu.log" 2>&1 || { fail "movescu"; tail -3 "$work/movescu.log"; }
for _ in $(seq 100); do
  [[ $(ls "$work/moved" | wc -l) -ge $(echo "$images" | grep -c .) ]] && break
  sleep 0.05
done
compare "movescu to storescp" "$images" "$("$py" "$expect" uids "$work/moved")"
grep -qi "error\|fail" "$work/movescu.log" && { fail "movescu reported a problem"; tail -3 "$work/movescu.log"; }

# C-GET of the same study into a folder. getscu offers the uncompressed
# syntaxes only: the compressed instances arrive decompressed.
getscu -aec VDICOM-QR -S -od "$work/got" -k QueryRetrieveLevel=STUDY -k StudyInstanceUID="$study" 127.0.0.1 "$port" \
  >"$work/getscu.log" 2>&1 || { fail "getscu"; tail -3 "$work/getscu.log"; }
compare "getscu" "$("$py" "$expect" images "$work/dir" "$study")" "$("$py" "$expect" uids "$work/got")"

# C-STORE of a new instance, found afterwards and written by its UID.
new_uid=2.25.$(od -An -N8 -tu8 /dev/urandom | tr -d ' ')
read -r new_study new_series < <("$py" - "$corpus/CT_small.dcm" "$work/new.dcm" "$new_uid" <<'PY'
import sys, pydicom
ds = pydicom.dcmread(sys.argv[1])
ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = sys.argv[3]
ds.save_as(sys.argv[2])
print(ds.StudyInstanceUID, ds.SeriesInstanceUID)
PY
)
storescu -aec VDICOM-QR 127.0.0.1 "$port" "$work/new.dcm" >"$work/storescu.log" 2>&1 || { fail "storescu"; tail -3 "$work/storescu.log"; }
[[ -f $work/dir/$new_uid.dcm ]] || fail "stored instance not in the folder as $new_uid.dcm"
compare "stored instance found" "$new_uid" \
  "$(find_values 00080018 -P -k QueryRetrieveLevel=IMAGE -k PatientID="$("$py" -c 'import sys,pydicom; print(pydicom.dcmread(sys.argv[1]).PatientID)' "$work/new.dcm")" \
      -k StudyInstanceUID="$new_study" -k SeriesInstanceUID="$new_series" -k SOPInstanceUID="$new_uid")"

# Our own user against serve: a series query without its study is refused
# with the reason in the Error Comment, which `vdicom find` shows.
"$tool" find --aec VDICOM-QR -k QueryRetrieveLevel=SERIES -k StudyInstanceUID -k SeriesInstanceUID 127.0.0.1 "$port" \
  >"$work/vfind.out" 2>"$work/vfind.err" && fail "vdicom find: a refused query exits 0"
grep -q '^# 0 matches, final status 0xA900' "$work/vfind.out" || { fail "vdicom find: no 0xA900"; cat "$work/vfind.out"; }
grep -q 'the peer says: .*(0020,000D)' "$work/vfind.err" || { fail "vdicom find: no error comment"; cat "$work/vfind.err"; }
# A C-CANCEL after the first match: serve ends the query with 0xFE00
# unless it had sent every match already.
"$tool" find --aec VDICOM-QR -P --cancel-after 1 -k QueryRetrieveLevel=PATIENT -k PatientID 127.0.0.1 "$port" \
  >"$work/vcancel.out" 2>&1
grep -q '^C-CANCEL sent$' "$work/vcancel.out" || { fail "vdicom find --cancel-after: no cancel"; cat "$work/vcancel.out"; }
grep -Eq '^# [0-9]+ match(es)?, final status 0x(FE00|0000)' "$work/vcancel.out" ||
  { fail "vdicom find --cancel-after: final status"; cat "$work/vcancel.out"; }
echo "vdicom find --cancel-after 1: $(grep '^# .*final' "$work/vcancel.out")"
compare "vdicom find, studies" "$("$py" "$expect" studies "$work/dir")" \
  "$("$tool" find --aec VDICOM-QR -k QueryRetrieveLevel=STUDY -k StudyInstanceUID 127.0.0.1 "$port" |
     sed -n 's/^(0020,000d) UI \[\(.*\)\].*/\1/p' | sort -u)"

harness_end "$work/serve.log" "$work/serve.err"
