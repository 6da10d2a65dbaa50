#!/usr/bin/env bash
# The query/retrieve users against dcmtk's dcmqrscp on loopback:
#   dcmqrscp filled with python3-pydicom's test files through dcmtk's
#   storescu; `vdicom find` at patient root and study root, with a wild
#   card, a date range, a list of UIDs, series level, and keys matching
#   nothing, each result set compared with what pydicom computes from the
#   files; `vdicom move` to a `vdicom storescp` destination (every instance
#   arrives, value for value), to a destination that refuses the
#   association, to one dcmqrscp does not know, and with a C-CANCEL;
#   `vdicom get` into a folder.
#
#   qr_dcmqrscp.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when dcmtk or pydicom is missing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
# dcmtk's providers listen on every interface: where a private network
# namespace can be made, the whole test runs in one with loopback only.
harness_isolate "$0" "$@" || echo "no private network namespace: the peers listen on run-time ports of every interface"
harness_need dcmqrscp storescu echoscu
harness_need_corpus
harness_begin qr_dcmqrscp
# shellcheck source=support/qr_users.sh
. "$here/support/qr_users.sh"

# Files of classes dcmqrscp stores.
qr_use_corpus_files
qr_aec=QRSCP

# The move destination first: its port goes into dcmqrscp's host table.
mkdir -p "$work/moved" "$work/got" "$work/db"
"$tool" storescp --host 127.0.0.1 --aet DEST --out "$work/moved" 0 >"$work/dest.log" 2>&1 &
pids+=($!)
dest_port=$(listening_port "$work/dest.log") || { fail "vdicom storescp did not start"; exit 1; }
closed_port=$(free_port)  # nobody listens there: a destination that refuses

run_dcmqrscp() {
  cat >"$work/dcmqrscp.cfg" <<CFG
NetworkTCPPort  = $1
MaxPDUSize      = 16384
MaxAssociations = 16

HostTable BEGIN
dest    = (DEST, 127.0.0.1, $dest_port)
refuser = (REFUSER, 127.0.0.1, $closed_port)
HostTable END

VendorTable BEGIN
VendorTable END

AETable BEGIN
QRSCP  $work/db  RW  (200, 1024mb)  ANY
AETable END
CFG
  exec dcmqrscp -c "$work/dcmqrscp.cfg"
}
harness_start_peer "$work/dcmqrscp.log" run_dcmqrscp || { fail "dcmqrscp did not start"; cat "$work/dcmqrscp.log"; exit 1; }
qr_port=$peer_port
up=
for _ in $(seq 100); do timeout 2 echoscu -aec QRSCP 127.0.0.1 "$qr_port" 2>/dev/null && { up=1; break; }; sleep 0.05; done
[[ -n $up ]] || { fail "dcmqrscp did not start"; cat "$work/dcmqrscp.log"; exit 1; }
timeout 60 storescu -aec QRSCP 127.0.0.1 "$qr_port" "${qr_files[@]}" || { fail "storescu into dcmqrscp"; exit 1; }

# ---- find ------------------------------------------------------------------
qr_find_case study_all StudyInstanceUID "" QueryRetrieveLevel=STUDY PatientName StudyDate
qr_find_case study_wild StudyInstanceUID "-S" QueryRetrieveLevel=STUDY "PatientName=Compressed*"
qr_find_case study_range StudyInstanceUID "" QueryRetrieveLevel=STUDY StudyDate=20030101-20041231
qr_find_case study_open_range StudyInstanceUID "" QueryRetrieveLevel=STUDY StudyDate=20040101-
qr_find_case patient_all PatientID "-P" QueryRetrieveLevel=PATIENT PatientName
qr_find_case patient_wild PatientID "-P" QueryRetrieveLevel=PATIENT "PatientName=*^?T1"
ct_study=$(qr_expect expect StudyInstanceUID "$corpus/CT_small.dcm" --)
mr_study=$(qr_expect expect StudyInstanceUID "$corpus/MR_small.dcm" --)
qr_find_case uid_list StudyInstanceUID "" QueryRetrieveLevel=STUDY "StudyInstanceUID=$ct_study\\$mr_study"
qr_find_case series SeriesInstanceUID "" QueryRetrieveLevel=SERIES "StudyInstanceUID=$ct_study" Modality
qr_find_case nothing StudyInstanceUID "" QueryRetrieveLevel=STUDY "PatientName=NoSuchPatient*"
grep -q '^# 0 matches, final status 0x0000' "$work/nothing.out" || fail "find nothing: no empty summary"
# The dump layout of a match: a line per key, the level among them.
grep -q '^(0008,0052) CS \[SERIES\] *# *6, 1 QueryRetrieveLevel$' "$work/series.out" ||
  fail "find series: no Query/Retrieve Level line"
# A title dcmqrscp does not serve: the association is rejected; a port
# nobody listens on: no connection. Both fail with the reason.
"$tool" find --aec NOSUCHAE 127.0.0.1 "$qr_port" >/dev/null 2>"$work/reject.err" && fail "find with an unknown called AE exits 0"
grep -q 'association rejected' "$work/reject.err" || { fail "find with an unknown called AE: not rejected"; cat "$work/reject.err"; }
"$tool" find 127.0.0.1 "$closed_port" >/dev/null 2>"$work/refused.err" && fail "find without a peer exits 0"
grep -q 'cannot connect' "$work/refused.err" || { fail "find without a peer: no reason"; cat "$work/refused.err"; }
# A key that is no tag is a usage error, found before any association.
"$tool" find --aec QRSCP -k NoSuchKeyword 127.0.0.1 "$qr_port" >/dev/null 2>&1
[[ $? -eq 2 ]] || fail "find with an unknown key: not a usage error"

# ---- move ------------------------------------------------------------------
qr_retrieve_all move "$work/moved" --dest DEST
study_list=$qr_studies

# A destination that refuses: the sub-operations fail, the command says so.
timeout 120 "$tool" move --aec QRSCP --dest REFUSER -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$ct_study" \
  127.0.0.1 "$qr_port" >"$work/refuse.out" 2>&1 && fail "move to a refusing destination exits 0"
grep -q '^final status 0x' "$work/refuse.out" || { fail "move to a refusing destination: no final status"; cat "$work/refuse.out"; }
grep -q '^final status 0x0000' "$work/refuse.out" && fail "move to a refusing destination: success"
# A destination the provider does not know.
timeout 60 "$tool" move --aec QRSCP --dest UNKNOWN -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$ct_study" \
  127.0.0.1 "$qr_port" >"$work/unknown.out" 2>&1 && fail "move to an unknown destination exits 0"
grep -q '^final status 0xA801' "$work/unknown.out" || { fail "move to an unknown destination: not 0xA801"; cat "$work/unknown.out"; }
# A C-CANCEL after the first pending response: the move ends either way
# (dcmqrscp may have finished before the cancel arrives), with a final
# response.
timeout 120 "$tool" move --aec QRSCP --dest DEST --cancel-after 1 -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$study_list" \
  127.0.0.1 "$qr_port" >"$work/cancel.out" 2>&1
grep -q '^C-CANCEL sent$' "$work/cancel.out" || { fail "move --cancel-after: no cancel sent"; cat "$work/cancel.out"; }
grep -Eq '^final status 0x(FE00|0000)' "$work/cancel.out" || { fail "move --cancel-after: final status"; cat "$work/cancel.out"; }
echo "move --cancel-after 1: $(grep '^final' "$work/cancel.out")"

# ---- get -------------------------------------------------------------------
# --class proposes a class beside the dictionary's (segmentation, which
# the dictionary lacks; dcmqrscp may refuse that context).
qr_retrieve_all get "$work/got" --class 1.2.840.10008.5.1.4.1.1.66.4 --out "$work/got"
# Patient root, patient level, by Patient ID.
mkdir -p "$work/got_patient"
timeout 60 "$tool" get --aec QRSCP -P --level PATIENT -k PatientID=1CT1 --out "$work/got_patient" 127.0.0.1 "$qr_port" \
  >"$work/get_patient.out" 2>&1 || { fail "get -P"; cat "$work/get_patient.out"; }
[[ $(ls "$work/got_patient" | wc -l) -eq 1 ]] || fail "get -P PATIENT: $(ls "$work/got_patient" | wc -l) files"
# The value form of get is unchanged.
"$tool" get "$corpus/CT_small.dcm" PatientID | grep -q '1CT1' || fail "get FILE TAG"

harness_end "$work/dcmqrscp.log"
