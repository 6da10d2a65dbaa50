#!/usr/bin/env bash
# `vdicom print` against `vdicom printscp`: grey films with 8-, 12- and
# 16-bit images, annotations and the presentation LUT of a file, colour
# films with RGB and grey images, display formats STANDARD, ROW and COL;
# each rendered PNG holds the images sent in the cells of its format, and
# the print job is reported done by N-EVENT-REPORT. printstatus answers
# the printer's N-GET. A printer that is not there, and one that never
# answers (a listening socket that accepts nothing), fail within the limit.
#
#   print_printscp.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when pydicom, NumPy or Pillow is missing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_need_corpus
"$py" -c 'import numpy, PIL' 2>/dev/null || { echo "no NumPy or Pillow"; exit 77; }
harness_begin print_printscp

"$py" "$here/support/print_fixtures.py" "$work" || { fail "fixtures"; exit 1; }
mkdir -p "$work/films"
"$tool" printscp --aet PRINTER --out "$work/films" --host 127.0.0.1 0 >"$work/scp.log" 2>&1 &
pids+=($!)
port=$(listening_port "$work/scp.log") || { fail "vdicom printscp did not start"; harness_end "$work/scp.log"; }
g8=$work/grey8.dcm g12=$work/grey12.dcm rgb=$work/rgb8.dcm ct=$corpus/CT_small.dcm
expect=$here/support/print_expect.py

# Grey, 2 x 2 with annotations and the LUT of a file; five images: two films.
timeout 60 "$tool" print --aec PRINTER --format 'STANDARD\2,2' --film-size 14INX17IN --annotation 'TOP LEFT' \
  --annotation right --lut "$work/lut.dcm" --timeout 10 127.0.0.1 "$port" "$g8" "$g12" "$ct" "$g8" "$g12" \
  >"$work/p1.out" 2>&1 || fail "grey print: $(tail -1 "$work/p1.out")"
grep -q '^printed 5 images on 2 films$' "$work/p1.out" || fail "grey print: $(tail -1 "$work/p1.out")"
[[ $(grep -c ' DONE: NORMAL$' "$work/p1.out") == 2 ]] || fail "grey print: the print jobs were not reported done"
"$py" "$expect" rendered "$work/films/film_1.png" --lut="$work/lut.dcm" "$g8" "$g12" >/dev/null ||
  fail "film 1: $("$py" "$expect" rendered "$work/films/film_1.png" --lut="$work/lut.dcm" "$g8" "$g12" 2>&1)"
"$py" "$expect" cells "$work/films/film_1.png" 'STANDARD\2,2' >/dev/null || fail "film 1 layout"
"$py" "$expect" rendered "$work/films/film_2.png" --lut="$work/lut.dcm" "$g12" >/dev/null 2>&1 || fail "film 2 images"
"$py" - "$work/films/film_2.png" <<'PY' || fail "film 2: the annotations or the empty boxes"
import sys
from PIL import Image
t = Image.open(sys.argv[1]).text
assert t.get("annotation 1") == "TOP LEFT" and t.get("annotation 2") == "right", t
assert "image 1" in t and "image 2" not in t, t
PY

# Colour, ROW\1,2 then COL\2,1: RGB and grey images on colour film.
timeout 60 "$tool" print --aec PRINTER --color --format 'ROW\1,2' --timeout 10 127.0.0.1 "$port" "$rgb" "$g8" \
  "$corpus/SC_rgb_small_odd.dcm" >"$work/p2.out" 2>&1 || fail "colour print: $(tail -1 "$work/p2.out")"
"$py" "$expect" rendered "$work/films/film_3.png" "$rgb" "$g8" "$corpus/SC_rgb_small_odd.dcm" >"$work/e3.out" 2>&1 ||
  fail "film 3: $(cat "$work/e3.out")"
"$py" "$expect" cells "$work/films/film_3.png" 'ROW\1,2' >/dev/null || fail "film 3 layout"
timeout 60 "$tool" print --aec PRINTER --color --format 'COL\2,1' --orientation LANDSCAPE --timeout 10 \
  127.0.0.1 "$port" "$rgb" "$rgb" "$g8" >"$work/p3.out" 2>&1 || fail "colour print COL: $(tail -1 "$work/p3.out")"
"$py" "$expect" cells "$work/films/film_4.png" 'COL\2,1' >/dev/null || fail "film 4 layout"
"$py" "$expect" rendered "$work/films/film_4.png" "$rgb" "$rgb" "$g8" >/dev/null || fail "film 4 images"

# A format the printer lacks, and printer status.
timeout 30 "$tool" print --aec PRINTER --format 'SLIDE' --timeout 10 127.0.0.1 "$port" "$g8" >"$work/r1.out" 2>&1 &&
  fail "an unknown format was printed"
grep -q 'status 0x0106' "$work/r1.out" || fail "unknown format: $(cat "$work/r1.out")"
timeout 30 "$tool" printstatus --aec PRINTER 127.0.0.1 "$port" >"$work/status.out" 2>&1 || fail "printstatus"
grep -q '^PrinterName  *PRINTER$' "$work/status.out" || fail "printstatus: $(cat "$work/status.out")"

# Nobody listening, and a listener that never answers: bounded failures.
timeout 30 "$tool" print --timeout 2 127.0.0.1 "$(free_port)" "$g8" >"$work/r2.out" 2>&1 && fail "printed to nobody"
grep -q 'cannot associate' "$work/r2.out" || fail "nobody: $(cat "$work/r2.out")"
silent_port=$(free_port)
"$py" -c 'import socket,sys,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(4); time.sleep(30)' "$silent_port" &
pids+=($!)
sleep 0.3
start=$(date +%s)
timeout 30 "$tool" print --timeout 2 127.0.0.1 "$silent_port" "$g8" >"$work/r3.out" 2>&1 && fail "printed to a silent peer"
(( $(date +%s) - start <= 6 )) || fail "the silent peer held the print for $(( $(date +%s) - start )) s"
grep -q '302 (no answer within the time-out)' "$work/r3.out" || fail "silent peer: $(cat "$work/r3.out")"
"$tool" print --help | grep -q 'usage: vdicom print' || fail "print --help"
"$tool" printscp --help | grep -q 'usage: vdicom printscp' || fail "printscp --help"

harness_end "$work/p1.out" "$work/p2.out" "$work/scp.log"
