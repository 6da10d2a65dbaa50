#!/usr/bin/env bash
# `vdicom dict cid`: the group list and one group's concepts.
# Arguments: tool path, tests/data folder (unused).
set -euo pipefail
tool=$1
fail() { echo "dict_cid: $*" >&2; exit 1; }

list=$("$tool" dict cid)
grep -q '^197 groups$' <<<"$list" || fail "the list does not end with 197 groups"
grep -Eq '^CID 2 +45  Anatomic Modifier$' <<<"$list" || fail "CID 2 is not listed with 45 concepts"
grep -Eq '^CID 6102 +237  ' <<<"$list" || fail "CID 6102 does not list its included concepts"
# 3001 precedes 3000 in the table.
[[ $(grep -nE '^CID 300[01] ' <<<"$list" | head -1) == *"CID 3001"* ]] || fail "CID 3001 is not before CID 3000"
# The registered sign leaves the tool as UTF-8.
grep -q 'BI-RADS®' <<<"$list" || fail "names are not shown as UTF-8"

one=$("$tool" dict cid 244)
grep -q 'not extensible, 4 concepts' <<<"$one" || fail "CID 244 header: $one"
grep -Eq '^  SRT +G-A100 +Right$' <<<"$one" || fail "CID 244 lacks Right"
[[ $("$tool" dict cid "CID 3001" | sed -n 3p) == *"SCPECG 1.3"*"5.6.3-9-73"* ]] || fail "CID 3001 first lead"

if "$tool" dict cid 9999 >/dev/null 2>&1; then fail "an unknown group succeeded"; fi
echo "dict_cid: ok"
