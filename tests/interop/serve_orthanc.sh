#!/usr/bin/env bash
# Orthanc (Debian's orthanc package) as the user of `vdicom serve`, driven
# through its REST interface, in a private network namespace with loopback
# only (support/orthanc.sh): Orthanc stores python3-pydicom's test files
# into serve with C-STORE, queries it with C-FIND at study, series and
# image level (a wild card, a date range, a key matching nothing), and
# retrieves a study back with C-MOVE (serve knows Orthanc as a --peer) and,
# where Orthanc offers it, with C-GET (reported as skipped where not). Folder contents and answers are
# compared with what pydicom computes from the files.
#
#   serve_orthanc.sh TOOL [TESTS_DATA]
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
orthanc_test_begin serve_orthanc "$0" "$@"
tool=$1
qr_use_corpus_files

# Orthanc's DICOM port is chosen first so that serve can name it as a peer;
# serve's port is then given to Orthanc as its modality "vdserve". Nothing
# else runs in this namespace to take either port in between.
serve_port=$(free_port)
mkdir -p "$work/dir"
orthanc_start "$work/orthanc" ORTHANC "{\"vdserve\": [\"VDSERVE\", \"127.0.0.1\", $serve_port]}" ||
  { fail "Orthanc did not start"; tail -20 "$work/orthanc/orthanc.log"; exit 1; }
"$tool" serve --host 127.0.0.1 --aet VDSERVE --dir "$work/dir" --peer "ORTHANC=127.0.0.1:$orthanc_dicom" "$serve_port" \
  >"$work/serve.log" 2>"$work/serve.err" &
pids+=($!)
[[ $(listening_port "$work/serve.log") == "$serve_port" ]] || { fail "vdicom serve did not start"; cat "$work/serve.err"; exit 1; }

json() { "$py" -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

# ---- Orthanc stores into serve ------------------------------------------------
ids=()
for f in "${qr_files[@]}"; do
  id=$(curl -sf --max-time 30 -X POST --data-binary @"$f" "http://127.0.0.1:$orthanc_http/instances" | json 'd["ID"]') ||
    fail "upload of $f to Orthanc"
  ids+=("$id")
done
resources=$(printf '"%s",' "${ids[@]}")
orthanc_rest POST /modalities/vdserve/echo '{}' >/dev/null || fail "Orthanc's C-ECHO to serve"
orthanc_rest POST /modalities/vdserve/store "{\"Resources\": [${resources%,}], \"Synchronous\": true}" >"$work/store.json" ||
  { fail "Orthanc's C-STORE to serve"; cat "$work/store.json"; }
qr_expect uids "$work/dir" >"$work/stored.uids"
qr_expect expect SOPInstanceUID "${qr_files[@]}" -- >"$work/want.uids"
cmp -s "$work/stored.uids" "$work/want.uids" || { fail "serve's folder after Orthanc's store"; diff "$work/want.uids" "$work/stored.uids"; }
echo "store: serve holds $(wc -l <"$work/stored.uids") instances"

# ---- Orthanc queries serve ------------------------------------------------------
# orthanc_query NAME LEVEL_KEYWORD ORTHANC_LEVEL QUERY_JSON KEY=VALUE...: the
# level keyword's values in Orthanc's answers against the oracle's.
orthanc_query() {
  local name=$1 keyword=$2 level=$3 query=$4
  shift 4
  local qid
  qid=$(orthanc_rest POST /modalities/vdserve/query "{\"Level\": \"$level\", \"Query\": $query}" | json 'd["ID"]') ||
    { fail "query $name: Orthanc's C-FIND failed"; return; }
  orthanc_rest GET "/queries/$qid/answers?expand&simplify" |
    json "'\\n'.join(sorted(set(a.get('$keyword', '') for a in d)))" | sed '/^$/d' >"$work/$name.got"
  qr_expect expect "$keyword" "${qr_files[@]}" -- "$@" >"$work/$name.want"
  if cmp -s "$work/$name.got" "$work/$name.want"; then
    echo "query $name: $(wc -l <"$work/$name.got") answers"
  else
    fail "query $name: the answers differ from the files"
    diff "$work/$name.want" "$work/$name.got" | head -10
  fi
  query_id=$qid
}
orthanc_query studies StudyInstanceUID Study '{"StudyInstanceUID": ""}'
orthanc_query wild StudyInstanceUID Study '{"PatientName": "Compressed*"}' "PatientName=Compressed*"
orthanc_query range StudyInstanceUID Study '{"StudyDate": "20030101-20041231"}' "StudyDate=20030101-20041231"
orthanc_query nothing StudyInstanceUID Study '{"PatientName": "NoSuchPatient*"}' "PatientName=NoSuchPatient*"
sc=$corpus/SC_rgb_small_odd.dcm
sc_study=$(qr_expect expect StudyInstanceUID "$sc" --)
sc_series=$(qr_expect expect SeriesInstanceUID "$sc" --)
orthanc_query series SeriesInstanceUID Series "{\"StudyInstanceUID\": \"$sc_study\", \"Modality\": \"\"}" \
  "StudyInstanceUID=$sc_study"
orthanc_query images SOPInstanceUID Instance "{\"StudyInstanceUID\": \"$sc_study\", \"SeriesInstanceUID\": \"$sc_series\"}" \
  "StudyInstanceUID=$sc_study" "SeriesInstanceUID=$sc_series"

# ---- Orthanc retrieves from serve -----------------------------------------------
# Orthanc forgets what it holds; a C-MOVE of every study (serve sends to
# its peer ORTHANC) brings it all back.
for id in "${ids[@]}"; do orthanc_rest DELETE "/instances/$id" >/dev/null; done
count=$(orthanc_rest GET /statistics | json 'd["CountInstances"]')
[[ $count == 0 ]] || fail "Orthanc still holds $count instances"
orthanc_query all StudyInstanceUID Study '{"StudyInstanceUID": ""}'
orthanc_rest POST "/queries/$query_id/retrieve" '{"TargetAet": "ORTHANC", "Synchronous": true}' >"$work/move.json" ||
  { fail "Orthanc's C-MOVE from serve"; cat "$work/move.json"; }
count=$(orthanc_rest GET /statistics | json 'd["CountInstances"]')
[[ $count == "${#qr_files[@]}" ]] || fail "after the C-MOVE Orthanc holds $count instances, not ${#qr_files[@]}"
echo "move: Orthanc holds $count instances"
# serve's own account of this association: the moves, and every instance
# sent to ORTHANC over the sub-association.
grep -qE "^association from ORTHANC .* [1-9][0-9]* moves, 0 gets \\(${#qr_files[@]} sent, 0 failed\\)" "$work/serve.log" ||
  fail "serve logged no C-MOVE that sent ${#qr_files[@]} instances to ORTHANC"

# C-GET with Orthanc as the user, where its REST interface offers it
# (/modalities/{id}/get, POST only). Whether the route exists is asked
# apart: a GET of a POST-only route is 405, of an unknown one 404 (as in
# 1.10, which has none). Where it exists, the retrieve itself must work.
for id in $(orthanc_rest GET /instances | json "' '.join(d)"); do orthanc_rest DELETE "/instances/$id" >/dev/null; done
known=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$orthanc_http/modalities/vdserve/echo")
route=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$orthanc_http/modalities/vdserve/get")
[[ $known == 405 ]] || fail "Orthanc's answer to a GET of a POST-only route is $known, not 405"
if [[ $route == 404 ]]; then
  echo "get: SKIPPED: this Orthanc offers no C-GET as a user"
else
  code=$(curl -s -o "$work/get.json" -w '%{http_code}' --max-time 60 -X POST \
    --data-binary "{\"Level\": \"Study\", \"Resources\": [{\"StudyInstanceUID\": \"$sc_study\"}], \"Synchronous\": true}" \
    "http://127.0.0.1:$orthanc_http/modalities/vdserve/get")
  count=$(orthanc_rest GET /statistics | json 'd["CountInstances"]')
  want=$(qr_expect expect SOPInstanceUID "${qr_files[@]}" -- "StudyInstanceUID=$sc_study" | wc -l)
  [[ $want -gt 0 ]] || fail "no instance of study $sc_study to retrieve"
  [[ $code == 200 && $count == "$want" ]] || { fail "Orthanc's C-GET from serve: HTTP $code, $count instances, not $want"; cat "$work/get.json"; }
  echo "get: Orthanc holds $count instances"
fi

harness_end "$work/serve.log" "$work/serve.err" "$work/orthanc/orthanc.log"
