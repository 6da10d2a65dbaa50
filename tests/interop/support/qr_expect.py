#!/usr/bin/python3
"""Oracle and parser for the query/retrieve tests.

  qr_expect.py expect LEVEL_TAG FILE... -- KEY=VALUE...
      The sorted distinct values of LEVEL_TAG (a keyword, e.g.
      StudyInstanceUID) over the files whose values match every key: an
      empty key matches anything; "*" and "?" are wild cards; a DA or TM
      key with "-" is a range; a UI key with backslashes is a list of UIDs
      (PS3.4 C.2.2.2). Matching is case-sensitive.
  qr_expect.py found KEYWORD OUTPUT
      The sorted distinct values of KEYWORD in the match blocks of the
      output of `vdicom find`.
  qr_expect.py uids FOLDER
      The sorted SOP Instance UIDs of the DICOM files in a folder.
  qr_expect.py paths FILE...
      "SOPInstanceUID<TAB>FILE" for each file.
"""
import fnmatch
import os
import re
import sys

import pydicom
from pydicom.datadict import tag_for_keyword, dictionary_VR


def text(value):
    if value is None:
        return ""
    if isinstance(value, (list, pydicom.multival.MultiValue)):
        return "\\".join(str(v) for v in value)
    return str(value)


def matches(vr, key, value):
    if key == "":
        return True
    if vr in ("DA", "TM") and "-" in key:
        low, _, high = key.partition("-")
        return value != "" and (not low or value >= low) and (not high or value <= high)
    if vr == "UI":
        return value in key.split("\\")
    if "*" in key or "?" in key:
        pattern = "".join(".*" if c == "*" else "." if c == "?" else re.escape(c) for c in key)
        return re.fullmatch(pattern, value, re.S) is not None
    return value == key


def expect(args):
    level = args[0]
    split = args.index("--")
    files, keys = args[1:split], args[split + 1:]
    out = set()
    for path in files:
        ds = pydicom.dcmread(path, stop_before_pixels=True)
        ok = True
        for k in keys:
            name, _, want = k.partition("=")
            if name == "QueryRetrieveLevel":
                continue
            vr = dictionary_VR(tag_for_keyword(name))
            if not matches(vr, want, text(ds.get(name)).strip()):
                ok = False
                break
        if ok:
            out.add(text(ds.get(level)))
    for v in sorted(out):
        print(v)


def found(args):
    keyword, output = args
    tag = tag_for_keyword(keyword)
    head = "(%04x,%04x) " % (tag >> 16, tag & 0xFFFF)
    out = set()
    with open(output, errors="replace") as f:
        for line in f:
            if line.startswith(head):
                m = re.match(r"\(....,....\) .. \[(.*)\]", line)
                out.add(m.group(1) if m else "")
    for v in sorted(out):
        print(v)


def uids(args):
    out = []
    for name in sorted(os.listdir(args[0])):
        try:
            out.append(pydicom.dcmread(os.path.join(args[0], name), stop_before_pixels=True).SOPInstanceUID)
        except Exception:
            pass
    for v in sorted(out):
        print(v)


def paths(args):
    for path in args:
        print("%s\t%s" % (pydicom.dcmread(path, stop_before_pixels=True).SOPInstanceUID, path))


if __name__ == "__main__":
    {"expect": expect, "found": found, "uids": uids, "paths": paths}[sys.argv[1]](sys.argv[2:])
