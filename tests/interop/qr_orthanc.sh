#!/usr/bin/env bash
# The query/retrieve users against Orthanc (Debian's orthanc package), in a
# private network namespace with loopback only (support/orthanc.sh):
# `vdicom store` of python3-pydicom's test files into Orthanc (checked
# through its REST interface), `vdicom find` at patient, study and series
# level with a wild card, a date range and keys matching nothing, each
# result set compared with what pydicom computes from the files; `vdicom
# move` to a `vdicom storescp` destination that Orthanc knows, and `vdicom
# get` into a folder, each instance arriving value for value.
#
#   qr_orthanc.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when Orthanc, curl, pydicom or a
# private network namespace is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
# shellcheck source=support/orthanc.sh
. "$here/support/orthanc.sh"
# shellcheck source=support/qr_users.sh
. "$here/support/qr_users.sh"
orthanc_test_begin qr_orthanc "$0" "$@"
tool=$1
qr_use_corpus_files
qr_aec=ORTHANC

mkdir -p "$work/moved" "$work/got"
"$tool" storescp --host 127.0.0.1 --aet DEST --out "$work/moved" 0 >"$work/dest.log" 2>&1 &
pids+=($!)
dest_port=$(listening_port "$work/dest.log") || { fail "vdicom storescp did not start"; exit 1; }

orthanc_start "$work/orthanc" ORTHANC "{\"dest\": [\"DEST\", \"127.0.0.1\", $dest_port]}" ||
  { fail "Orthanc did not start"; tail -20 "$work/orthanc/orthanc.log"; exit 1; }
qr_port=$orthanc_dicom

# ---- store -----------------------------------------------------------------
"$tool" echo --aec ORTHANC 127.0.0.1 "$qr_port" >/dev/null || fail "vdicom echo to Orthanc"
timeout 120 "$tool" store --aec ORTHANC 127.0.0.1 "$qr_port" "${qr_files[@]}" >"$work/store.out" 2>&1 ||
  { fail "vdicom store to Orthanc"; cat "$work/store.out"; }
count=$(orthanc_rest GET /statistics | "$py" -c 'import json,sys; print(json.load(sys.stdin)["CountInstances"])')
[[ $count == "${#qr_files[@]}" ]] || fail "Orthanc holds $count instances, not ${#qr_files[@]}"
echo "store: Orthanc holds $count instances"

# ---- find ------------------------------------------------------------------
# Orthanc matches names case-insensitively; these keys give the same
# matches either way.
qr_find_case study_all StudyInstanceUID "" QueryRetrieveLevel=STUDY PatientName StudyDate
qr_find_case study_wild StudyInstanceUID "" QueryRetrieveLevel=STUDY "PatientName=Compressed*"
qr_find_case study_range StudyInstanceUID "" QueryRetrieveLevel=STUDY StudyDate=20030101-20041231
qr_find_case patient_wild PatientID "-P" QueryRetrieveLevel=PATIENT "PatientName=*^?T1"
sc_study=$(qr_expect expect StudyInstanceUID "$corpus/SC_rgb_small_odd.dcm" --)
qr_find_case series SeriesInstanceUID "" QueryRetrieveLevel=SERIES "StudyInstanceUID=$sc_study" Modality
qr_find_case image SOPInstanceUID "" QueryRetrieveLevel=IMAGE "StudyInstanceUID=$sc_study" \
  "SeriesInstanceUID=$(qr_expect expect SeriesInstanceUID "$corpus/SC_rgb_small_odd.dcm" --)"
qr_find_case nothing StudyInstanceUID "" QueryRetrieveLevel=STUDY "PatientName=NoSuchPatient*"
grep -q '^# 0 matches, final status 0x0000' "$work/nothing.out" || fail "find nothing: no empty summary"

# ---- move and get ----------------------------------------------------------
qr_retrieve_all move "$work/moved" --dest DEST
timeout 60 "$tool" move --aec ORTHANC --dest NOBODY -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$sc_study" \
  127.0.0.1 "$qr_port" >"$work/unknown.out" 2>&1 && fail "move to an unknown destination exits 0"
grep -q '^final status 0x' "$work/unknown.out" || { fail "move to an unknown destination: no final status"; cat "$work/unknown.out"; }

qr_retrieve_all get "$work/got" --out "$work/got"

harness_end "$work/orthanc/orthanc.log"
