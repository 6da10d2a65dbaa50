#!/usr/bin/env bash
# Every package a test, benchmark or interop script uses is installed, and
# the check names what is missing instead of a test failing deep inside.
set -u
here=$(cd "$(dirname "$0")" && pwd)
setup=$here/../../scripts/setup
command -v dpkg-query >/dev/null || exit 77
fail=0
if ! out=$(bash "$setup" --check test 2>&1); then
  echo "FAIL the test packages are installed: $out (run scripts/setup test as root)"
  fail=1
else
  echo "ok   the test packages are installed"
fi
out=$(bash "$setup" --check dcmtk vdicom-absent-package 2>&1)
rc=$?
if [[ $rc -ne 0 && "$out" == *"missing packages: vdicom-absent-package "* && "$out" != *dcmtk* ]]; then
  echo "ok   a missing package is named, an installed one is not"
else
  echo "FAIL the check names the missing package (rc=$rc): $out"
  fail=1
fi
exit $fail
