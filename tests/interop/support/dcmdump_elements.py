#!/usr/bin/python3
"""Element list of a DICOM file as dcmtk's dcmdump sees it, in a normalised
form that a `vdicom dump` listing is reduced to by the same code.

    dcmdump_elements.py FILE [DCMDUMP OPTION...]   run dcmdump on FILE, normalise
    dcmdump_elements.py --normalise                normalise a listing read on stdin
    dcmdump_elements.py --batch [--normalise]      many at once: stdin has lines
                                                   "OUT<TAB>INPUT[<TAB>OPTIONS]"
In batch mode each result goes to the file OUT (INPUT is a DICOM file, or
with --normalise a listing); OPTIONS are split at spaces.

dcmdump runs as `dcmdump -q -dc -Un -M +E +Qo [OPTION...] FILE`:
  -q   no warnings on stderr (the listing is all we read)
  -dc  no automatic data correction: elements as they are in the file
  -Un  UIDs as numbers (values are not compared, but names would change widths)
  -M   long values not loaded: only tag, VR and length are used, and the
       listing stays fast on big pixel data
  +E   print what was read even when the file is damaged (partial files)
  +Qo  control and non-ASCII characters as octal escapes, so that a value
       never spans lines
Extra options (e.g. -te for an explicit VR data set without meta header,
which dcmdump's detection misses) come from the corpus table.

A listing line (dcmdump's default indented form, and `vdicom dump`) is

    INDENT(TAG) VR VALUE...   # LENGTH, VM NAME

with INDENT two spaces per nesting level, TAG "(gggg,eeee)", LENGTH a
decimal number or "u/l", VM a decimal number (dcmdump writes
"# 242,15" when the VM has two digits). Of these columns the indent, tag, VR and length
are used; VALUE, VM and NAME are not compared. Lines that are empty or
start with "#" (dcmdump's section headers) are ignored. A line that does
not start with an indented tag continues the value of the line before
(a raw newline in a value); it is joined to it.

Normalised form: one line per element, "DEPTH (gggg,eeee) VR LENGTH", with
  - tags in lower-case hex;
  - item and delimiter VRs ("na", "pi", or whatever is printed) shown as "na";
  - "??" (dcmdump's unknown VR) shown as "UN", "up" (its name for the UL
    offsets of a directory, (0004,1200) and the like) as "UL";
  - item and sequence delimitation items (fffe,e00d) (fffe,e0dd), group
    lengths (gggg,0000) and trailing padding (fffc,fffc) left out: dcmdump
    prints delimiters it makes up "for re-encoding", and group lengths and
    padding are encoding artefacts a reader need not keep.
A line that does not parse is passed on as "? LINE" so that it shows in a diff.
"""
import re
import subprocess
import sys

LINE = re.compile(r"^( *)\(([0-9a-fA-F]{4}),([0-9a-fA-F]{4})\) (\S\S) (.*)#\s*(\d+|u/l),\s*(\d+) ([^#]*)$", re.S)
START = re.compile(r"^ *\([0-9a-fA-F]{4},[0-9a-fA-F]{4}\) ")
DCMDUMP = ["dcmdump", "-q", "-dc", "-Un", "-M", "+E", "+Qo"]


def normalise(text):
    records = []
    for raw in text.splitlines():
        if START.match(raw):
            records.append(raw)
        elif records and not LINE.match(records[-1]):
            records[-1] += "\n" + raw
        elif raw.strip() and not raw.lstrip().startswith("#"):
            records.append(raw)
    out = []
    for raw in records:
        m = LINE.match(raw)
        if not m:
            out.append("? " + raw.replace("\n", "\\n"))
            continue
        indent, group, elem, vr, _value, length, _vm, _name = m.groups()
        group, elem = group.lower(), elem.lower()
        if group == "fffe" and elem in ("e00d", "e0dd"):
            continue
        if elem == "0000" or (group, elem) == ("fffc", "fffc"):
            continue
        if group == "fffe":
            vr = "na"
        elif vr == "??":
            vr = "UN"
        elif vr == "up":
            vr = "UL"
        out.append(f"{len(indent) // 2} ({group},{elem}) {vr} {length}")
    return out


def reference(path, options):
    run = subprocess.run(DCMDUMP + options + [path], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    return run.stdout.decode("latin-1")


def write(lines, stream):
    stream.write("".join(line + "\n" for line in lines))


def batch(normalise_only):
    for row in sys.stdin.read().splitlines():
        fields = row.split("\t")
        if len(fields) < 2:
            continue
        out, source = fields[0], fields[1]
        options = fields[2].split() if len(fields) > 2 else []
        if normalise_only:
            with open(source, encoding="latin-1") as f:
                text = f.read()
        else:
            text = reference(source, options)
        with open(out, "w", encoding="latin-1") as f:
            write(normalise(text), f)
    return 0


def main(argv):
    args = argv[1:]
    normalise_only = "--normalise" in args or "--normalize" in args
    args = [a for a in args if a not in ("--normalise", "--normalize")]
    if args == ["--batch"]:
        return batch(normalise_only)
    if normalise_only and not args:
        text = sys.stdin.read()
    elif not normalise_only and args and not args[0].startswith("-"):
        text = reference(args[0], args[1:])
    else:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    write(normalise(text), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
