#!/usr/bin/env bash
# `vdicom print` and `vdicom printstatus` against dcmtk's print provider
# dcmprscp (the IHEFULL printer of Debian's dcmpstat.cfg, copied into the
# work folder with its own database, spool and log folders and a free
# port): films of several display formats with 8-, 12- and 16-bit images,
# presentation LUT shapes, print and delete; the
# Hardcopy Grayscale Images dcmprscp stores must hold the pixels sent.
# Refusals: a display format the printer lacks, a compressed image. The
# other way, dcmtk's dcmprscu prints the stored prints to `vdicom printscp`.
#
#   print_dcmprscp.sh TOOL [TESTS_DATA]
# Exit 0 on success, 1 on a failure, 77 when dcmtk or pydicom is missing.
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_isolate "$0" "$@" || echo "no private network namespace: dcmprscp listens on a run-time port of every interface"
harness_need dcmprscp echoscu dcmdump
harness_need_corpus
[[ -f /etc/dcmtk/dcmpstat.cfg ]] || { echo "no /etc/dcmtk/dcmpstat.cfg"; exit 77; }
harness_begin print_dcmprscp

"$py" "$here/support/print_fixtures.py" "$work" || { fail "fixtures"; exit 1; }
mkdir -p "$work/prt/database" "$work/prt/spool" "$work/prt/log"
port=$(free_port)
awk -v p="$port" '/^\[IHEFULL\]/{f=1} /^\[IHERESTRICTED\]/{f=0} f && /^Port/{$0 = "Port = " p} {print}' \
  /etc/dcmtk/dcmpstat.cfg >"$work/prt/dcmpstat.cfg"
(cd "$work/prt" && exec dcmprscp -c dcmpstat.cfg -p IHEFULL >log/dcmprscp.out 2>&1) &
pids+=($!)
up=
for _ in $(seq 100); do timeout 2 echoscu -aec IHEFULL 127.0.0.1 "$port" 2>/dev/null && { up=1; break; }; sleep 0.1; done
[[ -n $up ]] || { fail "dcmprscp did not start"; harness_end "$work/prt/log/dcmprscp.out"; }

g8=$work/grey8.dcm g12=$work/grey12.dcm ct=$corpus/CT_small.dcm mr=$corpus/MR_small.dcm

# Two films of 1 x 2 with a LUT shape: three 8-, 12- and 16-bit images.
timeout 60 "$tool" print --aec IHEFULL --format 'STANDARD\1,2' --film-size 8INX10IN --orientation PORTRAIT \
  --copies 2 --lut IDENTITY --timeout 10 127.0.0.1 "$port" "$g8" "$g12" "$ct" >"$work/p1.out" 2>&1 ||
  fail "print of three images on 1,2 films"
grep -q '^printed 3 images on 2 films$' "$work/p1.out" || fail "print 1: $(tail -1 "$work/p1.out")"
grep -q '^presentation LUT ' "$work/p1.out" || fail "print 1 made no presentation LUT"
[[ $(grep -c '^printed film box' "$work/p1.out") == 2 ]] || fail "print 1: not two film boxes printed"
# One film of 2 x 2 with another LUT shape. (dcmprscp 3.6.7 cannot read a
# Presentation LUT Sequence in implicit VR, the only syntax a print client
# proposes: it sees LUT Descriptor and LUT Data with unresolved VRs and
# answers 0x0105; the LUT of a file is printed with `vdicom printscp`.)
timeout 60 "$tool" print --aec IHEFULL --format 'STANDARD\2,2' --lut 'LIN OD' --magnification CUBIC \
  --timeout 10 127.0.0.1 "$port" "$mr" "$g8" "$g12" >"$work/p2.out" 2>&1 || fail "print of three images on a 2,2 film"
grep -q '^printed 3 images on 1 film$' "$work/p2.out" || fail "print 2: $(tail -1 "$work/p2.out")"
grep -q '4 image boxes' "$work/p2.out" || fail "print 2: a 2,2 film without 4 image boxes"

db=$work/prt/database
[[ $(ls "$db"/SP_*.dcm 2>/dev/null | wc -l) == 3 ]] || fail "dcmprscp stored $(ls "$db"/SP_*.dcm 2>/dev/null | wc -l) stored prints, not 3"
"$py" "$here/support/print_expect.py" hardcopy "$db" "$g8" "$g12" "$ct" "$mr" >"$work/expect.out" 2>&1 ||
  fail "stored images: $(cat "$work/expect.out")"
# The stored print keeps the layout and the presentation LUT of the film.
sp=$(grep -l . "$db"/SP_*.dcm | head -1)
for f in "$db"/SP_*.dcm; do dcmdump "$f"; done >"$work/sp.txt"
grep -q 'ImageDisplayFormat' "$work/sp.txt" && grep -q 'STANDARD\\2,2' "$work/sp.txt" || fail "no stored print of STANDARD\\2,2"
grep -q 'STANDARD\\1,2' "$work/sp.txt" || fail "no stored print of STANDARD\\1,2"
grep -q 'PresentationLUTShape.*IDENTITY\|\[IDENTITY\]' "$work/sp.txt" || fail "the LUT shape is not in the stored print"
grep -q '\[LIN OD\]' "$work/sp.txt" || fail "the second LUT shape is not in the stored print"
[[ -n $sp ]] || fail "no stored print"

# Printer status.
timeout 30 "$tool" printstatus --aec IHEFULL --timeout 10 127.0.0.1 "$port" >"$work/status.out" 2>&1 ||
  fail "printstatus: $(cat "$work/status.out")"
grep -q '^PrinterStatus  *NORMAL' "$work/status.out" || fail "printstatus: $(cat "$work/status.out")"

# Refusals, each with exit status 1 and a message naming it.
timeout 30 "$tool" print --aec IHEFULL --format 'STANDARD\2,1' --timeout 10 127.0.0.1 "$port" "$g8" >"$work/r1.out" 2>&1 &&
  fail "a display format the printer lacks was accepted"
grep -q 'film box N-CREATE failed: 304 (status 0x' "$work/r1.out" || fail "format refusal: $(cat "$work/r1.out")"
timeout 30 "$tool" print --aec IHEFULL --timeout 10 127.0.0.1 "$port" "$corpus/JPEG2000.dcm" >"$work/r2.out" 2>&1 &&
  fail "a compressed image was printed"
grep -q 'compressed pixel data' "$work/r2.out" || fail "compressed refusal: $(cat "$work/r2.out")"
timeout 30 "$tool" print --aec IHEFULL --timeout 0 127.0.0.1 "$port" "$g8" >"$work/r3.out" 2>&1
[[ $? == 2 ]] || fail "--timeout 0 was taken"

# The other way: dcmtk's print client dcmprscu prints the stored prints
# to `vdicom printscp` (the same printer entry, of type PRINTER, on its port).
mkdir -p "$work/films"
"$tool" printscp --aet IHEFULL --out "$work/films" --host 127.0.0.1 0 >"$work/printscp.log" 2>&1 &
pids+=($!)
scp_port=$(listening_port "$work/printscp.log") || fail "vdicom printscp did not start"
awk -v p="$scp_port" '/^\[IHEFULL\]/{f=1} /^\[IHERESTRICTED\]/{f=0}
  f && /^Port/{$0 = "Port = " p} f && /^Type/{$0 = "Type = PRINTER"} f && /^Hostname/{$0 = "Hostname = 127.0.0.1"}
  {print}' /etc/dcmtk/dcmpstat.cfg >"$work/prt/scu.cfg"
for f in "$db"/SP_*.dcm; do
  (cd "$work/prt" && timeout 60 dcmprscu -c scu.cfg -p IHEFULL "$f") >>"$work/dcmprscu.out" 2>&1 || fail "dcmprscu $(basename "$f")"
done
[[ $(ls "$work/films"/film_*.png 2>/dev/null | wc -l) == 3 ]] || fail "printscp rendered $(ls "$work/films" | wc -l) films of dcmprscu, not 3"
"$py" - "$work/films" <<'PY' || fail "the films of dcmprscu do not hold the layouts sent"
import glob, sys
from PIL import Image
formats = sorted(Image.open(f).text.get("format") for f in glob.glob(sys.argv[1] + "/film_*.png"))
placed = sum(1 for f in glob.glob(sys.argv[1] + "/film_*.png") for k in Image.open(f).text if k.startswith("image "))
assert formats == ["STANDARD\\1,2", "STANDARD\\1,2", "STANDARD\\2,2"], formats
assert placed == 6, placed
PY

harness_end "$work/p1.out" "$work/p2.out" "$work/prt/log/dcmprscp.out"
