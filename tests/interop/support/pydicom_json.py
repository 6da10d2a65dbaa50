#!/usr/bin/python3
"""DICOM JSON (PS3.18 Annex F) of a file as pydicom sees it, in a normalised
line form that `vdicom dump --json` output is reduced to by the same code.

    pydicom_json.py FILE            pydicom's JSON of FILE, normalised
    pydicom_json.py --raw FILE      pydicom's JSON of FILE before normalisation (a
                                    PS3.18 document: what `vdicom dump --json` writes)
    pydicom_json.py --normalise     read a DICOM JSON document on stdin, normalise it
    pydicom_json.py --batch [--normalise]
                                    many at once: stdin has lines "OUT<TAB>INPUT";
                                    INPUT (a DICOM file, or with --normalise a JSON
                                    document) goes normalised to the file OUT; a
                                    failure writes its message to OUT.error instead

Run with Debian's /usr/bin/python3 (python3-pydicom 2.3).

Normalised form: one line per element, in tag order, depth first:

    PATH<TAB>{compact JSON with sorted keys}

PATH is the tag as 8 upper-case hex digits; inside a sequence it is
"SEQTAG[i].TAG" with i the item index from 0. A sequence gives the line
{"items":N,"vr":"SQ"}, each of its items the line PATH[i] {"item":i}, so
that empty sequences and empty items compare too.

Rules (both sides go through them, so the tool needs to follow only PS3.18):
- The file meta group (0002,xxxx), group lengths (gggg,0000) and trailing
  padding (FFFC,FFFC) are left out: PS3.18 F models the data set, and group
  lengths and padding are encoding artefacts.
- Tags are upper-cased; AT values too ("GGGGEEEE").
- Numbers (IS, DS, US, SS, UL, SL, UV, SV, FL, FD) compare as numbers: a
  value that is a whole number below 2**53 in magnitude is printed as an
  integer, any other as the shortest repr of the double; FL values are first
  rounded to float32, so "0.3" and 0.30000001192092896 are equal. A value
  that does not parse as a number stays a string (and will not match one).
- Strings lose trailing spaces and NULs; AE, AS, CS, DA, DS, DT, IS, LO, SH,
  TM and UI also lose leading spaces (PS3.5 6.2). Empty strings become null.
  A Value that is [] or [null] is dropped: an empty element has no Value.
- PN values are objects with Alphabetic/Ideographic/Phonetic; each group
  loses trailing spaces and trailing "^" (PS3.5 6.2.1 lets them be omitted),
  empty groups are dropped, and an object left empty becomes null.
- Binary values (OB, OD, OF, OL, OV, OW, UN) must be InlineBinary in little
  endian byte order (PS3.18 F.2.7): a value of up to INLINE_MAX (64) bytes
  is kept as its base64 text; a longer one becomes
  {"Length": n, "SHA256": first 16 hex digits of its digest}. Pixel Data is
  no exception: native pixel data is its value bytes; encapsulated pixel data
  (undefined length) is the bytes from the first item tag up to, not
  including, the sequence delimitation item, exactly as they lie in the file.
  Encapsulated Pixel Data has VR OB (PS3.5 A.4) even where the file says OW.
  pydicom keeps the file's byte order, so for big-endian files its OW, OF,
  OL, OD and OV values are swapped to little endian before anything else.
- A value pydicom cannot convert (badVR.dcm's IS "1A") is given as its
  stored text, split at backslashes: the tool is expected to do the same.
- BulkDataURI is carried over as it is: the tool is expected not to use it.
"""
import base64
import hashlib
import json
import math
import struct
import sys

INLINE_MAX = 64
BINARY_VRS = {"OB", "OD", "OF", "OL", "OV", "OW", "UN"}
INT_VRS = {"IS", "US", "SS", "UL", "SL", "UV", "SV"}
FLOAT_VRS = {"DS", "FD", "FL"}
LSTRIP_VRS = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "SH", "TM", "UI"}
SWAP_UNIT = {"OW": 2, "OF": 4, "OL": 4, "OD": 8, "OV": 8}
LEFT_OUT = {"FFFCFFFC"}


def dumps(obj):
    return json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def number(value, vr):
    if isinstance(value, bool):
        return value
    if isinstance(value, str):
        text = value.strip(" \0")
        if text == "":
            return None
        try:
            value = int(text) if vr in INT_VRS and text.lstrip("+-").isdigit() else float(text)
        except ValueError:
            return value
    if isinstance(value, int):
        return value
    if isinstance(value, float):
        if not math.isfinite(value):
            return repr(value)
        if vr == "FL":
            value = struct.unpack("<f", struct.pack("<f", value))[0]
        if value == int(value) and abs(value) < 2.0**53:
            return int(value)
        return float(repr(value))
    return value


def string(value, vr):
    if not isinstance(value, str):
        return value
    value = value.rstrip(" \0")
    if vr in LSTRIP_VRS:
        value = value.lstrip(" ")
    return value if value != "" else None


def person_name(value):
    if not isinstance(value, dict):
        return string(value, "PN")
    groups = {}
    for key in sorted(value):
        text = value[key]
        if isinstance(text, str):
            text = text.rstrip(" \0").rstrip("^").rstrip(" ")
            if text == "":
                continue
        groups[key] = text
    return groups or None


def binary(text):
    try:
        data = base64.b64decode(text, validate=True)
    except (ValueError, TypeError):
        return {"InlineBinary": text, "error": "not base64"}
    if len(data) <= INLINE_MAX:
        return {"InlineBinary": base64.b64encode(data).decode("ascii")}
    return {"Length": len(data), "SHA256": hashlib.sha256(data).hexdigest()[:16]}


def element(el, vr):
    out = {"vr": vr}
    if "error" in el:
        out["error"] = el["error"]
    if "InlineBinary" in el:
        out.update(binary(el["InlineBinary"]))
    if "BulkDataURI" in el:
        out["BulkDataURI"] = el["BulkDataURI"]
    if "Value" in el:
        values = el["Value"]
        if not isinstance(values, list):
            values = [values]
        if vr in INT_VRS or vr in FLOAT_VRS:
            values = [number(v, vr) for v in values]
        elif vr == "PN":
            values = [person_name(v) for v in values]
        elif vr == "AT":
            values = [v.upper() if isinstance(v, str) else v for v in values]
        else:
            values = [string(v, vr) for v in values]
        if values and not (len(values) == 1 and values[0] is None):
            out["Value"] = values
    return out


def normalise(dataset, prefix, lines):
    if not isinstance(dataset, dict):
        lines.append(f"{prefix}\t{dumps({'error': 'item is not an object'})}")
        return
    for key in sorted(dataset, key=str.upper):
        tag = key.upper()
        if tag.startswith("0002") or tag.endswith("0000") or tag in LEFT_OUT:
            continue
        path = prefix + tag
        el = dataset[key]
        if not isinstance(el, dict):
            lines.append(f"{path}\t{dumps({'error': 'element is not an object'})}")
            continue
        vr = el.get("vr")
        if vr == "SQ":
            items = el.get("Value") or []
            lines.append(f"{path}\t{dumps({'items': len(items), 'vr': 'SQ'})}")
            for i, item in enumerate(items):
                lines.append(f"{path}[{i}]\t{dumps({'item': i})}")
                normalise(item, f"{path}[{i}].", lines)
        else:
            lines.append(f"{path}\t{dumps(element(el, vr))}")


def raw_text(ds, tag):
    """The text of an element pydicom cannot convert (an IS of "1A")."""
    el = ds.get_item(tag)
    value = getattr(el, "value", None)
    vr = getattr(el, "VR", None) or "UN"
    if isinstance(value, (bytes, bytearray)):
        if vr in BINARY_VRS:
            return {"vr": vr, "InlineBinary": base64.b64encode(bytes(value)).decode("ascii")}
        return {"vr": vr, "Value": bytes(value).decode("latin-1").split("\\")}
    if isinstance(value, str):
        return {"vr": vr, "Value": value.split("\\")}
    if isinstance(value, (list, tuple)) or hasattr(value, "__iter__"):
        return {"vr": vr, "Value": [str(v) for v in value]}
    return {"vr": vr, "error": "pydicom cannot convert the value"}


def dataset_json(ds):
    # Element by element rather than Dataset.to_json_dict, so that one value
    # pydicom cannot convert does not lose the whole file.
    doc = {}
    for tag in sorted(ds.keys()):
        key = f"{int(tag):08X}"
        try:
            el = ds[tag]
            if el.VR == "SQ":
                doc[key] = {"vr": "SQ", "Value": [dataset_json(item) for item in el.value]}
            else:
                # A threshold above any value with no handler keeps values inline.
                doc[key] = el.to_json_dict(None, 1 << 40)
        except Exception:  # pydicom rejects the value; its text still compares
            doc[key] = raw_text(ds, tag)
    return doc


def to_little_endian(doc):
    """pydicom keeps a big-endian file's bytes; PS3.18 F.2.7 wants little endian."""
    for el in doc.values():
        vr = el.get("vr")
        if vr == "SQ":
            for item in el.get("Value") or []:
                to_little_endian(item)
        elif vr in SWAP_UNIT and "InlineBinary" in el:
            unit = SWAP_UNIT[vr]
            data = base64.b64decode(el["InlineBinary"])
            if len(data) % unit == 0:
                data = b"".join(data[i:i + unit][::-1] for i in range(0, len(data), unit))
                el["InlineBinary"] = base64.b64encode(data).decode("ascii")


def pydicom_json(path):
    import warnings
    warnings.simplefilter("ignore")
    import logging
    logging.getLogger("pydicom").setLevel(logging.CRITICAL)
    import pydicom
    # Keep the VR the file states: a UN element stays UN, as in dcmdump -uc.
    pydicom.config.replace_un_with_known_vr = False
    ds = pydicom.dcmread(path, force=True)
    doc = dataset_json(ds)
    # PS3.5 A.4: encapsulated Pixel Data is OB, whatever VR its writer stated
    # (some write OW); dcmdump reports OB too.
    pixel = ds["PixelData"] if "PixelData" in ds else None
    if pixel is not None and getattr(pixel, "is_undefined_length", False) and "7FE00010" in doc:
        doc["7FE00010"]["vr"] = "OB"
    if getattr(ds, "is_little_endian", True) is False:
        to_little_endian(doc)
    return doc


def normalised(doc):
    lines = []
    normalise(doc, "", lines)
    return "".join(line + "\n" for line in lines)


def batch(normalise_only):
    import os
    for row in sys.stdin.read().splitlines():
        fields = row.split("\t")
        if len(fields) < 2:
            continue
        out, source = fields[0], fields[1]
        try:
            if normalise_only:
                with open(source, encoding="utf-8") as f:
                    text = normalised(json.load(f))
            else:
                text = normalised(pydicom_json(source))
        except Exception as e:  # the message is the result: the caller reports it
            with open(out + ".error", "w", encoding="utf-8") as f:
                f.write(f"{type(e).__name__}: {e}\n")
            if os.path.exists(out):
                os.unlink(out)
            continue
        with open(out, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


def main(argv):
    args = argv[1:]
    normalise_only = "--normalise" in args or "--normalize" in args
    args = [a for a in args if a not in ("--normalise", "--normalize")]
    if args == ["--batch"]:
        return batch(normalise_only)
    if normalise_only and not args:
        doc = json.load(sys.stdin)
    elif len(args) == 2 and args[0] == "--raw":
        doc = pydicom_json(args[1])
        print(json.dumps(doc, sort_keys=True, indent=1, ensure_ascii=False))
        return 0
    elif len(args) == 1 and not args[0].startswith("-"):
        doc = pydicom_json(args[0])
    else:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    sys.stdout.write(normalised(doc))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
