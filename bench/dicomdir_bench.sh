#!/usr/bin/env bash
# `vdicom dicomdir build` against `dcmmkdir +r +id` on folders of 10,000 and
# 20,000 small files (copies of pydicom's MR_small.dcm with new UIDs under
# conformant names: 50 images per series, 2 series per study, one study
# per patient), and the linearity of our build: 20,000 files should take at
# most 2.2 times as long as 10,000. Then the same for 5,000 and 10,000
# Basic Text SR documents, whose record keys include a sequence (Concept
# Name Code Sequence) copied from each file: the build must stay linear
# there too. Best of RUNS runs, wall-clock; the DICOMDIR is removed before
# each run.
#   dicomdir_bench.sh TOOL WORKDIR [RUNS]
set -euo pipefail
tool=$1 work=$2 runs=${3:-3}
scale=${BENCH_SCALE:-1}
py=/usr/bin/python3
source=/usr/lib/python3/dist-packages/pydicom/data/test_files/MR_small.dcm
command -v dcmmkdir >/dev/null || { echo "dicomdir: skipped, dcmmkdir missing"; exit 0; }

make_set() { # folder count
  [[ -f "$1/.count" && "$(cat "$1/.count")" == "$2" ]] && return
  rm -rf "$1"
  "$py" - "$source" "$1" "$2" <<'PY'
import os, sys
import pydicom
from pydicom.uid import generate_uid
src, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
ds = pydicom.dcmread(src)
per_series, series_per_study = 50, 2
for i in range(count):
    series = i // per_series
    patient = series // series_per_study
    if i % per_series == 0:
        if series % series_per_study == 0:
            study_uid = generate_uid()
        series_uid = generate_uid()
    ds.PatientID = f"PID{patient:05d}"
    ds.PatientName = f"BENCH^P{patient:05d}"
    ds.StudyInstanceUID = study_uid
    ds.SeriesInstanceUID = series_uid
    ds.SeriesNumber = series % series_per_study + 1
    ds.InstanceNumber = i % per_series + 1
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    folder = os.path.join(out, f"P{patient:05d}", f"S{series % series_per_study:02d}")
    os.makedirs(folder, exist_ok=True)
    ds.save_as(os.path.join(folder, f"I{i % per_series:05d}"), write_like_original=False)
PY
  echo "$2" >"$1/.count"
}

best() { # folder command... -> best seconds
  local folder=$1 b="" s e t i
  shift
  for ((i = 0; i < runs; i++)); do
    rm -f "$folder/DICOMDIR"
    s=$(date +%s%N)
    (cd "$folder" && "$@" >/dev/null 2>&1) || { echo failed; return; }
    e=$(date +%s%N)
    t=$(awk -v a="$s" -v b="$e" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    [[ -z "$b" ]] || awk -v x="$t" -v y="$b" 'BEGIN { exit !(x < y) }' && b=$t
  done
  echo "$b"
}

n1=$(awk -v s="$scale" 'BEGIN { n = int(10000 * s); print n < 100 ? 100 : n }')
n2=$((2 * n1))
make_set "$work/dicomdir-$n1" "$n1"
make_set "$work/dicomdir-$n2" "$n2"
tool=$(realpath "$tool")
# compare PREFIX N1 N2 WHAT: both sizes against dcmmkdir, then the linearity.
compare() {
  local prefix=$1 m1=$2 m2=$3 what=$4 n ours theirs t1 t2
  echo "DICOMDIR of $m1 and $m2 $what (best of $runs runs):"
  printf '%-8s %12s %12s %8s\n' files "vdicom s" "dcmmkdir s" speed
  for n in "$m1" "$m2"; do
    ours=$(best "$prefix-$n" "$tool" dicomdir build .)
    theirs=$(best "$prefix-$n" dcmmkdir -q +r +id .)
    printf '%-8s %12s %12s %7.2fx\n' "$n" "$ours" "$theirs" "$(awk -v a="$theirs" -v b="$ours" 'BEGIN { print (b > 0 ? a / b : 0) }')"
    [[ $n == "$m1" ]] && t1=$ours || t2=$ours
  done
  printf 'linearity: %s %s take %.2f times as long as %s (target at most 2.2)\n' "$m2" "$what" \
    "$(awk -v a="$t2" -v b="$t1" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$m1"
}
compare "$work/dicomdir" "$n1" "$n2" "small files"

make_sr_set() { # folder count
  [[ -f "$1/.count" && "$(cat "$1/.count")" == "$2" ]] && return
  rm -rf "$1"
  "$py" - "$1" "$2" <<'PY'
import os, sys
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
out, count = sys.argv[1], int(sys.argv[2])
per_series, series_per_study = 50, 2
for i in range(count):
    series = i // per_series
    patient = series // series_per_study
    if i % per_series == 0:
        if series % series_per_study == 0:
            study_uid = generate_uid()
        series_uid = generate_uid()
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.88.11'
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset(); ds.file_meta = meta; ds.is_little_endian = True; ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientID = f"PID{patient:05d}"; ds.PatientName = f"BENCH^P{patient:05d}"
    ds.PatientBirthDate = ''; ds.PatientSex = ''
    ds.StudyInstanceUID = study_uid; ds.SeriesInstanceUID = series_uid
    ds.StudyDate = '20260101'; ds.StudyTime = '120000'; ds.StudyID = '1'; ds.AccessionNumber = ''
    ds.ReferringPhysicianName = ''
    ds.Modality = 'SR'; ds.SeriesNumber = series % series_per_study + 1; ds.InstanceNumber = i % per_series + 1
    ds.ContentDate = '20260101'; ds.ContentTime = '120000'
    ds.CompletionFlag = 'COMPLETE'; ds.VerificationFlag = 'UNVERIFIED'
    ds.ValueType = 'CONTAINER'; ds.ContinuityOfContent = 'SEPARATE'
    def code(v, s, m):
        c = Dataset(); c.CodeValue = v; c.CodingSchemeDesignator = s; c.CodeMeaning = m; return c
    ds.ConceptNameCodeSequence = Sequence([code('11528-7', 'LN', 'Radiology Report')])
    items = []
    for k in range(3):
        it = Dataset(); it.RelationshipType = 'CONTAINS'; it.ValueType = 'TEXT'
        it.ConceptNameCodeSequence = Sequence([code('121071', 'DCM', 'Finding')])
        it.TextValue = f'finding {k} of report {i}'
        items.append(it)
    ds.ContentSequence = Sequence(items)
    folder = os.path.join(out, f"P{patient:05d}", f"S{series % series_per_study:02d}")
    os.makedirs(folder, exist_ok=True)
    ds.save_as(os.path.join(folder, f"I{i % per_series:05d}"), write_like_original=False)
PY
  echo "$2" >"$1/.count"
}

s1=$(awk -v s="$scale" 'BEGIN { n = int(5000 * s); print n < 100 ? 100 : n }')
s2=$((2 * s1))
make_sr_set "$work/dicomdir-sr-$s1" "$s1"
make_sr_set "$work/dicomdir-sr-$s2" "$s2"
compare "$work/dicomdir-sr" "$s1" "$s2" "SR documents"
