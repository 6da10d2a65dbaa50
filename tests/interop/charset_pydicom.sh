#!/usr/bin/env bash
# Character sets: every text value of pydicom's chr* files as `get`, `dump`
# and `dump --json` give it in UTF-8, against the values pydicom decodes;
# `set` into ISO_IR 100 and ISO_IR 192 files and with --utf8, read back by
# pydicom; `find` with a UTF-8 key against dcmtk's dcmqrscp, which matches it
# only when the identifier names ISO_IR 192; `serve` matching keys in one
# character set against values in another (findscu as the user).
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support/harness.sh
. "$here/support/harness.sh"
harness_isolate "$0" "$@" || true
harness_need_corpus
charsets=/usr/lib/python3/dist-packages/pydicom/data/charset_files
[[ -d $charsets ]] || { echo "no pydicom charset files"; exit 77; }
harness_begin charset_pydicom

# get, dump and JSON of every standard text element (top level and items).
"$py" - "$tool" "$charsets" <<'PY' || fail "decoded values differ from pydicom's"
import glob, json, subprocess, sys
import pydicom
from pydicom.multival import MultiValue
tool, folder = sys.argv[1], sys.argv[2]
TEXT = ("PN", "LO", "SH", "ST", "LT", "UT", "UC")
bad = 0
for path in sorted(glob.glob(folder + "/chr*.dcm")):
    ds = pydicom.dcmread(path)
    dump = subprocess.run([tool, "dump", path], capture_output=True, text=True, check=True).stdout
    top = json.loads(subprocess.run([tool, "dump", "--json", path], capture_output=True, text=True, check=True).stdout)
    theirs = ds.to_json_dict()
    paths = []
    def walk(d, prefix, depth):
        for e in d:
            if e.VR == "SQ":
                for i, item in enumerate(e.value):
                    walk(item, prefix + f"{e.tag.group:04X},{e.tag.element:04X}[{i}].", depth + 1)
                continue
            if e.VR not in TEXT or e.tag.group % 2 or e.tag.group == 2 or e.value in (None, ""):
                continue
            v = e.value
            want = "\\".join(str(x) for x in v) if isinstance(v, MultiValue) else str(v)
            paths.append((prefix + f"{e.tag.group:04X},{e.tag.element:04X}", e, want.rstrip(" \0"), depth))
    walk(ds, "", 0)
    for p, e, want, depth in paths:
        out = subprocess.run([tool, "get", path, p], capture_output=True, text=True).stdout.rstrip("\n")
        got = out.split(" = ", 1)[1] if " = " in out else None
        if got is not None and e.VR == "PN":
            got = got.rstrip("=")  # pydicom leaves out empty trailing groups
        if got != want:
            bad += 1
            print(f"get {path} {p}: pydicom {want!r}, ours {got!r}")
        if depth == 0 and len(want) < 60 and e.VR != "PN" and f"[{want}]" not in dump:
            bad += 1
            print(f"dump {path} {p}: no [{want}]")
        key = f"{e.tag.group:04X}{e.tag.element:04X}"
        if depth == 0 and top.get(key, {}).get("Value") != theirs.get(key, {}).get("Value"):
            bad += 1
            print(f"json {path} {key}: pydicom {theirs.get(key)}, ours {top.get(key)}")
    print(f"{path.rsplit('/', 1)[1]}: {len(paths)} values")
sys.exit(1 if bad else 0)
PY

# set: into the file's character set, or the whole file into UTF-8.
readback() { "$py" -c 'import sys, pydicom; d = pydicom.dcmread(sys.argv[1]); print(d.SpecificCharacterSet, "|", d.PatientName, sep="")' "$1"; }
"$tool" set "$corpus/CT_small.dcm" "PatientName=Müller^Hans" -o "$work/latin1.dcm" || fail "set Müller into ISO_IR 100"
[[ $(readback "$work/latin1.dcm") == "ISO_IR 100|Müller^Hans" ]] || fail "ISO_IR 100: pydicom reads $(readback "$work/latin1.dcm")"
"$py" -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(0 if b"M\xfcller" in d else 1)' "$work/latin1.dcm" ||
  fail "ISO_IR 100: ü is not one byte 0xFC"
"$tool" set "$charsets/chrX1.dcm" "PatientName=Wang^XiaoDong=王^小东" -o "$work/utf8.dcm" || fail "set into ISO_IR 192"
[[ $(readback "$work/utf8.dcm") == "ISO_IR 192|Wang^XiaoDong=王^小东" ]] || fail "ISO_IR 192: pydicom reads $(readback "$work/utf8.dcm")"
out=$("$tool" set "$corpus/CT_small.dcm" "PatientName=王^小東" -o "$work/no.dcm" 2>&1)
[[ $? -eq 1 ]] && grep -q 'not in ISO_IR 100 (give --utf8)' <<<"$out" || fail "a character outside ISO_IR 100: $out"
out=$("$tool" set "$charsets/chrH31.dcm" "PatientName=山田" -o "$work/no.dcm" 2>&1)
[[ $? -eq 1 ]] && grep -q 'code extensions' <<<"$out" || fail "ISO 2022 without --utf8: $out"
for f in chrH31 chrKoreanMulti chrFren chrSQEncoding; do
  "$tool" set "$charsets/$f.dcm" --utf8 "PatientID=X" -o "$work/$f-utf8.dcm" || { fail "$f: set --utf8"; continue; }
  "$py" - "$charsets/$f.dcm" "$work/$f-utf8.dcm" <<'PY' || fail "$f: --utf8 changed a value"
import sys, pydicom
a, b = pydicom.dcmread(sys.argv[1]), pydicom.dcmread(sys.argv[2])
assert b.SpecificCharacterSet == "ISO_IR 192", b.SpecificCharacterSet
def texts(d):
    out = {}
    for e in d.iterall():
        if e.VR in ("PN", "LO", "SH", "ST", "LT", "UT") and e.tag != 0x00100020 and not e.tag.group % 2:
            out.setdefault(e.tag, []).append(str(e.value).rstrip("="))
    return out
ta, tb = texts(a), texts(b)
assert ta == tb, (ta, tb)
PY
done

# find: a UTF-8 key goes with ISO_IR 192, and dcmqrscp matches it.
if command -v dcmqrscp >/dev/null && command -v storescu >/dev/null; then
  qr_port=$(free_port)
  mkdir -p "$work/db"
  harness_qrscp_config "$qr_port" "$work/db" >"$work/dcmqrscp.cfg"
  dcmqrscp -c "$work/dcmqrscp.cfg" >"$work/dcmqrscp.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do timeout 2 echoscu -aec QRSCP 127.0.0.1 "$qr_port" 2>/dev/null && break; sleep 0.05; done
  storescu -aec QRSCP 127.0.0.1 "$qr_port" "$charsets/chrFren.dcm" "$charsets/chrGerm.dcm" || fail "storescu into dcmqrscp"
  out=$("$tool" find --aec QRSCP -P --level PATIENT -k "PatientName=Buc^Jérôme" -k PatientID 127.0.0.1 "$qr_port" 2>&1)
  grep -q '^# 1 match' <<<"$out" && grep -qF '(0010,0010) PN [Buc^Jérôme]' <<<"$out" || fail "find Buc^Jérôme: $out"
else
  echo "no dcmqrscp: find left out"
fi

# serve: a key in one character set matches values stored in another, as
# decoded text. Keys are written by pydicom in their own character set and
# sent by findscu; the counts are the files whose Patient's Name says it.
if command -v findscu >/dev/null; then
  mkdir -p "$work/served"
  cp "$charsets"/chr*.dcm "$work/served/"
  "$tool" serve --host 127.0.0.1 --aet VDICOM-QR --dir "$work/served" 0 >"$work/serve.log" 2>"$work/serve.err" &
  pids+=($!)
  port=$(listening_port "$work/serve.log") || fail "vdicom serve did not start: $(cat "$work/serve.err")"
  for _ in $(seq 200); do grep -q ' instances indexed, ' "$work/serve.err" && break; sleep 0.05; done
  key() { # charset name file
    "$py" - "$@" <<'PY'
import sys
from pydicom.dataset import Dataset
charset, name, out = sys.argv[1:]
ds = Dataset()
ds.SpecificCharacterSet = charset.split("\\") if "\\" in charset else charset
ds.QueryRetrieveLevel = "PATIENT"
ds.PatientName = name
ds.PatientID = ""
ds.is_little_endian, ds.is_implicit_VR = True, True
ds.save_as(out, write_like_original=True)
PY
  }
  # chrFren/chrFrenMulti (ISO_IR 100) and chrJapMulti/chrJapMultiExplicitIR6
  # share their instances: one file of each pair is served.
  while IFS='|' read -r charset name want; do
    key "$charset" "$name" "$work/key.dcm" || { fail "pydicom cannot write the key $name"; continue; }
    got=$(findscu -P -aec VDICOM-QR 127.0.0.1 "$port" "$work/key.dcm" 2>&1 | grep -ac 'Find Response: .* (Pending)')
    [[ $got -eq $want ]] || fail "serve: key \"$name\" in $charset: $got matches, $want expected"
  done <<'KEYS'
ISO_IR 192|Buc^Jérôme|1
ISO_IR 100|Buc^Jérôme|1
ISO_IR 192|*^Jérôme|1
ISO_IR 192|B?c^J?r?me|1
ISO_IR 192|Wang^XiaoDong=?^小*|2
ISO_IR 192|*=山田*|2
\ISO 2022 IR 87|Yamada^Tarou=山田^太郎=やまだ^たろう|1
\ISO 2022 IR 149|김희중|1
ISO_IR 192|*=홍^길동|1
ISO_IR 100|Buc^Jerome|0
KEYS
else
  echo "no findscu: serve's decoded matching left out"
fi
harness_end "$work/dcmqrscp.log" "$work/serve.err"
