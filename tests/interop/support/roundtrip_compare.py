#!/usr/bin/python3
"""Compares a file written by `vdicom convert` with the file it came from,
both in the normalised line form of pydicom_json.py.

    roundtrip_compare.py --batch

stdin has lines "ORIGINAL_LINES<TAB>OUTPUT_LINES<TAB>ENCODING<TAB>RESULT
[<TAB>ORIGINAL_FILE<TAB>OUTPUT_FILE]"; RESULT gets the differences, one per
line ("< original" / "> output"), empty when the two agree. With the two
files given (a DICOMDIR), the links are compared as a structure.

What a re-encoding may change, and so is not compared:
- In implicit VR (PS3.5 A.1) the VR is not in the stream: readers take it
  from their dictionaries, so "vr" is left out, and an element that reads
  back as UN (a private element no dictionary knows) is left out on both
  sides.
- A value of odd length is written with one pad byte (PS3.5 7.1.1: values
  have even length): a binary value that is the original plus a NUL or a
  space is equal; text loses its padding in normalisation anyway.
- The directory offsets (0004,1200), (0004,1202), (0004,1400), (0004,1420)
  are byte positions of the new file. Instead, each link must lead to the
  same record as before: records are numbered in sequence order and every
  link is replaced by the number of the record at that position, read by
  pydicom from the item positions it saw (PS3.10 8.5, PS3.3 F.3.2).
"""
import base64
import json
import sys

OFFSET_TAGS = ("00041200", "00041202", "00041400", "00041420")


def read_lines(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            key, _, value = line.partition("\t")
            out[key] = json.loads(value)
    return out


def last_tag(path):
    return path.rsplit(".", 1)[-1]


def comparable(original, output, encoding):
    for path in list(original) + list(output):
        if last_tag(path) in OFFSET_TAGS:
            original.pop(path, None)
            output.pop(path, None)
    if encoding != "implicit":
        return
    for path in list(output):
        o = original.get(path)
        if output[path].get("vr") == "UN" and o is not None and o.get("vr") != "UN":
            original.pop(path, None)
            output.pop(path, None)
    for side in (original, output):
        for value in side.values():
            value.pop("vr", None)


def links(path):
    import pydicom

    ds = pydicom.dcmread(path)
    records = ds.get("DirectoryRecordSequence")
    if records is None:
        return []
    at = {getattr(r, "seq_item_tell", None): i for i, r in enumerate(records)}

    def target(value):
        if value is None:
            return "absent"
        if value == 0:
            return "none"
        return at.get(value, "no record")

    structure = [("root", target(ds.get("OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity")),
                  target(ds.get("OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity")))]
    for i, r in enumerate(records):
        structure.append((i, target(r.get("OffsetOfTheNextDirectoryRecord")),
                          target(r.get("OffsetOfReferencedLowerLevelDirectoryEntity"))))
    return structure


def padded_equal(a, b):
    # The writer's last guard: odd lengths are padded to even.
    if a is None or b is None or set(a) != set(b):
        return False
    if "InlineBinary" in a and "InlineBinary" in b:
        x, y = base64.b64decode(a["InlineBinary"]), base64.b64decode(b["InlineBinary"])
        return len(x) % 2 == 1 and y[:-1] == x and y[-1:] in (b"\0", b" ") and \
            all(a[k] == b[k] for k in a if k != "InlineBinary")
    return False


def compare(fields):
    original_lines, output_lines, encoding, result = fields[:4]
    original = read_lines(original_lines)
    output = read_lines(output_lines)
    comparable(original, output, encoding)
    diffs = []
    for path in sorted(set(original) | set(output)):
        a, b = original.get(path), output.get(path)
        if a != b and not padded_equal(a, b):
            if a is not None:
                diffs.append(f"< {path}\t{json.dumps(a, sort_keys=True)}")
            if b is not None:
                diffs.append(f"> {path}\t{json.dumps(b, sort_keys=True)}")
    if len(fields) >= 6:
        before, after = links(fields[4]), links(fields[5])
        if before != after:
            diffs.append(f"< links {before[:6]}")
            diffs.append(f"> links {after[:6]}")
    with open(result, "w", encoding="utf-8") as f:
        f.write("".join(d + "\n" for d in diffs))


def main(argv):
    if argv[1:] != ["--batch"]:
        print(__doc__, file=sys.stderr)
        return 2
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        if len(fields) < 4:
            continue
        try:
            compare(fields)
        except Exception as e:  # reported as a difference of that pair
            with open(fields[3], "w", encoding="utf-8") as f:
                f.write(f"! {type(e).__name__}: {e}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
