# Checks shared by the tests of `vdicom find`, `move` and `get` against
# other providers; to be sourced after setting tool, here, py, work and a
# fail function. The provider is qr_aec at 127.0.0.1:qr_port; the files it
# holds are those of the array qr_files.

# qr_use_corpus_files: qr_files are seven uncompressed files of pydicom's
# test corpus, each its own instance, all with a Patient ID: CT, MR, RT
# plan and dose, ECG, and two secondary capture images of one series;
# every provider here stores and returns them as they came.
qr_use_corpus_files() {
  local n
  qr_files=()
  for n in CT_small.dcm MR_small.dcm rtplan.dcm rtdose.dcm waveform_ecg.dcm SC_rgb_small_odd.dcm \
    SC_ybr_full_422_uncompressed.dcm; do
    qr_files+=("$corpus/$n")
  done
}

# The oracle; a failure of its own (a crash, a file pydicom cannot read) is
# a failure of the test, never an empty answer.
qr_expect() {
  "$py" "$here/support/qr_expect.py" "$@" && return 0
  local rc=$?
  # Its output may be captured: the report goes to stderr, the count stays.
  fail "qr_expect.py $1: exit $rc" >&2
  return "$rc"
}

# qr_find_case NAME LEVEL_KEYWORD "VDICOM OPTIONS" KEY=VALUE...: runs
# `vdicom find` with the keys (plus the level keyword, universal, unless a
# key names it) and compares the level keyword's values in the matches with
# the oracle's over qr_files. Only the case named "nothing" may expect no
# match.
qr_find_case() {
  local name=$1 level=$2 opts=$3
  shift 3
  local args=() k have=
  for k in "$@"; do
    args+=(-k "$k")
    [[ ${k%%=*} == "$level" ]] && have=1
  done
  [[ -n $have ]] || args+=(-k "$level")
  # shellcheck disable=SC2086
  timeout 90 "$tool" find --aec "$qr_aec" $opts "${args[@]}" 127.0.0.1 "$qr_port" >"$work/$name.out" 2>"$work/$name.err"
  local rc=$?
  [[ $rc -eq 0 ]] || { fail "find $name: exit $rc"; cat "$work/$name.err"; }
  grep -q '^# .* final status 0x0000 (success)$' "$work/$name.out" || fail "find $name: no success summary"
  qr_expect found "$level" "$work/$name.out" >"$work/$name.got"
  qr_expect expect "$level" "${qr_files[@]}" -- "$@" >"$work/$name.want"
  [[ -s $work/$name.want || $name == nothing ]] || fail "find $name: the oracle expects no match"
  if ! cmp -s "$work/$name.got" "$work/$name.want"; then
    fail "find $name: the matches differ from the files"
    diff "$work/$name.want" "$work/$name.got" | head -10
  fi
  local matches
  matches=$(grep -c '^# match ' "$work/$name.out")
  echo "find $name: $matches matches"
  [[ $matches -eq $(wc -l <"$work/$name.want") ]] || fail "find $name: $matches match blocks"
}

# qr_same_set WHAT FOLDER: the folder holds exactly the instances of
# qr_files, as FOLDER/<SOPInstanceUID>.dcm, each with the values of its
# original (pydicom's JSON, normalised).
qr_same_set() {
  local what=$1 folder=$2 uid path
  qr_expect uids "$folder" >"$work/$what.uids"
  qr_expect expect SOPInstanceUID "${qr_files[@]}" -- >"$work/$what.want_uids"
  [[ -s $work/$what.want_uids ]] || { fail "$what: the oracle names no instance"; return; }
  if ! cmp -s "$work/$what.uids" "$work/$what.want_uids"; then
    fail "$what: the folder holds other instances"
    diff "$work/$what.want_uids" "$work/$what.uids"
    return
  fi
  mkdir -p "$work/$what.json"
  qr_expect paths "${qr_files[@]}" | while IFS=$'\t' read -r uid path; do
    printf '%s\t%s\n' "$work/$what.json/$uid.want" "$path" "$work/$what.json/$uid.got" "$folder/$uid.dcm"
  done | "$py" "$here/support/pydicom_json.py" --batch || fail "$what: pydicom_json.py failed"
  local compared=0
  while read -r uid; do
    if [[ -s $work/$what.json/$uid.want ]] && cmp -s "$work/$what.json/$uid.want" "$work/$what.json/$uid.got"; then
      compared=$((compared + 1))
    else
      fail "$what: $uid arrived with other values"
      diff "$work/$what.json/$uid.want" "$work/$what.json/$uid.got" | head -5
    fi
  done <"$work/$what.want_uids"
  [[ $compared -eq ${#qr_files[@]} ]] || fail "$what: $compared of ${#qr_files[@]} instances compared equal"
  echo "$what: $compared instances checked"
}

# qr_retrieve_all move|get FOLDER OPTION...: `vdicom move` or `get` of every
# study of qr_files (with the options, e.g. --dest AET or --out DIR), whose
# instances land in FOLDER; the final counts and the instances checked.
# Sets qr_studies, the backslash list of those studies.
qr_retrieve_all() {
  local verb=$1 folder=$2
  shift 2
  qr_studies=$(qr_expect expect StudyInstanceUID "${qr_files[@]}" -- | paste -sd '\\')
  timeout 120 "$tool" "$verb" --aec "$qr_aec" "$@" -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$qr_studies" \
    127.0.0.1 "$qr_port" >"$work/$verb.out" 2>&1 || { fail "$verb $*"; cat "$work/$verb.out"; }
  grep -q "^final status 0x0000 (success): remaining 0, completed ${#qr_files[@]}, failed 0, warning 0$" "$work/$verb.out" ||
    { fail "$verb: final counts"; cat "$work/$verb.out"; }
  qr_same_set "$verb" "$folder"
}
