#!/usr/bin/env bash
# Two `vdicom serve` processes sharing one PostgreSQL index, each over its
# own folder: the test starts a private PostgreSQL server (initdb into a
# temporary folder, listening on 127.0.0.1 and a socket of that folder, a
# port chosen now; as root it runs as nobody), splits the files pydicom
# reads between the two folders, and then
# - findscu asks each provider and gets the answers support/serve_expected.py
#   computes over both folders, and the very responses (every attribute, in
#   order) that a third provider on the SQLite index of both folders gives;
# - getscu retrieves a study through each, its files from both folders;
# - an instance stored through one is found through the other;
# - one SOP Instance UID stored through both keeps one row (the newer file);
# - a key that looks like SQL injection matches nothing and changes nothing;
# - a third provider over a's folder shares its rows;
# - after a restart of the server both answer again;
# - no message shows the password of the connection URI.
#
#   serve_postgres.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when PostgreSQL's server, dcmtk or
# pydicom is missing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
# shellcheck source=support/pg_server.sh
. "$here/support/pg_server.sh"
pg_server_find || { echo "no PostgreSQL server"; exit 77; }
harness_need findscu storescu getscu dcmdump
harness_need_corpus
harness_begin serve_postgres
expect="$here/support/serve_expected.py"

harness_on_exit() { pg_server_stop; }
pg_server_start || { fail "the PostgreSQL server did not start"; harness_end; }
pg=$pg_dir
secret=Pw-$RANDOM$RANDOM
# The server trusts the loopback: the password is there to be masked.
uri="postgresql://vdicom:$secret@127.0.0.1:$pg_port/postgres"
conninfo="host=$pg port=$pg_port user=vdicom dbname=postgres"

mkdir -p "$work/every" "$work/one" "$work/two"
"$py" "$expect" select "$corpus" "$work/every" || { fail "serve_expected.py select"; exit 1; }
n=0
for f in "$work/every"/*; do
  (( n++ % 2 )) && cp -p "$f" "$work/two/" || cp -p "$f" "$work/one/"
done
count=$(ls "$work/every" | wc -l)
echo "folders: $(ls "$work/one" | wc -l) + $(ls "$work/two" | wc -l) files"

# start_serve NAME DIR INDEX-OPTION VALUE: both at once, so that they race
# to make the schema.
start_serve() {
  local name=$1 dir=$2
  shift 2
  "$tool" serve --host 127.0.0.1 --aet VDICOM-QR --dir "$dir" "$@" 0 >"$work/$name.log" 2>"$work/$name.err" &
  pids+=($!)
}
start_serve a "$work/one" --index "$uri"
start_serve b "$work/two" --index-pg "$conninfo"
start_serve sqlite "$work/every"
for name in a b sqlite; do
  port=$(listening_port "$work/$name.log") || { fail "serve $name did not start"; cat "$work/$name.err"; harness_end; }
  printf -v "port_$name" %s "$port"
  for _ in $(seq 200); do grep -q ' instances indexed, ' "$work/$name.err" && break; sleep 0.05; done
  grep -q ' instances indexed, 0 files skipped$' "$work/$name.err" ||
    fail "serve $name: $(grep -v '^vdicom serve: index in' "$work/$name.err" | head -2)"
done
[[ $(pg_sql "SELECT count(*) FROM vdicom.instances") == "$count" ]] ||
  fail "the shared index holds $(pg_sql "SELECT count(*) FROM vdicom.instances") rows, not $count"

# find_at NAME DUMP? KEYS...: findscu at a provider; the responses' values
# of TAG (find_values) or every response dumped in order (find_dump).
find_at() {
  local name=$1 out="$work/find"
  shift
  local port_var="port_$name"
  rm -rf "$out"; mkdir -p "$out"
  findscu -aec VDICOM-QR -X -od "$out" "$@" 127.0.0.1 "${!port_var}" >"$work/findscu.log" 2>&1 ||
    { fail "findscu at $name $*"; tail -3 "$work/findscu.log"; }
}
find_values() {
  local name=$1 tag=$2 f
  shift 2
  find_at "$name" "$@"
  for f in "$work/find"/rsp*.dcm; do
    [[ -f $f ]] && dcmdump -q +P "${tag:0:4},${tag:4:4}" "$f" | sed -n -e 's/^([0-9a-f,]*) .. (no value available).*//p' \
      -e 's/^([0-9a-f,]*) .. \[\(.*\)\].*/\1/p' | sed 's/ *$//'
  done | sort -u
}
find_dump() {
  local name=$1 f
  shift
  find_at "$name" "$@"
  for f in "$work/find"/rsp*.dcm; do
    [[ -f $f ]] || continue
    echo "--"
    # The file meta of findscu's own files aside.
    dcmdump -q "$f" | sed -n 's/^\(([0-9a-f,]*)\) \(..\) \([^#]*\)#.*/\1 \2 \3/p' | sed 's/ *$//' | grep -v '^(0002,'
  done
}
compare() {
  if [[ $2 != "$3" ]]; then
    fail "$1"
    diff <(echo "$2") <(echo "$3") | head -6
  else
    echo "ok: $1 ($(echo -n "$2" | grep -c .) lines)"
  fi
}

# The oracle's answers, through both providers.
want_patients=$("$py" "$expect" patients "$work/every")
want_studies=$("$py" "$expect" studies "$work/every")
want_name=$("$py" "$expect" studies-name "$work/every" 'compressedsamples^*')
want_date=$("$py" "$expect" studies-date "$work/every" 20000101 20041231)
want_studies_list=$(echo "$want_studies" | paste -sd '\\')
for name in a b; do
  compare "$name: patients" "$want_patients" \
    "$(find_values $name 00100020 -P -k QueryRetrieveLevel=PATIENT -k PatientID -k PatientName)"
  compare "$name: studies" "$want_studies" "$(find_values $name 0020000d -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID)"
  compare "$name: wild card" "$want_name" \
    "$(find_values $name 0020000d -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k 'PatientName=CompressedSamples^*')"
  compare "$name: date range" "$want_date" \
    "$(find_values $name 0020000d -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k StudyDate=20000101-20041231)"
done

# The SQLite index's very answers: every attribute of every response, in
# order, for queries that narrow, that do not, and with computed keys.
study=$("$py" "$expect" move-study "$work/every")
series=$(find_values sqlite 0020000e -S -k QueryRetrieveLevel=SERIES -k StudyInstanceUID="$study" -k SeriesInstanceUID | head -1)
queries=(
  "-P -k QueryRetrieveLevel=PATIENT -k PatientID -k PatientName -k NumberOfPatientRelatedStudies -k NumberOfPatientRelatedInstances"
  "-S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k PatientName -k StudyDate -k ModalitiesInStudy -k NumberOfStudyRelatedInstances -k SpecificCharacterSet"
  "-S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k PatientName=*e* -k StudyDate=19000101-"
  "-S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k PatientID=1* -k AccessionNumber"
  "-S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k ModalitiesInStudy=MR -k SOPClassesInStudy"
  "-S -k QueryRetrieveLevel=SERIES -k StudyInstanceUID=$study -k SeriesInstanceUID -k Modality -k NumberOfSeriesRelatedInstances"
  "-S -k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=$study -k SeriesInstanceUID=$series -k SOPInstanceUID -k InstanceNumber -k SOPClassUID"
)
for q in "${queries[@]}"; do
  # shellcheck disable=SC2086
  want=$(find_dump sqlite $q)
  # shellcheck disable=SC2086
  compare "a as SQLite: $q" "$want" "$(find_dump a $q)"
  # shellcheck disable=SC2086
  compare "b as SQLite: $q" "$want" "$(find_dump b $q)"
done

# C-GET of a study through each: its instances, from both folders.
# getscu offers the uncompressed syntaxes only: the compressed instances
# arrive decompressed.
for name in a b; do
  port_var="port_$name"
  mkdir -p "$work/got_$name"
  getscu -aec VDICOM-QR -S -od "$work/got_$name" -k QueryRetrieveLevel=STUDY -k StudyInstanceUID="$study" \
    127.0.0.1 "${!port_var}" >"$work/getscu.log" 2>&1 || { fail "getscu at $name"; tail -3 "$work/getscu.log"; }
  compare "$name: getscu of a study" "$("$py" "$expect" images "$work/every" "$study")" \
    "$("$py" "$expect" uids "$work/got_$name")"
done

# new_instance FILE: CT_small under a new SOP Instance UID; prints the UID.
new_instance() {
  "$py" - "$corpus/CT_small.dcm" "$1" "2.25.$(od -An -N8 -tu8 /dev/urandom | tr -d ' ')" <<'PY'
import sys, pydicom
ds = pydicom.dcmread(sys.argv[1])
ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = sys.argv[3]
ds.save_as(sys.argv[2])
print(sys.argv[3])
PY
}
image_query() { echo "-S -k QueryRetrieveLevel=IMAGE -k StudyInstanceUID=$1 -k SeriesInstanceUID=$2 -k SOPInstanceUID=$3"; }
read -r ct_study ct_series < <("$py" -c 'import sys,pydicom; d=pydicom.dcmread(sys.argv[1]); print(d.StudyInstanceUID, d.SeriesInstanceUID)' "$corpus/CT_small.dcm")

# Stored through one, found through the other.
uid_a=$(new_instance "$work/new_a.dcm")
uid_b=$(new_instance "$work/new_b.dcm")
storescu -aec VDICOM-QR 127.0.0.1 "$port_a" "$work/new_a.dcm" >"$work/storescu.log" 2>&1 || fail "storescu to a"
storescu -aec VDICOM-QR 127.0.0.1 "$port_b" "$work/new_b.dcm" >>"$work/storescu.log" 2>&1 || fail "storescu to b"
# shellcheck disable=SC2046
compare "b finds what a stored" "$uid_a" "$(find_values b 00080018 $(image_query "$ct_study" "$ct_series" "$uid_a"))"
# shellcheck disable=SC2046
compare "a finds what b stored" "$uid_b" "$(find_values a 00080018 $(image_query "$ct_study" "$ct_series" "$uid_b"))"

# One SOP Instance UID through both: one row, the file stored last.
uid_d=$(new_instance "$work/dup.dcm")
storescu -aec VDICOM-QR 127.0.0.1 "$port_a" "$work/dup.dcm" >>"$work/storescu.log" 2>&1 || fail "storescu dup to a"
sleep 0.05
storescu -aec VDICOM-QR 127.0.0.1 "$port_b" "$work/dup.dcm" >>"$work/storescu.log" 2>&1 || fail "storescu dup to b"
rows=$(pg_sql "SELECT count(*) FROM vdicom.instances WHERE sop_instance = convert_to('$uid_d', 'UTF8')")
[[ $rows == 1 ]] || fail "the duplicate UID has $rows rows"
where=$(pg_sql "SELECT convert_from(folder, 'UTF8') FROM vdicom.instances WHERE sop_instance = convert_to('$uid_d', 'UTF8')")
[[ $where == "$(cd "$work/two" && pwd -P)" ]] || fail "the duplicate's row is the file in $where, not the newer one in two"
[[ $(pg_sql "SELECT count(*) FROM vdicom.skipped WHERE sop_instance = convert_to('$uid_d', 'UTF8')") == 1 ]] ||
  fail "the older duplicate is not recorded as skipped"
grep -q "SOP Instance UID $uid_d is also in" "$work/b.err" || fail "b did not report the duplicate"
for name in a b; do
  # shellcheck disable=SC2046
  compare "$name: the duplicate answered once" "$uid_d" \
    "$(find_at $name $(image_query "$ct_study" "$ct_series" "$uid_d"); ls "$work/find" | grep -c '^rsp' | sed "s/^1\$/$uid_d/")"
done

# Keys that look like SQL: nothing matches, nothing changes.
before=$(pg_sql "SELECT count(*) FROM vdicom.instances")
compare "injection in a name" "" \
  "$(find_values a 0020000d -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k "PatientName=x' OR 1=1 --")"
compare "injection in an ID" "" \
  "$(find_values b 0020000d -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k "PatientID=x'; DROP TABLE instances; --")"
compare "injection in a wild card" "" \
  "$(find_values a 0020000d -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k "StudyDescription=*') OR TRUE --*")"
[[ $(pg_sql "SELECT count(*) FROM vdicom.instances") == "$before" ]] || fail "the index changed under the injection keys"

# A third provider over the same folder as a: it finds every row of the
# folder in place (nothing read again, nothing doubled), and what it
# stores a finds.
rows_before=$(pg_sql "SELECT count(*) FROM vdicom.instances")
one_rows=$(pg_sql "SELECT count(*) FROM vdicom.instances WHERE folder = convert_to('$(cd "$work/one" && pwd -P)', 'UTF8')")
start_serve c "$work/one" --index-pg "$conninfo"
port_c=$(listening_port "$work/c.log") || fail "serve c did not start"
for _ in $(seq 200); do grep -q ' instances indexed, ' "$work/c.err" && break; sleep 0.05; done
grep -q ": $one_rows instances indexed, [0-9]* files skipped\$" "$work/c.err" || fail "serve c: $(tail -1 "$work/c.err")"
[[ $(pg_sql "SELECT count(*) FROM vdicom.instances") == "$rows_before" ]] || fail "a second provider of one folder changed the rows"
uid_c=$(new_instance "$work/new_c.dcm")
storescu -aec VDICOM-QR 127.0.0.1 "$port_c" "$work/new_c.dcm" >>"$work/storescu.log" 2>&1 || fail "storescu to c"
# shellcheck disable=SC2046
compare "a finds what c stored in its folder" "$uid_c" "$(find_values a 00080018 $(image_query "$ct_study" "$ct_series" "$uid_c"))"

# A restarted server: the providers connect again and answer as before.
if pg_server_restart; then
  for name in a b; do
    compare "$name: studies after a restart of the server" "$want_studies" \
      "$(find_values $name 0020000d -S -k QueryRetrieveLevel=STUDY -k StudyInstanceUID -k "StudyInstanceUID=$want_studies_list")"
  done
else
  fail "the PostgreSQL server did not restart"
fi

# The password appears nowhere; a server that cannot be reached is named
# with the password masked, and serve fails.
grep -rqF "$secret" "$work"/*.log "$work"/*.err && fail "the password is in a log"
grep -q "index in PostgreSQL: postgresql://vdicom:\*\*\*@127.0.0.1:$pg_port/postgres" "$work/a.err" ||
  fail "a: no masked index line: $(head -1 "$work/a.err")"
mkdir -p "$work/none"
"$tool" serve --host 127.0.0.1 --dir "$work/none" --index "postgresql://vdicom:$secret@127.0.0.1:1/postgres" 0 \
  >"$work/bad.log" 2>"$work/bad.err" && fail "serve with an unreachable index exits 0"
grep -q 'cannot open the index: index postgresql://vdicom:\*\*\*@127.0.0.1:1/postgres: cannot connect' "$work/bad.err" ||
  fail "unreachable index: $(cat "$work/bad.err")"
grep -qF "$secret" "$work/bad.err" && fail "the password is in the error"
"$tool" serve --dir "$work/none" --index "mysql://x" 0 >/dev/null 2>&1 && fail "--index takes a non-PostgreSQL URI"

# The index library's streaming and narrowing tests, on this server (a database of
# their own: the providers' rows stay out of their answers).
unit=$(dirname "$tool")/test_qr
if [[ -x $unit ]] && pg_sql "CREATE DATABASE unit" >/dev/null; then
  if VDICOM_TEST_PG="host=$pg port=$pg_port user=vdicom dbname=unit" "$unit" --gtest_filter='IndexStream.*:NarrowingPostgres.*' \
       >"$work/unit.log" 2>&1; then
    echo "ok: IndexStream.* and NarrowingPostgres.* on PostgreSQL"
  else
    fail "test_qr IndexStream.*:NarrowingPostgres.* on PostgreSQL"
    grep -E -A3 'Failure|error' "$work/unit.log" | head -12
  fi
fi

harness_end "$work/a.err" "$work/b.err" "$work/sqlite.err" "$pg/server.log"
