#!/usr/bin/env bash
# The tool's frame: version, help, the VR table, the demo, and error exits.
set -u
tool=$1
fail=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}
check "--version prints the version" bash -c "'$tool' --version | grep -Eq '^vdicom [0-9]+\.[0-9]+\.[0-9]+$'"
check "help lists the commands" bash -c "'$tool' help | grep -q '^  vr '"
check "vr prints every VR" bash -c "[ \$('$tool' vr | tail -n +2 | wc -l) -eq 34 ]"
check "vr rows carry kind and unit" bash -c "'$tool' vr | grep -Eq '^SQ .* n/a +none +1$'"
check "demo succeeds" bash -c "'$tool' demo >/dev/null"
check "unknown command fails with a message" bash -c "! '$tool' no-such-command 2>/tmp/vdicom-err.\$\$ && grep -q unknown /tmp/vdicom-err.\$\$; r=\$?; rm -f /tmp/vdicom-err.\$\$; exit \$r"
check "no command fails" bash -c "! '$tool' 2>/dev/null"
exit $fail
